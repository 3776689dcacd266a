#include "surge/digest.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "common/utils/md5.h"
#include "platform/base/hex.h"
#include "platform/base/scoped_file.h"
#include "surge/crc32.h"
#include "surge/file_util.h"
#include "surge/sha1.h"
#include "surge/sha256.h"

namespace surge {
namespace {

constexpr size_t kChunk = 1024;
// Chunks reach the engine in batches: zlib and OpenSSL pay a fixed cost per call that would
// otherwise add a quarter to a CRC-32's time. The stop check still follows every chunk.
constexpr size_t kBatch = 64 * kChunk;
// Buffer of a stream opened here (a handle given by the caller keeps the one it has).
constexpr size_t kStreamBuffer = 64 * kChunk;

// Runs one engine over the open file. `update` takes a batch of chunks, `finish` gives the text,
// or nothing when the engine failed.
template <typename Update, typename Finish>
Result Digest(FILE* file, const Options* options, std::string& out, Update update,
              Finish finish) {
  if (file == nullptr) return CALCULATE_HASH_FAILED;
  if (fseeko(file, 0, SEEK_SET) != 0) return CALCULATE_HASH_FAILED;
  auto batch = std::make_unique_for_overwrite<uint8_t[]>(kBatch);
  size_t filled = 0;
  while (true) {
    size_t n = fread(batch.get() + filled, 1, kChunk, file);
    if (n == 0) break;
    if (options != nullptr && options->stopSignaled()) return CANCELED;
    filled += n;
    if (filled + kChunk > kBatch) {
      update(batch.get(), filled);
      filled = 0;
    }
  }
  if (filled > 0) update(batch.get(), filled);
  std::optional<std::string> text = finish();
  if (!text) return CALCULATE_HASH_FAILED;
  out = std::move(*text);
  return SUCCESSED;
}

// The text of an OpenSSL-backed engine's digest, nothing when the library refused a step.
template <typename Engine>
std::optional<std::string> HexLowerOf(Engine& engine) {
  const auto digest = engine.Final();
  if (engine.Failed()) return std::nullopt;
  return platform::HexLower(digest);
}

Result Md5Of(FILE* file, const Options* options, std::string& out) {
  utils::Md5 md5;
  return Digest(
      file, options, out, [&](const uint8_t* p, size_t n) { md5.Update(p, n); },
      [&] { return std::optional(utils::Md5::ToHexLower(md5.Final())); });
}

Result Crc32Of(FILE* file, const Options* options, std::string& out) {
  Crc32 crc;
  return Digest(
      file, options, out, [&](const uint8_t* p, size_t n) { crc.Update(p, n); },
      [&] {
        char text[9];
        snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(crc.Final()));
        return std::optional<std::string>(text);
      });
}

Result Sha1Of(FILE* file, const Options* options, std::string& out) {
  CSHA1 sha1;
  return Digest(
      file, options, out, [&](const uint8_t* p, size_t n) { sha1.Update(p, n); },
      [&] { return HexLowerOf(sha1); });
}

Result Sha256Of(FILE* file, const Options* options, std::string& out) {
  Sha256 sha;
  return Digest(
      file, options, out, [&](const uint8_t* p, size_t n) { sha.Update(p, n); },
      [&] { return HexLowerOf(sha); });
}

template <typename Fn>
Result OverPath(const std::string& path, const Options* options, std::string& out, Fn fn) {
  // The stream reads through a larger buffer of its own than the default page, so that the
  // small chunk reads cost fewer system calls. Declared first: it must outlive the stream.
  auto stream_buffer = std::make_unique_for_overwrite<char[]>(kStreamBuffer);
  platform::ScopedFile file(OpenFile(path, "rb"));
  if (!file) return CALCULATE_HASH_FAILED;
  setvbuf(file.get(), stream_buffer.get(), _IOFBF, kStreamBuffer);
  return fn(file.get(), options, out);
}

}  // namespace

Result GetFileMd5(FILE* f, const Options* o, std::string& out) { return Md5Of(f, o, out); }
Result GetFileCrc32(FILE* f, const Options* o, std::string& out) { return Crc32Of(f, o, out); }
Result GetFileSha1(FILE* f, const Options* o, std::string& out) { return Sha1Of(f, o, out); }
Result GetFileSha256(FILE* f, const Options* o, std::string& out) {
  return Sha256Of(f, o, out);
}

Result GetFileMd5(const std::string& p, const Options* o, std::string& out) {
  return OverPath(p, o, out, Md5Of);
}
Result GetFileCrc32(const std::string& p, const Options* o, std::string& out) {
  return OverPath(p, o, out, Crc32Of);
}
Result GetFileSha1(const std::string& p, const Options* o, std::string& out) {
  return OverPath(p, o, out, Sha1Of);
}
Result GetFileSha256(const std::string& p, const Options* o, std::string& out) {
  return OverPath(p, o, out, Sha256Of);
}

}  // namespace surge
