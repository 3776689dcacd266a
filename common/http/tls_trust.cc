/*
 * Reads the extra CA bundle path from the environment and loads its PEM certificates into an
 * OpenSSL context's store, beside what the store already trusts.
 */
#include "common/http/tls_trust.h"

#include <cstdlib>

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace http {

std::string ExtraCaBundlePath() {
  const char* value = std::getenv("MIROLAN_CA_BUNDLE");
  return value != nullptr ? std::string(value) : std::string();
}

bool AddExtraCaCertificates(SSL_CTX* ctx) {
  const std::string bundle = ExtraCaBundlePath();
  // No bundle set counts as success.
  if (bundle.empty()) return true;
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (store == nullptr) return false;
  return X509_STORE_load_file(store, bundle.c_str()) == 1;
}

}  // namespace http
