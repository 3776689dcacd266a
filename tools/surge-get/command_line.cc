#include "tools/surge-get/command_line.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

namespace surge_get {
namespace {

enum Option : int {
  kThreads = 't',
  kQuiet = 'q',
  kVerbose = 'v',
  kHelp = 'h',
  kVersion = 'V',
  kCache = 256,
  kMaxSpeed,
  kSliceSize,
  kSliceNum,
  kHashType,
  kHash,
  kGet,
  kKeep,
  kRetries,
  kMaxFailed,
  kHeader,
  kProxy,
  kProgress,
};

const option kLongOptions[] = {
    {"threads", required_argument, nullptr, kThreads},
    {"cache", required_argument, nullptr, kCache},
    {"max-speed", required_argument, nullptr, kMaxSpeed},
    {"slice-size", required_argument, nullptr, kSliceSize},
    {"slice-num", required_argument, nullptr, kSliceNum},
    {"hash-type", required_argument, nullptr, kHashType},
    {"hash", required_argument, nullptr, kHash},
    {"get", no_argument, nullptr, kGet},
    {"keep", required_argument, nullptr, kKeep},
    {"retries", required_argument, nullptr, kRetries},
    {"max-failed", required_argument, nullptr, kMaxFailed},
    {"header", required_argument, nullptr, kHeader},
    {"proxy", required_argument, nullptr, kProxy},
    {"progress", no_argument, nullptr, kProgress},
    {"quiet", no_argument, nullptr, kQuiet},
    {"verbose", no_argument, nullptr, kVerbose},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

const std::map<std::string, int32_t> kHashTypes = {
    {"md5", surge::MD5}, {"crc32", surge::CRC32}, {"sha1", surge::SHA1}, {"sha256", surge::SHA256}};
const std::map<std::string, int32_t> kKeepPolicies = {
    {"discard-all", surge::DISCARD_ALL},
    {"keep-except-failed", surge::KEEP_EXCEPT_FAILED},
    {"keep-all", surge::KEEP_ALL}};

// The options that take a whole number, with the range each accepts.
struct NumberOption {
  int id;
  long long low;
  long long high;
  void (*apply)(surge::Options& o, long long n);
};

const NumberOption kNumberOptions[] = {
    {kThreads, 1, INT32_MAX, [](surge::Options& o, long long n) { o.thread_num = int32_t(n); }},
    {kCache, 0, INT32_MAX,
     [](surge::Options& o, long long n) { o.disk_cache_size = int32_t(n); }},
    {kMaxSpeed, -1, INT32_MAX, [](surge::Options& o, long long n) { o.max_speed = int32_t(n); }},
    {kSliceSize, 1, LLONG_MAX,
     [](surge::Options& o, long long n) {
       o.slice_policy = surge::FIXED_SIZE;
       o.slice_policy_value = n;
     }},
    {kSliceNum, 1, surge::kMaxFixedSlices,
     [](surge::Options& o, long long n) {
       o.slice_policy = surge::FIXED_NUM;
       o.slice_policy_value = n;
     }},
    {kRetries, 0, INT32_MAX,
     [](surge::Options& o, long long n) { o.fetch_file_info_retry_times = int32_t(n); }},
    {kMaxFailed, 0, INT32_MAX,
     [](surge::Options& o, long long n) { o.slice_max_failed_times = int32_t(n); }},
};

const NumberOption* FindNumberOption(int id) {
  for (const NumberOption& option : kNumberOptions) {
    if (option.id == id) return &option;
  }
  return nullptr;
}

bool ParseNumber(const char* text, long long low, long long high, long long& out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(text, &end, 10);
  return *end == '\0' && errno == 0 && out >= low && out <= high;
}

}  // namespace

void PrintUsage(FILE* out) {
  fprintf(out,
          "usage: surge-get [options] URL FILE   (options may also follow URL and FILE)\n"
          "  -t, --threads N      slices transferred at once, at least 1 (default 1)\n"
          "  --cache BYTES        write buffer shared by the slices (default 20971520)\n"
          "  --max-speed BPS      receive-speed cap shared by the slices\n"
          "  --slice-size BYTES   fixed slice size (a plan holds at most %lld slices)\n"
          "  --slice-num N        fixed slice count, 1 to %lld (at most the file's size)\n"
          "  --hash-type T        md5, crc32, sha1 or sha256 (default md5)\n"
          "  --hash VALUE         expected digest (hexadecimal)\n"
          "  --get                fetch the file information with GET instead of HEAD\n"
          "  --keep POLICY        bytes of unfinished slices kept for the next run: discard-all,\n"
          "                       keep-except-failed (default) or keep-all\n"
          "  --retries N          attempts after the first file-information failure\n"
          "  --max-failed N       restarts of a failed slice\n"
          "  --header 'K: V'      extra request header (repeatable; no line breaks)\n"
          "  --proxy URL          proxy for every request\n"
          "  --progress           the progress line even when standard error is no terminal\n"
          "  -q, --quiet          no progress line\n"
          "  -v, --verbose        the downloader's diagnostic texts on the standard error\n"
          "  -h, --help           this text\n"
          "  -V, --version        the program's version\n"
          "FILE is replaced only when it is a regular file or missing: a folder, a link, a\n"
          "device (/dev/null), a FIFO or a socket there is refused before anything is fetched.\n"
          "Received bytes go to FILE.surge, the plan to FILE.surgeindex; both stay when a run\n"
          "stops or fails, so the same command resumes. After HASH_VERIFY_NOT_PASS they hold\n"
          "the whole download: a run with the right --hash checks those bytes again without\n"
          "fetching them, one with the same --hash fetches the file anew; delete both to give\n"
          "the download up.\n"
          "Prints \"<RESULT_NAME> <code>\" and exits with the code (0 done; a failure's cause\n"
          "follows on the standard error); 64: bad command line or target; 130: interrupted\n"
          "(Ctrl-C; run again to resume).\n"
          "Environment: MIROLAN_CA_BUNDLE names an extra PEM CA file.\n",
          static_cast<long long>(surge::kMaxFixedSlices),
          static_cast<long long>(surge::kMaxFixedSlices));
}

bool ParseCommandLine(int argc, char** argv, const surge::Options& defaults, CommandLine& line,
                      std::string& error) {
  line = CommandLine();
  line.options = defaults;
  surge::Options& o = line.options;
  // A stopped slice keeps its bytes, so that an interrupted download goes on where it stopped.
  o.unfinished_slice_policy = surge::KEEP_EXCEPT_FAILED;
  std::vector<std::string> operands;
  // "-" first: operands come back in order as option 1, so options may follow them even under
  // POSIXLY_CORRECT; messages are ours, not getopt's.
  opterr = 0;
  optind = 1;
  int previous = 1;
  int c = 0;
  while ((c = getopt_long(argc, argv, "-:t:qvhV", kLongOptions, nullptr)) != -1) {
    // The option as written, for messages ("--threads", "-t").
    std::string name = argv[previous];
    name = name.substr(0, name.find('='));
    if (c == '?' && optopt != 0) name = std::string("-") + static_cast<char>(optopt);
    previous = optind;
    if (const NumberOption* numeric = FindNumberOption(c)) {
      long long number = 0;
      if (!ParseNumber(optarg, numeric->low, numeric->high, number)) {
        error = name + " needs a whole number from " + std::to_string(numeric->low) + " to " +
                std::to_string(numeric->high) + ", not \"" + optarg + "\"";
        return false;
      }
      numeric->apply(o, number);
      continue;
    }
    switch (c) {
      case 1: operands.emplace_back(optarg); break;
      case kHashType:
      case kKeep: {
        const auto& table = c == kHashType ? kHashTypes : kKeepPolicies;
        auto it = table.find(optarg);
        if (it == table.end()) {
          error = "unknown " + std::string(c == kHashType ? "hash type" : "policy") + " \"" +
                  optarg + "\"";
          return false;
        }
        (c == kHashType ? o.hash_type : o.unfinished_slice_policy) = it->second;
        break;
      }
      case kHash: o.hash_value = optarg; break;
      case kGet: o.fetch_file_info_head_method = false; break;
      case kHeader: {
        const std::string header = optarg;
        const size_t colon = header.find(':');
        if (colon == std::string::npos || colon == 0) {
          error = "--header needs 'Name: value', not \"" + header + "\"";
          return false;
        }
        // It would reach the server as header lines of its own.
        if (header.find_first_of("\r\n") != std::string::npos) {
          error = "--header must not hold a line break (CR or LF)";
          return false;
        }
        const size_t value = header.find_first_not_of(' ', colon + 1);
        o.http_headers[header.substr(0, colon)] =
            value == std::string::npos ? "" : header.substr(value);
        break;
      }
      case kProxy: o.proxy = optarg; break;
      case kProgress: line.progress = ProgressMode::kOn; break;
      case kQuiet: line.progress = ProgressMode::kOff; break;
      case kVerbose: line.verbose = true; break;
      case kHelp: line.help = true; break;
      case kVersion: line.version = true; break;
      case ':': error = name + " needs a value"; return false;
      default: error = "unknown option " + name; return false;
    }
  }
  // After "--" getopt hands the rest back unparsed.
  for (int i = optind; i < argc; ++i) operands.emplace_back(argv[i]);
  if (line.help || line.version) return true;
  if (operands.size() != 2) {
    error = operands.size() < 2 ? "a URL and a FILE are needed"
                                : "unexpected argument \"" + operands[2] + "\"";
    return false;
  }
  line.url = operands[0];
  line.file = operands[1];
  return true;
}

std::string CheckTarget(const std::string& file) {
  namespace fs = std::filesystem;
  if (file.empty()) return "the FILE is empty";
  std::error_code ec;
  // The finished download is renamed over FILE, which replaces whatever has the name.
  const fs::file_status status = fs::symlink_status(file, ec);
  switch (status.type()) {
    case fs::file_type::not_found:
    case fs::file_type::regular:
      break;
    case fs::file_type::directory:
      return file + " is a folder";
    case fs::file_type::symlink:
      return file + " is a link; the download would replace the link, not the file it names "
                    "(give that file's path)";
    case fs::file_type::character:
    case fs::file_type::block:
      return file + " is a device, not a regular file; a download never replaces it";
    case fs::file_type::fifo:
      return file + " is a FIFO, not a regular file; a download never replaces it";
    default:
      if (ec && ec != std::errc::no_such_file_or_directory) {
        return "cannot look at " + file + ": " + ec.message();
      }
      if (fs::exists(status)) return file + " is no regular file; a download never replaces it";
  }
  fs::path parent = fs::path(file).parent_path();
  if (parent.empty()) parent = ".";
  if (!fs::is_directory(parent, ec)) return "the folder " + parent.string() + " does not exist";
  return "";
}

}  // namespace surge_get
