// Extraction of a component-sized 7z archive by the archive layer, timed against `7zz x` on the
// same archive in the same run, so the ratio does not depend on the machine.
//
//   bench_extract [--size-mib N] [--runs N] [--archive FILE] [--work DIR] [--library FILE]
//
// Without --archive it builds a component of N MiB (default 500): a few large incompressible
// files (engine images), many mid-sized compressible binaries and many small text files, and
// packs it with 7zz's defaults. Runs alternate between the two extractors, each into a fresh
// folder with the page cache flushed to disk before it; the medians are compared.
// Prints "ratio: R" with R = 7zz's time / our time (1.0 = as fast as 7zz; target >= 0.9).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/archive/archive.h"
#include "tests/support/test_util/run_tool.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using test_support::RunTool;
using Clock = std::chrono::steady_clock;

// Settings from the command line. An empty archive means one is built under work, and an empty
// work means a temporary folder is made here. The library is copied into work before any run.
struct Options {
  uint64_t size_mib = 500;
  int runs = 3;
  fs::path archive;
  fs::path work;
  fs::path library = "/usr/lib/p7zip/7z.so";
};

// Writes `size` bytes in chunks of up to 1 MiB, creating parent folders first. Compressible data
// is random words from kWords with raw bytes mixed in; incompressible data is 8 random bytes at a
// time.
void WriteBlob(const fs::path& path, uint64_t size, std::mt19937_64& gen, bool compressible) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  static const char* const kWords[] = {"alpha ", "render ", "surface ", "0x7f3a ", "vertex ",
                                       "shader ", "module ", "\x01\x00\x00\x00", "kernel ",
                                       "texture ", "bitmap ", "\xff\xfe\x00\x00", "mirolan "};
  std::string buffer;
  buffer.reserve(1 << 20);
  uint64_t left = size;
  while (left > 0) {
    buffer.clear();
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, 1 << 20));
    if (compressible) {
      while (buffer.size() < chunk) {
        const uint64_t r = gen();
        // Picks one of the 13 entries by r modulo the array length.
        buffer += kWords[r % (sizeof(kWords) / sizeof(kWords[0]))];
        // About one word in four is followed by 3 raw bytes of r, so the text does not compress to
        // almost nothing.
        if ((r >> 8) % 4 == 0) buffer.append(reinterpret_cast<const char*>(&r), 3);
      }
      // The last word may overshoot, so the buffer is trimmed to exactly `chunk` bytes.
      buffer.resize(chunk);
    } else {
      buffer.resize(chunk);
      // resize zero-fills, so when chunk is not a multiple of 8, its last 1 to 7 bytes stay zero.
      for (size_t i = 0; i + 8 <= chunk; i += 8) {
        const uint64_t r = gen();
        std::memcpy(&buffer[i], &r, 8);
      }
    }
    out.write(buffer.data(), static_cast<std::streamsize>(chunk));
    left -= chunk;
  }
}

// About 40% incompressible large files, 45% mid-sized compressible binaries, 15% small files.
void MakeComponent(const fs::path& root, uint64_t total) {
  // A fixed seed gives the same component for the same size on every run.
  std::mt19937_64 gen(20240501);
  // For the default 500 MiB (524288000 bytes): large = 200 MiB, mid = 225 MiB, small = 75 MiB.
  const uint64_t large = total * 40 / 100, mid = total * 45 / 100;
  const uint64_t small = total - large - mid;
  for (int i = 0; i < 8; ++i) {
    // Eight images of large/8 bytes each, 25 MiB at the default size.
    WriteBlob(root / "engine" / ("image" + std::to_string(i) + ".img"), large / 8, gen, false);
  }
  // One file per MiB of `mid`, at least one: 225 files of 1 MiB at the default, spread over 16 lib
  // folders.
  const uint64_t mid_files = std::max<uint64_t>(1, mid / (1 << 20));
  for (uint64_t i = 0; i < mid_files; ++i) {
    WriteBlob(root / "bin" / ("lib" + std::to_string(i % 16)) / ("module" + std::to_string(i) + ".dll"),
              mid / mid_files, gen, true);
  }
  // 40 KiB per file, at least one: 75 MiB / 40960 = 1920 files of 40960 bytes, in 64 groups.
  const uint64_t small_files = std::max<uint64_t>(1, small / (40 << 10));
  for (uint64_t i = 0; i < small_files; ++i) {
    WriteBlob(root / "resources" / ("group" + std::to_string(i % 64)) / ("res" + std::to_string(i) + ".txt"),
              small / small_files, gen, true);
  }
  // Written on top of `total`, so the tree is 1 MiB larger than the requested size.
  WriteBlob(root / "Setup.exe", 1 << 20, gen, false);
  fs::permissions(root / "Setup.exe", fs::perms(0755));
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes a copy and returns the upper middle for an even count; `v` must not be empty, which runs
// >= 1 ensures.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Counts only regular-file bytes; used to check that both extractors wrote the same amount.
uint64_t TreeBytes(const fs::path& root) {
  uint64_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) bytes += e.file_size();
  }
  return bytes;
}

