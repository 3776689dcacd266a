// A fresh RSA key pair in PEM form for one test (the public-key-info form and PKCS #8).
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>

namespace telvor_test {

struct RsaPemPair {
  std::string public_pem;
  std::string private_pem;
};

// Copies the whole of the memory BIO's buffer into a string, so the BIO can be freed afterwards.
inline std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

// Both strings stay empty when key generation fails, and one stays empty when its PEM write fails.
// The private key is written with no cipher and no passphrase. Both BIOs and the key are freed
// before returning.
inline RsaPemPair MakeRsaPemPair(unsigned bits = 1024) {
  RsaPemPair pair;
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
  if (key == nullptr) return pair;
  BIO* pub = BIO_new(BIO_s_mem());
  BIO* priv = BIO_new(BIO_s_mem());
  if (PEM_write_bio_PUBKEY(pub, key) == 1) pair.public_pem = BioText(pub);
  if (PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    pair.private_pem = BioText(priv);
  }
  BIO_free(pub);
  BIO_free(priv);
  EVP_PKEY_free(key);
  return pair;
}

}  // namespace telvor_test
