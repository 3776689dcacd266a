// What both HTTP stacks trust: the system's CA certificates plus, when the setting
// MIROLAN_CA_BUNDLE names a PEM file, the certificates in it (a private CA for tests and the
// loopback demo). Peer and host verification are always on.
#pragma once

#include <string>

#include <openssl/types.h>

namespace http {

// The PEM file of extra trusted certificates, or empty. Read on every call.
std::string ExtraCaBundlePath();

// Adds the extra certificates to an OpenSSL context that already trusts (or will trust) the
// system's defaults. False when the bundle is set but cannot be read; the context then trusts
// only what it trusted before.
bool AddExtraCaCertificates(SSL_CTX* ctx);

}  // namespace http
