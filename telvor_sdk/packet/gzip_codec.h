// gzip of report payloads with zlib: deflate with the gzip wrapper (window bits 31) at the
// default level, memory level 8 and the default strategy; inflate with the gzip wrapper.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace telvor {

// The most a reply may inflate to: an answer is a few dozen bytes, so anything near this is
// hostile and refused rather than held in memory.
inline constexpr size_t kMaxInflatedBytes = 4 * 1024 * 1024;

// The whole input as one gzip member; none only when zlib fails (out of memory).
std::optional<std::string> GzipCompress(std::string_view bytes);

// Inflates the first gzip member. The member's end ends it, so bytes behind it (such as block
// padding) are ignored; input that stops before the member's end gives what was inflated so
// far. None on a data error, a missing dictionary, a memory failure, or output beyond
// `max_output` bytes.
std::optional<std::string> GzipDecompress(std::string_view bytes,
                                          size_t max_output = kMaxInflatedBytes);

}  // namespace telvor
