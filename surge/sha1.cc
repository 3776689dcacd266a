/*
 * Sends each CSHA1 step to an EvpDigest engine set up with OpenSSL's SHA-1, and returns Final's
 * bytes as a 20-byte array.
 */
#include "surge/sha1.h"

#include <openssl/evp.h>

namespace surge {

CSHA1::CSHA1() : engine_(EVP_sha1()) {}

CSHA1::~CSHA1() = default;

void CSHA1::Reset() { engine_.reset(); }

void CSHA1::Update(const void* data, size_t len) { engine_.update(data, len); }

CSHA1::Digest CSHA1::Final() {
  Digest out{};
  engine_.final(out);
  return out;
}

}  // namespace surge
