/*
 * Converts registry types and data between stored bytes and one-line text. Formatting reads bytes
 * as UTF-16LE strings, string lists or little-endian numbers and falls back to hexadecimal when
 * they do not fit the type; parsing turns text into UTF-16LE with a terminating zero,
 * little-endian numbers of the type's width, or raw bytes. The kTypes table serves both TypeName
 * and ParseType.
 */
#include "tools/mirolan-reg/value_text.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <limits>

#include "platform/base/wide.h"

namespace mirolan_reg {
namespace {

using platform::DWORD;

struct NamedType {
  const char* name;
  DWORD type;
};

constexpr NamedType kTypes[] = {
    {"REG_NONE", platform::REG_NONE},           {"REG_SZ", platform::REG_SZ},
    {"REG_EXPAND_SZ", platform::REG_EXPAND_SZ}, {"REG_BINARY", platform::REG_BINARY},
    {"REG_DWORD", platform::REG_DWORD},         {"REG_MULTI_SZ", platform::REG_MULTI_SZ},
    {"REG_QWORD", platform::REG_QWORD},
};

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Hex(const std::vector<uint8_t>& data) {
  std::string out;
  for (uint8_t b : data) out += fmt::format("{:02X}", b);
  return out;
}

uint64_t LittleEndian(const std::vector<uint8_t>& data) {
  uint64_t value = 0;
  // Byte i lands at bits 8*i, so 78 56 34 12 gives 0x12345678; FormatData only passes 4 or 8
  // bytes, which keeps the shifts within 64 bits.
  for (size_t i = 0; i < data.size(); ++i) value |= uint64_t{data[i]} << (8 * i);
  return value;
}

// UTF-16 characters of the bytes, or empty when the byte count is odd.
std::optional<std::wstring> Characters(const std::vector<uint8_t>& data) {
  if (data.size() % 2 != 0) return std::nullopt;
  return platform::Utf16LeBytesToWide(data.data(), data.size());
}

std::optional<std::string> Text(const std::vector<uint8_t>& data) {
  auto chars = Characters(data);
  // Exactly one closing zero is required: "ab" plus a zero gives "ab", while text with no zero or
  // with a zero inside gives nullopt and the caller shows hex.
  if (!chars || chars->empty() || chars->back() != L'\0') return std::nullopt;
  chars->pop_back();
  if (chars->find(L'\0') != std::wstring::npos) return std::nullopt;
  return platform::WideToUtf8(*chars);
}

std::optional<std::string> MultiText(const std::vector<uint8_t>& data) {
  auto chars = Characters(data);
  if (!chars || chars->empty() || chars->back() != L'\0') return std::nullopt;
  chars->pop_back();  // the list's closing zero
  // A list holding only its closing zero is the empty list and prints as nothing.
  if (chars->empty()) return std::string();
  if (chars->back() != L'\0') return std::nullopt;
  chars->pop_back();  // the last text's zero
  std::string out;
  size_t start = 0;
  while (true) {
    // For the texts "a" and "b" the output is a, then the two characters backslash and zero, then
    // b; end is npos for the last text, and npos - start as a length takes the rest.
    size_t end = chars->find(L'\0', start);
    out += platform::WideToUtf8(std::wstring_view(*chars).substr(start, end - start));
    if (end == std::wstring::npos) break;
    out += "\\0";
    start = end + 1;
  }
  return out;
}

template <class Unsigned>
std::optional<Unsigned> ParseNumber(std::string_view text) {
  using Signed = std::make_signed_t<Unsigned>;
  if (text.empty()) return std::nullopt;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // Hexadecimal needs at least one digit after "0x"; from_chars rejects a sign there for an
  // unsigned type.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    Unsigned value = 0;
    auto [ptr, ec] = std::from_chars(first + 2, last, value, 16);
    if (ec != std::errc() || ptr != last) return std::nullopt;
    return value;
  }
  // A negative number is read in the signed type of the same width and cast, so "-1" for a DWORD
  // becomes 0xFFFFFFFF; values below the signed minimum are out of range and rejected.
  if (text[0] == '-') {
    Signed value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value, 10);
    if (ec != std::errc() || ptr != last) return std::nullopt;
    return static_cast<Unsigned>(value);
  }
  Unsigned value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value, 10);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

