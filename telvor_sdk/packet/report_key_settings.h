// The deployment values of the report protection: the reporting service's RSA public key and
// the built-in session key (its text and its protected form), used when no fresh session key
// can be made. Each has a default and an environment setting:
//
//   MIROLAN_REPORT_PUBLIC_KEY       path of a PEM file holding the service's public key
//   MIROLAN_REPORT_BUILTIN_KEY      the built-in key text: 16 hexadecimal characters
//   MIROLAN_REPORT_BUILTIN_TVR_KEY  its protected form under that public key: 172 Base64
//                                   characters
//
// The default public key is one whose private half exists nowhere; a deployment sets all three
// to the service's values. A built-in value of the wrong form is ignored (the default stays); a
// key file that cannot be read (or holds more than 64 KiB) leaves the public key empty, so that
// no fresh key can be protected and the built-in pair is used. Key texts are never logged.
#pragma once

#include <string>

namespace telvor {

struct ReportKeySettings {
  std::string public_key_pem;
  std::string builtin_key_text;
  std::string builtin_protected_key;

  static ReportKeySettings Defaults();
  // The defaults with the environment's settings applied.
  static ReportKeySettings FromEnvironment();
};

// The forms the values must have.
bool IsSessionKeyText(const std::string& text);    // 16 hexadecimal characters
bool IsProtectedKeyText(const std::string& text);  // 172 characters of Base64

}  // namespace telvor
