// surge-get: one download through the segmented downloader, for tests, benchmarks and people.
// Prints "<RESULT_NAME> <code>" on the standard output and exits with the code.
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "surge/surge.h"

namespace {

void PrintUsage(FILE* out) {
  fprintf(out,
          "usage: surge-get URL FILE [options]\n"
          "  --threads N          slices transferred at once (default 1)\n"
          "  --cache BYTES        write buffer shared by the slices (default 20971520)\n"
          "  --max-speed BPS      receive-speed cap shared by the slices\n"
          "  --slice-size BYTES   fixed slice size\n"
          "  --slice-num N        fixed slice count\n"
          "  --hash-type T        md5, crc32, sha1 or sha256 (default md5)\n"
          "  --hash VALUE         expected digest (hexadecimal)\n"
          "  --get                fetch the file information with GET instead of HEAD\n"
          "  --keep POLICY        unfinished slices: discard-all, keep-except-failed, keep-all\n"
          "  --retries N          attempts after the first file-information failure\n"
          "  --max-failed N       restarts of a failed slice\n"
          "  --header 'K: V'      extra request header (repeatable)\n"
          "  --proxy URL          proxy for every request\n"
          "  --progress           progress and speed lines on the standard error\n"
          "  --verbose            the downloader's diagnostic texts on the standard error\n"
          "Environment: MIROLAN_CA_BUNDLE names an extra PEM CA file.\n");
}

bool ParseInt(const char* text, long long& out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  out = std::strtoll(text, &end, 10);
  return *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    PrintUsage(stdout);
    return 0;
  }
  if (argc < 3) {
    PrintUsage(stderr);
    return 64;
  }
  std::string url = argv[1];
  std::string file = argv[2];
  surge::Surge downloader;
  surge::Options options = downloader.options();
  bool progress = false;
  bool verbose = false;
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    const char* value = (i + 1 < argc) ? argv[i + 1] : nullptr;
    long long number = 0;
    auto need_number = [&](long long& out) {
      if (!ParseInt(value, out)) {
        fprintf(stderr, "surge-get: %s needs a number\n", arg.c_str());
        std::exit(64);
      }
      ++i;
    };
    if (arg == "--threads") {
      need_number(number);
      options.thread_num = static_cast<int32_t>(number);
    } else if (arg == "--cache") {
      need_number(number);
      options.disk_cache_size = static_cast<int32_t>(number);
    } else if (arg == "--max-speed") {
      need_number(number);
      options.max_speed = static_cast<int32_t>(number);
    } else if (arg == "--slice-size") {
      need_number(number);
      options.slice_policy = surge::FIXED_SIZE;
      options.slice_policy_value = number;
    } else if (arg == "--slice-num") {
      need_number(number);
      options.slice_policy = surge::FIXED_NUM;
      options.slice_policy_value = number;
    } else if (arg == "--retries") {
      need_number(number);
      options.fetch_file_info_retry_times = static_cast<int32_t>(number);
    } else if (arg == "--max-failed") {
      need_number(number);
      options.slice_max_failed_times = static_cast<int32_t>(number);
    } else if (arg == "--hash-type" && value != nullptr) {
      std::string t = value;
      ++i;
      if (t == "md5") options.hash_type = surge::MD5;
      else if (t == "crc32") options.hash_type = surge::CRC32;
      else if (t == "sha1") options.hash_type = surge::SHA1;
      else if (t == "sha256") options.hash_type = surge::SHA256;
      else {
        fprintf(stderr, "surge-get: unknown hash type %s\n", t.c_str());
        return 64;
      }
    } else if (arg == "--hash" && value != nullptr) {
      options.hash_value = value;
      ++i;
    } else if (arg == "--get") {
      options.fetch_file_info_head_method = false;
    } else if (arg == "--keep" && value != nullptr) {
      std::string p = value;
      ++i;
      if (p == "discard-all") options.unfinished_slice_policy = surge::DISCARD_ALL;
      else if (p == "keep-except-failed") options.unfinished_slice_policy = surge::KEEP_EXCEPT_FAILED;
      else if (p == "keep-all") options.unfinished_slice_policy = surge::KEEP_ALL;
      else {
        fprintf(stderr, "surge-get: unknown policy %s\n", p.c_str());
        return 64;
      }
    } else if (arg == "--header" && value != nullptr) {
      std::string h = value;
      ++i;
      auto colon = h.find(':');
      if (colon == std::string::npos) {
        fprintf(stderr, "surge-get: header needs 'Name: value'\n");
        return 64;
      }
      std::string v = h.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(v.begin());
      options.http_headers[h.substr(0, colon)] = v;
    } else if (arg == "--proxy" && value != nullptr) {
      options.proxy = value;
      ++i;
    } else if (arg == "--progress") {
      progress = true;
    } else if (arg == "--verbose") {
      verbose = true;
    } else {
      fprintf(stderr, "surge-get: unknown option %s\n", arg.c_str());
      PrintUsage(stderr);
      return 64;
    }
  }
  if (verbose) {
    options.verbose_functor = [](const std::string& text) { fputs(text.c_str(), stderr); };
  }
  downloader.setOptions(options);

  // SIGINT and SIGTERM stop the download cleanly, keeping its resume data.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  surge::ProgressFunctor on_progress;
  surge::SpeedFunctor on_speed;
  if (progress) {
    on_progress = [](int64_t total, int64_t done) {
      fprintf(stderr, "progress %lld/%lld\n", static_cast<long long>(done),
              static_cast<long long>(total));
    };
    on_speed = [](int64_t bytes) {
      fprintf(stderr, "speed %lld B/s\n", static_cast<long long>(bytes));
    };
  }
  auto future = downloader.start(url, file, nullptr, on_progress, on_speed);

  // Wait for either the end of the run or a signal.
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    timespec zero{0, 0};
    if (sigtimedwait(&signals, nullptr, &zero) > 0) downloader.stop();
  }
  surge::Result result = future.get();
  printf("%s %d\n", surge::GetResultString(result), static_cast<int>(result));
  fflush(stdout);
  return static_cast<int>(result);
}
