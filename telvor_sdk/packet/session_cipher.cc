/*
 * Runs AES-128-CBC over whole buffers, with a fresh OpenSSL context on each call and the 16
 * key-text bytes used as both key and IV. The request path gzips and then encrypts with padding.
 * The reply path decrypts with padding off and then inflates, leaving the padding bytes after the
 * gzip member. StripPkcs7 is separate, for callers that want the padding checked and removed.
 */
#include "telvor_sdk/packet/session_cipher.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <new>

#include "telvor_sdk/packet/gzip_codec.h"

namespace telvor {
namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::optional<std::string> RunCipher(std::string_view input, std::string_view key_text,
                                     bool encrypt, bool padding) {
  // The key must be exactly kSessionKeyChars bytes. The input cap keeps the sizes that
  // EVP_CipherUpdate takes as int, including the added block, from overflowing.
  if (key_text.size() != kSessionKeyChars || input.size() > INT_MAX - 2 * kCipherBlock) {
    return std::nullopt;
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  const auto* key = reinterpret_cast<const unsigned char*>(key_text.data());
  // The same 16 bytes are passed as both the key and the IV.
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, key, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) != 1) {
    return std::nullopt;
  }
  std::string out;
  try {
    // One extra block covers the padding block that encryption may add; decryption never produces
    // more than its input.
    out.resize(input.size() + kCipherBlock);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  int written = 0;
  int final_written = 0;
  auto* dest = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), dest, &written,
                       reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), dest + written, &final_written) != 1) {
    return std::nullopt;
  }
  // The buffer is trimmed to what the update and final steps actually wrote.
  out.resize(static_cast<size_t>(written) + static_cast<size_t>(final_written));
  return out;
}

}  // namespace

std::optional<std::string> AesCbcEncrypt(std::string_view plain, std::string_view key_text) {
  // The cipher's own padding is PKCS #7: a full block when the input is already whole blocks.
  return RunCipher(plain, key_text, true, true);
}

std::optional<std::string> AesCbcDecrypt(std::string_view cipher, std::string_view key_text) {
  // Padding is off when decrypting, so a partial last block is refused here rather than left to
  // the cipher.
  if (cipher.size() % kCipherBlock != 0) return std::nullopt;
  return RunCipher(cipher, key_text, false, false);
}

std::optional<std::string> StripPkcs7(std::string plain) {
  if (plain.empty() || plain.size() % kCipherBlock != 0) return std::nullopt;
  const auto pad = static_cast<unsigned char>(plain.back());
  // The last byte gives the padding length, 1 to 16. A last byte of 0x04 requires the last four
  // bytes all to be 0x04 and removes them.
  if (pad == 0 || pad > kCipherBlock) return std::nullopt;
  // The size is a nonzero multiple of 16 and pad is at most 16, so plain.size() - pad cannot
  // underflow.
  for (size_t i = plain.size() - pad; i < plain.size(); ++i) {
    if (static_cast<unsigned char>(plain[i]) != pad) return std::nullopt;
  }
  plain.resize(plain.size() - pad);
  return plain;
}

std::optional<std::string> CompressAndEncrypt(std::string_view bytes, std::string_view key_text) {
  const std::optional<std::string> compressed = GzipCompress(bytes);
  if (!compressed) return std::nullopt;
  return AesCbcEncrypt(*compressed, key_text);
}

std::optional<std::string> DecryptAndInflate(std::string_view body, std::string_view key_text) {
  const std::optional<std::string> plain = AesCbcDecrypt(body, key_text);
  if (!plain) return std::nullopt;
  return GzipDecompress(*plain);
}

}  // namespace telvor
