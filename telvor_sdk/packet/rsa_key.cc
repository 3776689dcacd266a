/*
 * Loads RSA keys from PEM text into shared OpenSSL key handles and runs single PKCS #1 v1.5
 * encryptions or decryptions through an EVP context made for each call. It also converts bytes to
 * and from Base64. ReadPem and RunPkcs1 both clear the thread's OpenSSL error queue before they
 * return, so failures show only as a null pointer or an empty optional. RsaEncryptToBase64 chains
 * parsing, encryption and encoding, and gives an empty string when any of them fails. Copies of an
 * RsaKey share one key handle, and the last copy frees it.
 */
#include "telvor_sdk/packet/rsa_key.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <climits>
#include <new>

namespace telvor {
namespace {

// These deleters let unique_ptr release the BIO and the context on every return path, including
// the early ones.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Reads one PEM key from memory; the error queue is left empty whatever happens, so that a
// failure here never shows up in another OpenSSL caller on this thread.
EVP_PKEY* ReadPem(std::string_view pem, bool private_key) {
  // BIO_new_mem_buf takes an int length, hence the INT_MAX cap. Empty text is refused before any
  // parsing.
  if (pem.empty() || pem.size() > INT_MAX) return nullptr;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* key = nullptr;
  if (bio) {
    key = private_key ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                      : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  }
  // A key of another algorithm that parses as valid PEM is freed and rejected here, so callers get
  // only RSA keys.
  if (key != nullptr && EVP_PKEY_is_a(key, "RSA") != 1) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  ERR_clear_error();
  return key;
}

// One PKCS #1 v1.5 operation; `encrypt` picks the direction.
std::optional<std::string> RunPkcs1(EVP_PKEY* key, std::string_view input, bool encrypt) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  std::optional<std::string> result;
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  // The conditions run in order: the context must exist before init, and the padding can be set
  // only after the init for the chosen direction.
  if (ctx && (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) > 0 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0) {
    size_t length = 0;
    const auto run = [&](unsigned char* out, size_t* out_length) {
      return encrypt ? EVP_PKEY_encrypt(ctx.get(), out, out_length, in, input.size())
                     : EVP_PKEY_decrypt(ctx.get(), out, out_length, in, input.size());
    };
    // The call runs twice. With a null output buffer, the first call only reports the largest
    // possible output size in length. The second call writes the output and sets length to the
    // actual count, which the resize then applies; after decryption this is shorter than the key
    // size.
    if (run(nullptr, &length) > 0) {
      // An allocation failure leaves result empty and still reaches ERR_clear_error below.
      try {
        std::string out(length, '\0');
        if (run(reinterpret_cast<unsigned char*>(out.data()), &length) > 0) {
          out.resize(length);
          result = std::move(out);
        }
      } catch (const std::bad_alloc&) {
      }
    }
  }
  ERR_clear_error();
  return result;
}

}  // namespace

void RsaKey::Free::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

std::optional<RsaKey> RsaKey::FromPublicPem(std::string_view pem) {
  EVP_PKEY* key = ReadPem(pem, false);
  if (key == nullptr) return std::nullopt;
  // The shared pointer takes ownership with the Free deleter, so the key is freed when the last
  // RsaKey copy goes.
  return RsaKey(std::shared_ptr<EVP_PKEY>(key, Free{}));
}

std::optional<RsaKey> RsaKey::FromPrivatePem(std::string_view pem) {
  EVP_PKEY* key = ReadPem(pem, true);
  if (key == nullptr) return std::nullopt;
  return RsaKey(std::shared_ptr<EVP_PKEY>(key, Free{}));
}

// For an RSA key, EVP_PKEY_get_size gives the modulus length in bytes, which is also the length of
// every ciphertext.
size_t RsaKey::size() const { return static_cast<size_t>(EVP_PKEY_get_size(key_.get())); }

std::optional<std::string> RsaKey::Encrypt(std::string_view plain) const {
  return RunPkcs1(key_.get(), plain, true);
}

std::optional<std::string> RsaKey::Decrypt(std::string_view cipher) const {
  return RunPkcs1(key_.get(), cipher, false);
}

std::string Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every started group of 3 bytes gives 4 characters; 5 bytes reserve (5 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
  // Each whole group of 3 bytes forms a 24-bit value, which is split into four 6-bit indices. For
  // example, bytes 0x4D 0x61 0x6E give v = 0x4D616E and the indices 19, 22, 5 and 46.
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // A single leftover byte gives two characters plus "==", and two leftover bytes give three
  // characters plus "=".
  if (bytes.size() - i == 1) {
    const unsigned v = byte(i) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const unsigned v = byte(i) << 16 | byte(i + 1) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  // Only whole groups of 4 characters are accepted, so unpadded input is refused.
  if (text.size() % 4 != 0) return std::nullopt;
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    // "=" is accepted only in the last group and only at positions 2 and 3.
    const bool last = i + 4 == text.size();
    int pad = 0;
    unsigned v = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=' && last && j >= 2) {
        ++pad;
        // Each "=" still shifts v by 6, so the real bits stay in the positions that the byte
        // extraction below reads.
        v <<= 6;
        continue;
      }
      const int d = value(c);
      // Once padding has started, a real character is an error; for example "ab=c" fails.
      if (d < 0 || pad != 0) return std::nullopt;
      v = v << 6 | static_cast<unsigned>(d);
    }
    // Each group gives 3 bytes minus one per "=", so "QQ==" gives one byte.
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>(v >> 8 & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

std::string RsaEncryptToBase64(std::string_view text, std::string_view public_pem) {
  const std::optional<RsaKey> key = RsaKey::FromPublicPem(public_pem);
  // The empty string is the only failure signal. GenerateSessionKey rejects it through its length
  // check.
  if (!key) return {};
  const std::optional<std::string> cipher = key->Encrypt(text);
  return cipher ? Base64Encode(*cipher) : std::string();
}

}  // namespace telvor
