/*
 * Supplies the report protection values as built-in defaults, each of which the environment can
 * replace. The public key is replaced whenever its variable is set and non-empty, even when the
 * file read fails and yields empty text. Each built-in key value is replaced only when the new
 * text passes its own form check, so one may change while the other keeps its default.
 */
#include "telvor_sdk/packet/report_key_settings.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "telvor_sdk/packet/rsa_key.h"

namespace telvor {
namespace {

// RSA-1024, made for this tree; its private half was destroyed when it was made, so that
// nothing sent under the default can be read by anyone.
constexpr char kDefaultPublicKeyPem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    // The key as one Base64 line, split here only for the page.
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDCMMzttmwgfyuU6B0fNG5tCp16a5QreV32"
    "ZYHaT6Ucz4OpEBzlLAoCtL4x6LhN7vBTKmC5UcICRJ2kdyVS0KYBkyeCs1YX459OZgKxMJPb"
    "0gTLfzyT0xrJj1P974AoWf019yODfJS08H4Fd+zxZvZPAnSSEYv9NetAuBJG0mkeSwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";
constexpr char kDefaultKeyText[] = "971b719477bcce0c";
constexpr char kDefaultProtectedKey[] =
    "Bnpo/eUBYLUAPtbdKNPpQtzKGE5N+5squB6JmnoiuCpGFzda/HFFlojnHyS/GN+sTSP2ULJO7CrKzCvrmDhwq8"
    "10MLlgpLB7oefrrUTUxP3BOCGOtb9EOuj3Np/Thw7z56XRkA22AinV4nN8EnnzTFJ8WYU+i6gsIVGf+0Gc7lA=";

constexpr std::streamsize kMaxKeyFileBytes = 64 * 1024;

std::string ReadKeyFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(static_cast<size_t>(kMaxKeyFileBytes) + 1, '\0');
  // One byte beyond the limit is requested so that an oversize file shows: a gcount of 65537 means
  // more than 64 KiB and gives empty text, as do an unopenable file and a read error.
  in.read(text.data(), kMaxKeyFileBytes + 1);
  if (in.bad() || in.gcount() > kMaxKeyFileBytes) return {};
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

}  // namespace

bool IsSessionKeyText(const std::string& text) {
  // Exactly 16 characters, each 0-9, a-f or A-F; either letter case is accepted.
  if (text.size() != 16) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool IsProtectedKeyText(const std::string& text) {
  // The length is checked before decoding; 172 Base64 characters decode to 129 bytes, or 128 with
  // one '=' pad.
  return text.size() == 172 && Base64Decode(text).has_value();
}

ReportKeySettings ReportKeySettings::Defaults() {
  return ReportKeySettings{kDefaultPublicKeyPem, kDefaultKeyText, kDefaultProtectedKey};
}

ReportKeySettings ReportKeySettings::FromEnvironment() {
  ReportKeySettings settings = Defaults();
  if (const char* path = std::getenv("MIROLAN_REPORT_PUBLIC_KEY"); path != nullptr && *path) {
    settings.public_key_pem = ReadKeyFile(path);
  }
  if (const char* text = std::getenv("MIROLAN_REPORT_BUILTIN_KEY");
      text != nullptr && IsSessionKeyText(text)) {
    settings.builtin_key_text = text;
  }
  if (const char* text = std::getenv("MIROLAN_REPORT_BUILTIN_TVR_KEY");
      text != nullptr && IsProtectedKeyText(text)) {
    settings.builtin_protected_key = text;
  }
  return settings;
}

}  // namespace telvor
