// Byte strings written as spaced hexadecimal ("0A 06 00"), for tables of wire examples.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace telvor_test {

// "0A 06 00" to its bytes; spaces are ignored.
inline std::string Bytes(std::string_view hex) {
  std::string out;
  int high = -1;
  for (const char c : hex) {
    if (c == ' ') continue;
    const int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high << 4 | v);
      high = -1;
    }
  }
  return out;
}

// Bytes as spaced upper-case hexadecimal, so that a failed comparison shows where they differ.
inline std::string Spaced(std::string_view bytes) {
  std::string out;
  char two[4];
  for (const char c : bytes) {
    std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(c));
    if (!out.empty()) out += ' ';
    out += two;
  }
  return out;
}

}  // namespace telvor_test
