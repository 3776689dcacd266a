/*
 * Turns surge-get's argv into a CommandLine and checks the target path. The number-option table
 * and the other option kinds together form the known-option list given to tool_options::Parse. The
 * options it returns are then applied, in order, onto a copy of the downloader's defaults, and the
 * two operands become the URL and the file. PrintUsage describes the same options. main runs
 * CheckTarget on the file before starting the download, refusing any target that is not a regular
 * file or a missing name in an existing folder.
 */
#include "tools/surge-get/command_line.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "tools/options/tool_options.h"

namespace surge_get {
namespace {

using tool_options::Option;

// The same table feeds both the Choice word list and the lookup in ParseCommandLine, so the
// accepted words and their values stay in step.
const std::map<std::string, int32_t> kHashTypes = {
    {"md5", surge::MD5}, {"crc32", surge::CRC32}, {"sha1", surge::SHA1}, {"sha256", surge::SHA256}};
const std::map<std::string, int32_t> kKeepPolicies = {
    {"discard-all", surge::DISCARD_ALL},
    {"keep-except-failed", surge::KEEP_EXCEPT_FAILED},
    {"keep-all", surge::KEEP_ALL}};

// Keys come out in std::map order, which is sorted: crc32, md5, sha1, sha256.
std::vector<std::string> Words(const std::map<std::string, int32_t>& table) {
  std::vector<std::string> words;
  for (const auto& [word, value] : table) words.push_back(word);
  return words;
}

// The options that take a whole number, with the range each accepts.
struct NumberOption {
  const char* name;
  int64_t low;
  int64_t high;
  // Receives the number Parse accepted for this option; every apply that narrows to int32_t has
  // INT32_MAX as its high bound.
  void (*apply)(surge::Options& o, int64_t n);
};

// --slice-size and --slice-num both set slice_policy, so whichever comes later on the command line
// decides.
const NumberOption kNumberOptions[] = {
    {"--threads", 1, INT32_MAX, [](surge::Options& o, int64_t n) { o.thread_num = int32_t(n); }},
    {"--cache", 0, INT32_MAX, [](surge::Options& o, int64_t n) { o.disk_cache_size = int32_t(n); }},
    {"--max-speed", -1, INT32_MAX, [](surge::Options& o, int64_t n) { o.max_speed = int32_t(n); }},
    {"--slice-size", 1, INT64_MAX,
     [](surge::Options& o, int64_t n) {
       o.slice_policy = surge::FIXED_SIZE;
       o.slice_policy_value = n;
     }},
    {"--slice-num", 1, surge::kMaxFixedSlices,
     [](surge::Options& o, int64_t n) {
       o.slice_policy = surge::FIXED_NUM;
       o.slice_policy_value = n;
     }},
    {"--retries", 0, INT32_MAX,
     [](surge::Options& o, int64_t n) { o.fetch_file_info_retry_times = int32_t(n); }},
    {"--max-failed", 0, INT32_MAX,
     [](surge::Options& o, int64_t n) { o.slice_max_failed_times = int32_t(n); }},
};

const std::vector<Option>& KnownOptions() {
  // Built once, on the first call, by a function-local static initializer; only --threads gets the
  // short alias -t.
  static const std::vector<Option> options = [] {
    std::vector<Option> all;
    for (const NumberOption& number : kNumberOptions) {
      std::vector<std::string> names = {number.name};
      if (std::string_view(number.name) == "--threads") names.push_back("-t");
      all.push_back(Option::Number(names, number.low, number.high));
    }
    all.push_back(Option::Choice({"--hash-type"}, Words(kHashTypes)));
    all.push_back(Option::Text({"--hash"}));
    all.push_back(Option::Flag({"--get"}));
    all.push_back(Option::Choice({"--keep"}, Words(kKeepPolicies)));
    all.push_back(Option::Text({"--header"}));
    all.push_back(Option::Text({"--proxy"}));
    all.push_back(Option::Flag({"--progress"}));
    all.push_back(Option::Flag({"--quiet", "-q"}));
    all.push_back(Option::Flag({"--verbose", "-v"}));
    all.push_back(Option::Flag({"--help", "-h"}));
    all.push_back(Option::Flag({"--version", "-V"}));
    return all;
  }();
  return options;
}

// Applies one --header; false with `error` set when it is no header line.
bool ApplyHeader(const std::string& header, surge::Options& o, std::string& error) {
  // A colon at position 0 would mean an empty header name, so it is refused as well.
  const size_t colon = header.find(':');
  if (colon == std::string::npos || colon == 0) {
    error = "option --header needs 'Name: value', not '" + header + "'";
    return false;
  }
  // It would reach the server as header lines of its own.
  if (header.find_first_of("\r\n") != std::string::npos) {
    error = "option --header must not hold a line break (CR or LF)";
    return false;
  }
  // Only spaces after the colon are skipped: "Accept:  text/html" stores "text/html" under
  // "Accept", and "X-Empty:" stores an empty value.
  const size_t value = header.find_first_not_of(' ', colon + 1);
  o.http_headers[header.substr(0, colon)] = value == std::string::npos ? "" : header.substr(value);
  return true;
}

}  // namespace

void PrintUsage(FILE* out) {
  // Both %lld are filled with kMaxFixedSlices, cast to long long so they match the format.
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
  // Resets the caller's object, so nothing from an earlier parse survives.
  line = CommandLine();
  line.options = defaults;
  surge::Options& o = line.options;
  // A stopped slice keeps its bytes, so that an interrupted download goes on where it stopped.
  o.unfinished_slice_policy = surge::KEEP_EXCEPT_FAILED;
  const std::optional<tool_options::Parsed> parsed = tool_options::Parse(
      std::vector<std::string>(argv + 1, argv + argc), KnownOptions(), error);
  if (!parsed) return false;
  // In command-line order, so that a later option overrides an earlier one.
  for (const tool_options::Given& given : parsed->given) {
    const std::string& name = given.name;
    bool applied = false;
    // There is no break: option names are distinct, so at most one entry matches.
    for (const NumberOption& number : kNumberOptions) {
      if (name == number.name) {
        number.apply(o, given.number);
        applied = true;
      }
    }
    if (applied) continue;
    if (name == "--hash-type") {
      // at() would throw std::out_of_range for a word missing from the table; the word list Parse
      // was given comes from this same table.
      o.hash_type = kHashTypes.at(given.value);
    } else if (name == "--keep") {
      o.unfinished_slice_policy = kKeepPolicies.at(given.value);
    } else if (name == "--hash") {
      o.hash_value = given.value;
    } else if (name == "--get") {
      o.fetch_file_info_head_method = false;
    } else if (name == "--header") {
      if (!ApplyHeader(given.value, o, error)) return false;
    } else if (name == "--proxy") {
      o.proxy = given.value;
    } else if (name == "--progress") {
      line.progress = ProgressMode::kOn;
    } else if (name == "--quiet") {
      line.progress = ProgressMode::kOff;
    } else if (name == "--verbose") {
      line.verbose = true;
    } else if (name == "--help") {
      line.help = true;
    } else if (name == "--version") {
      line.version = true;
    }
  }
  // Checked before the operands, so "surge-get -h" needs no URL or FILE.
  if (line.help || line.version) return true;
  const std::vector<std::string>& operands = parsed->operands;
  if (operands.size() != 2) {
    // One operand gives "a URL and a FILE are needed"; three or more name the third one.
    error = operands.size() < 2 ? "a URL and a FILE are needed"
                                : "unexpected argument '" + operands[2] + "'";
    return false;
  }
  line.url = operands[0];
  line.file = operands[1];
  return true;
}

std::string CheckTarget(const std::string& file) {
  namespace fs = std::filesystem;
  // Refused before any filesystem call is made.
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
    // Covers the remaining types, such as sockets and unknown ones; a lookup error other than
    // not-found is reported with the system's words.
    default:
      if (ec && ec != std::errc::no_such_file_or_directory) {
        return "cannot look at " + file + ": " + ec.message();
      }
      if (fs::exists(status)) return file + " is no regular file; a download never replaces it";
  }
  // "out.bin" has an empty parent, which becomes "."; "dl/out.bin" checks "dl".
  fs::path parent = fs::path(file).parent_path();
  if (parent.empty()) parent = ".";
  if (fs::is_directory(parent, ec)) return "";
  // The nearest part of the way that is there tells why: a file or FIFO in the way is no
  // folder, else the folder is missing.
  fs::path existing = parent;
  // Climbs until something exists. For "a/b/c" where "a" is a regular file, "a/b" does not exist,
  // so the loop stops at "a", and the next test returns "a is not a folder". The second and third
  // conditions stop the climb at a path with no relative part, or one that is its own parent.
  while (!fs::exists(fs::status(existing, ec)) && existing.has_relative_path() &&
         existing.parent_path() != existing) {
    existing = existing.parent_path();
    if (existing.empty()) existing = ".";
  }
  if (fs::exists(fs::status(existing, ec)) && !fs::is_directory(existing, ec)) {
    return existing.string() + " is not a folder";
  }
  // Nothing in the way is a non-folder, so the parent folder is simply missing.
  return "the folder " + parent.string() + " does not exist";
}

}  // namespace surge_get
