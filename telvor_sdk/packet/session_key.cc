/*
 * Makes the process's session key from 8 system-random bytes, written as hexadecimal text and
 * protected with RSA under the service's public key from the settings. When generation fails, the
 * settings' built-in pair stays in use. SessionKey computes the key once and keeps it in a
 * function-local static.
 */
#include "telvor_sdk/packet/session_key.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

#include <openssl/crypto.h>

#include "telvor_sdk/packet/rsa_key.h"

namespace telvor {
namespace {

bool RandomBytes(unsigned char* out, size_t count) {
  size_t got = 0;
  while (got < count) {
    // getrandom may return fewer bytes than asked for or be interrupted, so the loop continues
    // from got and retries on EINTR.
    const ssize_t n = ::getrandom(out + got, count - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool GenerateSessionKey(SessionKeyRecord& record, std::string_view public_key_pem) {
  unsigned char random[8];
  if (!RandomBytes(random, sizeof random)) return false;
  // The buffer holds 16 hexadecimal digits plus the terminating zero. "%02X" writes two upper-case
  // digits per byte, so 0x0A becomes "0A".
  char text[17];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X%02X%02X", random[0], random[1],
                random[2], random[3], random[4], random[5], random[6], random[7]);
  std::string protected_key = RsaEncryptToBase64(std::string_view(text, 16), public_key_pem);
  // The length check rejects the empty failure result and any key whose protected form has another
  // size.
  if (protected_key.size() != kProtectedKeyChars) return false;
  // The record is changed only after every step has succeeded.
  record.key_text.assign(text, 16);
  record.protected_key = std::move(protected_key);
  return true;
}

SessionKeyRecord MakeSessionKey(const ReportKeySettings& settings) {
  SessionKeyRecord record{settings.builtin_key_text, settings.builtin_protected_key};
  // The result is ignored on purpose: on failure the record keeps the built-in pair it was made
  // with.
  GenerateSessionKey(record, settings.public_key_pem);
  return record;
}

// Options of 0 would return before anything is initialised; these are what every cipher fetch
// needs anyway.
void InitCrypto() {
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

const SessionKeyRecord& SessionKey() {
  // The function-local static is initialised once, and concurrent first callers wait for that
  // initialisation.
  static const SessionKeyRecord record = MakeSessionKey(ReportKeySettings::FromEnvironment());
  return record;
}

}  // namespace telvor
