// Cost of one "active" app-install update, the call the download progress makes every 500 ms:
// a full read of the table plus, per waiting record, one open, one write and two sends. Runs in
// a fresh machine root; the rows are written once per table size.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "common/env/product_env.h"
#include "platform/base/wide.h"
#include "src/impl/install_state_table.h"
#include "src/impl/install_state_update.h"

namespace {

namespace fs = std::filesystem;
using mirolan::UpdateInstallState;

// A machine root of its own for the whole run, removed at exit.
class BenchRoot {
 public:
  BenchRoot() {
    char pattern[] = "/tmp/mirolan-bench-state-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) dir_ = pattern;
    ::setenv("MIROLAN_ROOT", dir_.c_str(), 1);
    ::setenv("TMPDIR", dir_.c_str(), 1);
    ProductEnv::Instance().Init(L"Mirolan");
  }
  ~BenchRoot() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

 private:
  fs::path dir_;
};

// `rows` records, of which `waiting` wait for the installation.
void FillTable(int rows, int waiting) {
  app_manager::InstallStateTable table;
  table.Open();
  for (int i = 0; i < rows; ++i) {
    app_manager::InstallState state;
    state.pkgname = "com.example.app" + std::to_string(i);
    state.status = "wait";
    state.installing_market = i < waiting;
    state.source = "bench";
    table.Save(state);
  }
}

void BM_ActiveUpdate(benchmark::State& state) {
  static BenchRoot root;
  const int rows = static_cast<int>(state.range(0));
  const int waiting = static_cast<int>(state.range(1));
  fs::remove_all(platform::PathFromWide(ProductEnv::Instance().DbDir()));
  FillTable(rows, waiting);
  float percent = 0;
  for (auto _ : state) {
    percent += 0.5f;
    UpdateInstallState("active", percent, "1048576", "536870912");
  }
  state.counters["rows"] = rows;
  state.counters["waiting"] = waiting;
}
BENCHMARK(BM_ActiveUpdate)
    ->Args({10, 1})
    ->Args({200, 1})
    ->Args({200, 5})
    ->Unit(benchmark::kMillisecond);

}  // namespace
