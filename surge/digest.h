// Whole-file digests in the form the downloader compares: lower-case hexadecimal text
// (CRC-32 always 8 digits). Each function reads in 1024-byte chunks and gives up with CANCELED
// as soon as `options` (when given) signals a stop, leaving `out` unchanged. A path is opened
// "rb" and closed before returning; a handle is rewound first and left open.
// Codes: SUCCESSED; CALCULATE_HASH_FAILED (path not openable, handle missing, or the crypto
// library refused a step, which only happens when memory runs out); CANCELED.
#pragma once

#include <cstdio>
#include <string>

#include "surge/options.h"

namespace surge {

Result GetFileMd5(const std::string& path, const Options* options, std::string& out);
Result GetFileCrc32(const std::string& path, const Options* options, std::string& out);
Result GetFileSha1(const std::string& path, const Options* options, std::string& out);
Result GetFileSha256(const std::string& path, const Options* options, std::string& out);

Result GetFileMd5(FILE* file, const Options* options, std::string& out);
Result GetFileCrc32(FILE* file, const Options* options, std::string& out);
Result GetFileSha1(FILE* file, const Options* options, std::string& out);
Result GetFileSha256(FILE* file, const Options* options, std::string& out);

}  // namespace surge
