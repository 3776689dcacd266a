// The session key of the report protection: 16 hexadecimal characters whose ASCII bytes are the
// AES-128 key and initialisation vector of every request and reply of the process, and their
// protected form (RSA PKCS #1 v1.5 under the service's public key, in Base64) that travels in
// the request header "tvr_key". A 64-bit key used as both key and vector is weak; the reporting
// service speaks exactly this, so it is kept.
//
// Key texts are never logged.
#pragma once

#include <string>
#include <string_view>

#include "telvor_sdk/packet/report_key_settings.h"

namespace telvor {

struct SessionKeyRecord {
  std::string key_text;       // 16 characters
  std::string protected_key;  // 172 characters for the service's 1024-bit key
};

// The protected form's length under a 1024-bit key; a fresh key is taken only at this length.
inline constexpr size_t kProtectedKeyChars = 172;

// Tries to replace `record` with a fresh key: 8 bytes from the system's random source as 16
// upper-case hexadecimal characters, protected with `public_key_pem`. The record changes only
// when the protected form is exactly kProtectedKeyChars long; any failure leaves it as it was,
// silently.
bool GenerateSessionKey(SessionKeyRecord& record, std::string_view public_key_pem);

// The built-in pair of `settings`, replaced by a fresh key when one can be made.
SessionKeyRecord MakeSessionKey(const ReportKeySettings& settings);

// Readies the crypto library now. Its exit-time clean-up is registered at its first use; a
// component that must finish its crypto work at exit calls this before registering its own
// exit handler, so that the handler runs before the clean-up.
void InitCrypto();

// The process's session key, made on first use (safe against concurrent first calls) from
// ReportKeySettings::FromEnvironment(); it never changes afterwards.
const SessionKeyRecord& SessionKey();

}  // namespace telvor
