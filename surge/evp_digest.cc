/*
 * Wraps one EVP digest context. The constructor starts it through reset, and each later step is
 * skipped once failed_ is set, so a single refused call leaves final returning without writing
 * `out`.
 */
#include "surge/evp_digest.h"

#include <openssl/evp.h>

namespace surge {

void EvpDigest::ContextFree::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

EvpDigest::EvpDigest(const EVP_MD* md) : md_(md), ctx_(EVP_MD_CTX_new()) { reset(); }

// A context that could not be allocated counts as failed as well.
void EvpDigest::reset() { failed_ = !ctx_ || EVP_DigestInit_ex(ctx_.get(), md_, nullptr) != 1; }

void EvpDigest::update(const void* data, size_t len) {
  if (failed_) return;
  if (EVP_DigestUpdate(ctx_.get(), data, len) != 1) failed_ = true;
}

void EvpDigest::final(std::span<uint8_t> out) {
  if (failed_) return;
  if (out.size() != static_cast<size_t>(EVP_MD_get_size(md_))) {
    failed_ = true;
    return;
  }
  unsigned int written = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), out.data(), &written) != 1 || written != out.size()) {
    failed_ = true;
  }
}

}  // namespace surge