template <class Unsigned>
std::vector<uint8_t> LittleEndianBytes(Unsigned value) {
  std::vector<uint8_t> out(sizeof(Unsigned));
  // Widening to 64 bits before the shift keeps shifts up to 56 defined for either width.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(uint64_t{value} >> (8 * i));
  return out;
}

}  // namespace

std::string TypeName(DWORD type) {
  for (const auto& t : kTypes)
    if (t.type == type) return t.name;
  return fmt::format("REG_TYPE({})", type);
}

std::optional<DWORD> ParseType(std::string_view text) {
  // Names are matched after upper-casing, so "reg_dword" is found; otherwise a number such as
  // "0x10" gives type 16.
  const std::string upper = Upper(text);
  for (const auto& t : kTypes)
    if (upper == t.name) return t.type;
  if (text.starts_with('-')) return std::nullopt;  // a type number is never negative
  return ParseNumber<DWORD>(text);
}

std::string FormatData(DWORD type, const std::vector<uint8_t>& data) {
  switch (type) {
    case platform::REG_SZ:
    case platform::REG_EXPAND_SZ:
      if (auto text = Text(data)) return *text;
      return "hex:" + Hex(data);
    case platform::REG_MULTI_SZ:
      if (auto text = MultiText(data)) return *text;
      return "hex:" + Hex(data);
    case platform::REG_DWORD:
    case platform::REG_QWORD:
      // A DWORD must be exactly 4 bytes and a QWORD exactly 8; the 4 bytes 2A 00 00 00 show as "42
      // (0x2a)".
      if (data.size() == (type == platform::REG_DWORD ? 4u : 8u)) {
        const uint64_t value = LittleEndian(data);
        return fmt::format("{} (0x{:x})", value, value);
      }
      return "hex:" + Hex(data);
    default:
      // Other types, REG_BINARY among them, show bare hex, so the "hex:" prefix marks only data
      // that does not fit its text or number type.
      return Hex(data);
  }
}

std::optional<std::vector<uint8_t>> ParseHex(std::string_view text) {
  std::string digits;
  for (char c : text) {
    // Separators are dropped before the digits are paired, so they may stand even inside a byte:
    // "A,B" reads as the one byte 0xAB; empty text gives no bytes.
    if (c == ' ' || c == ',' || c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits += c;
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::optional<std::vector<uint8_t>> ParseData(DWORD type, std::string_view text,
                                              std::string* error) {
  switch (type) {
    case platform::REG_SZ:
    case platform::REG_EXPAND_SZ: {
      auto bytes = platform::WideToUtf16LeBytes(platform::Utf8ToWide(text));
      // The two zero bytes are the UTF-16 terminator that Text later requires when the value is
      // shown.
      bytes.insert(bytes.end(), {0, 0});
      return bytes;
    }
    case platform::REG_DWORD:
      if (auto value = ParseNumber<uint32_t>(text)) return LittleEndianBytes(*value);
      *error = "not a 32-bit number: " + std::string(text);
      return std::nullopt;
    case platform::REG_QWORD:
      if (auto value = ParseNumber<uint64_t>(text)) return LittleEndianBytes(*value);
      *error = "not a 64-bit number: " + std::string(text);
      return std::nullopt;
    case platform::REG_BINARY:
      if (auto bytes = ParseHex(text)) return bytes;
      *error = "not hexadecimal bytes: " + std::string(text);
      return std::nullopt;
    // REG_NONE, REG_MULTI_SZ and unnamed types have no text form here; `error` must not be null,
    // since each failing branch writes to it.
    default:
      *error = "type " + TypeName(type) + " needs the raw form hex:TYPE";
      return std::nullopt;
  }
}

}  // namespace mirolan_reg