// Returns false for an unknown flag, or for a flag that has no value after it, which leads to the
// usage text.
bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--size-mib" && has_value) o->size_mib = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--runs" && has_value) o->runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--archive" && has_value) o->archive = argv[++i];
    else if (a == "--work" && has_value) o->work = argv[++i];
    else if (a == "--library" && has_value) o->library = argv[++i];
    else return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: bench_extract [--size-mib N] [--runs N] [--archive FILE] [--work DIR] "
                 "[--library FILE]\n");
    return 2;
  }
  // Only a folder made here is removed at the end.
  const bool own_work = options.work.empty();
  if (own_work) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/bench-extract-XXXXXX";
    // mkdtemp replaces the XXXXXX in the buffer itself, so `pattern` then holds the created path.
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    options.work = pattern;
  }
  fs::create_directories(options.work);
  const fs::path work = options.work;

  if (options.archive.empty()) {
    std::printf("building a %llu MiB component...\n",
                static_cast<unsigned long long>(options.size_mib));
    std::fflush(stdout);
    // MiB to bytes.
    MakeComponent(work / "src", options.size_mib << 20);
    options.archive = work / "component.7z";
    const auto start = Clock::now();
    // `*` is packed from inside work/src, so the archive's paths start at the component root.
    if (RunTool({"7zz", "a", "-t7z", "-bd", options.archive.string(), "*"},
                (work / "src").string()) != 0) {
      std::fprintf(stderr, "7zz a failed\n");
      return 1;
    }
    std::printf("packed with 7zz in %.1f s: %llu bytes\n", Seconds(Clock::now() - start),
                static_cast<unsigned long long>(fs::file_size(options.archive)));
    // The source tree is dropped, so only the archive is left to extract.
    fs::remove_all(work / "src");
  }
  const fs::path lib_copy = work / "7za.dll";
  // Runs load the library from this copy in work, not from options.library.
  fs::copy_file(options.library, lib_copy, fs::copy_options::overwrite_existing);

  std::vector<double> ours, theirs;
  uint64_t extracted_bytes = 0;
  for (int run = 0; run < options.runs; ++run) {
    const fs::path out_ours = work / "out-ours", out_7zz = work / "out-7zz";
    ::sync();
    auto start = Clock::now();
    try {
      // The library is loaded inside the timed region, so its load is part of our time.
      platform::archive::Bit7zLibrary library(lib_copy);
      platform::archive::BitFileExtractor(library).Extract(options.archive, out_ours);
    } catch (const platform::archive::BitException& e) {
      std::fprintf(stderr, "extraction failed: %s (code %d)\n", e.what(), e.code());
      return 1;
    }
    ours.push_back(Seconds(Clock::now() - start));
    // Overwritten each run, and compared with 7zz's total below.
    extracted_bytes = TreeBytes(out_ours);
    fs::remove_all(out_ours);

    ::sync();
    start = Clock::now();
    if (RunTool({"7zz", "x", "-y", "-bd", "-o" + out_7zz.string(), options.archive.string()}) != 0) {
      std::fprintf(stderr, "7zz x failed\n");
      return 1;
    }
    theirs.push_back(Seconds(Clock::now() - start));
    const uint64_t their_bytes = TreeBytes(out_7zz);
    fs::remove_all(out_7zz);
    // A size mismatch stops the bench before any ratio is printed.
    if (their_bytes != extracted_bytes) {
      std::fprintf(stderr, "extracted %llu bytes, 7zz %llu\n",
                   static_cast<unsigned long long>(extracted_bytes),
                   static_cast<unsigned long long>(their_bytes));
      return 1;
    }
    std::printf("run %d: ours %.3f s, 7zz %.3f s\n", run + 1, ours.back(), theirs.back());
    std::fflush(stdout);
  }
  // With runs = 3 this is the second-fastest time of each extractor.
  const double mine = Median(ours), reference = Median(theirs);
  std::printf("extracted %.1f MiB; median ours %.3f s (%.0f MiB/s), 7zz %.3f s (%.0f MiB/s)\n",
              extracted_bytes / 1048576.0, mine, extracted_bytes / 1048576.0 / mine, reference,
              extracted_bytes / 1048576.0 / reference);
  // Above 1.0 means our extraction was faster than 7zz.
  std::printf("ratio: %.3f\n", reference / mine);
  // Error returns above skip this, so their work folder stays on disk.
  if (own_work) fs::remove_all(work);
  return 0;
}
