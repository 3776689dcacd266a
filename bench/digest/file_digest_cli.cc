// surge-file-digest TYPE FILE...: prints the downloader's digest of each file (TYPE md5, crc32,
// sha1 or sha256), "DIGEST  FILE" per line as sha1sum does. The digest runs as during a
// download, with a running download's options, so the per-chunk stop check is part of the cost.
#include <cstdio>
#include <cstring>
#include <string>

#include "surge/digest.h"

namespace {

using PathDigest = surge::Result (*)(const std::string&, const surge::Options*, std::string&);

PathDigest DigestOf(const char* type) {
  if (std::strcmp(type, "md5") == 0) return surge::GetFileMd5;
  if (std::strcmp(type, "crc32") == 0) return surge::GetFileCrc32;
  if (std::strcmp(type, "sha1") == 0) return surge::GetFileSha1;
  if (std::strcmp(type, "sha256") == 0) return surge::GetFileSha256;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  PathDigest digest = argc >= 3 ? DigestOf(argv[1]) : nullptr;
  if (digest == nullptr) {
    std::fprintf(stderr, "usage: %s md5|crc32|sha1|sha256 FILE...\n", argv[0]);
    return 2;
  }
  surge::Options options;
  options.internal_stop_event->Reset();  // as while a run is active
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    std::string text;
    if (digest(argv[i], &options, text) != surge::SUCCESSED) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
      status = 1;
      continue;
    }
    std::printf("%s  %s\n", text.c_str(), argv[i]);
  }
  return status;
}
