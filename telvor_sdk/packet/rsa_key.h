// RSA with PKCS #1 v1.5 padding through OpenSSL's EVP interfaces, and RFC 4648 Base64, for the
// session key's protected form ("tvr_key"). The reporting service speaks RSA-1024 with this
// padding; it is kept because the peer's protocol fixes it.
//
// Key texts are never logged. Any thread may call; an RsaKey may be shared for reading.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

typedef struct evp_pkey_st EVP_PKEY;

namespace telvor {

class RsaKey {
 public:
  // A PEM "PUBLIC KEY" (the public-key-info structure), or none when it is not an RSA key.
  static std::optional<RsaKey> FromPublicPem(std::string_view pem);
  // A PEM private key (PKCS #8 or the traditional RSA form), for the reporting receiver and
  // tests; none when it is not an RSA key.
  static std::optional<RsaKey> FromPrivatePem(std::string_view pem);

  // The key's size in bytes (128 for RSA-1024).
  size_t size() const;
  // PKCS #1 v1.5 encryption with the public half; none on failure.
  std::optional<std::string> Encrypt(std::string_view plain) const;
  // PKCS #1 v1.5 decryption with the private half; none on failure.
  std::optional<std::string> Decrypt(std::string_view cipher) const;

 private:
  struct Free {
    void operator()(EVP_PKEY* key) const;
  };
  explicit RsaKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
  std::shared_ptr<EVP_PKEY> key_;
};

// RFC 4648 Base64, standard alphabet, "=" padding, no line breaks.
std::string Base64Encode(std::string_view bytes);
// The inverse; none for text that is not whole, padded Base64 of the standard alphabet.
std::optional<std::string> Base64Decode(std::string_view text);

// The protected form of a text: RSA PKCS #1 v1.5 with the public key in `public_pem`, in
// Base64 (172 characters for a 1024-bit key). Empty when the key is unreadable or the
// encryption fails.
std::string RsaEncryptToBase64(std::string_view text, std::string_view public_pem);

}  // namespace telvor
