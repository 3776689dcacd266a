// AES-128-CBC of report bodies under a session key text: its 16 ASCII bytes are both the key and
// the initialisation vector, for requests and replies alike (what the reporting service speaks).
//
// Each call keeps its cipher state to itself; any thread may call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace telvor {

inline constexpr size_t kSessionKeyChars = 16;
inline constexpr size_t kCipherBlock = 16;

// PKCS #7 padding (1 to 16 bytes, a full block when the input is already whole blocks), then
// encryption. None when the key is not 16 bytes or the cipher fails.
std::optional<std::string> AesCbcEncrypt(std::string_view plain, std::string_view key_text);

// Decrypts whole 16-byte blocks; the padding stays (callers that know the form remove it).
// None when the body is not whole blocks, the key is not 16 bytes or the cipher fails.
std::optional<std::string> AesCbcDecrypt(std::string_view cipher, std::string_view key_text);

// Removes PKCS #7 padding after checking it; none when it is not well formed.
std::optional<std::string> StripPkcs7(std::string plain);

// The request body: gzip, then AES-128-CBC with PKCS #7 padding.
std::optional<std::string> CompressAndEncrypt(std::string_view bytes, std::string_view key_text);

// The reply body back to the envelope: AES-128-CBC decryption (padding left in place), then
// gzip inflation, which stops at the member's end. None when any step fails.
std::optional<std::string> DecryptAndInflate(std::string_view body, std::string_view key_text);

}  // namespace telvor
