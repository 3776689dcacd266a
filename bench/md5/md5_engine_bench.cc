// Throughput of the MD5 engine over memory, in the block size FileMd5 reads.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/utils/md5.h"

namespace {

void BM_Md5Update(benchmark::State& state) {
  std::vector<uint8_t> block(size_t(state.range(0)), 0x5A);
  utils::Md5 md5;
  for (auto _ : state) {
    md5.Update(block.data(), block.size());
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(md5.Final());
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Md5Update)->Arg(64)->Arg(65536);

}  // namespace
