/*
 * Sends Sha256's Update and Final to an EvpDigest engine set up with OpenSSL's SHA-256.
 */
#include "surge/sha256.h"

#include <openssl/evp.h>

namespace surge {

Sha256::Sha256() : engine(EVP_sha256()) {}

void Sha256::Update(const void* data, size_t len) { engine.update(data, len); }

Sha256::Digest Sha256::Final() {
  Digest out{};
  engine.final(out);
  return out;
}

}  // namespace surge
