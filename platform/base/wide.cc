/*
 * Converts between UTF-8, wide strings with one code point per wchar_t, and little-endian UTF-16
 * bytes. Invalid or out-of-range input never fails; it becomes U+FFFD. Paths go through UTF-8, and
 * Utf8Prefix cuts UTF-8 text at a byte limit without splitting a sequence.
 */
#include "platform/base/wide.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsScalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

void AppendUtf8(std::string& out, char32_t c) {
  if (!IsScalar(c)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      out.push_back(wchar_t(b0));
      ++i;
      continue;
    }
    size_t len;
    char32_t c;
    char32_t min;
    // The lead byte fixes the length and the smallest value that length may encode; a stray
    // continuation byte, or a lead of 0xF8 or above, gives one U+FFFD for that byte.
    if ((b0 & 0xE0) == 0xC0) {
      len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
      out.push_back(wchar_t(kReplacement));
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j < len && i + j < n; ++j) {
      auto b = static_cast<unsigned char>(text[i + j]);
      if ((b & 0xC0) != 0x80) break;
      c = (c << 6) | (b & 0x3F);
    }
    if (j < len) {  // truncated: replace what was consumed, resume at the offending byte
      out.push_back(wchar_t(kReplacement));
      i += j;
      continue;
    }
    // Example: the overlong C0 80 decodes to 0, below min 0x80, and ED A0 80 decodes to the
    // surrogate 0xD800; both become U+FFFD.
    out.push_back(wchar_t(c < min || !IsScalar(c) ? kReplacement : c));
    i += len;
  }
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) AppendUtf8(out, char32_t(static_cast<uint32_t>(wc)));
  return out;
}

std::vector<uint8_t> WideToUtf16LeBytes(std::wstring_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * 2);
  auto put = [&out](uint32_t unit) {
    out.push_back(uint8_t(unit));
    out.push_back(uint8_t(unit >> 8));
  };
  for (wchar_t wc : text) {
    auto c = static_cast<uint32_t>(wc);
    if (!IsScalar(c)) c = kReplacement;
    // Example: U+1F600 minus 0x10000 is 0xF600; 0xD800 + (0xF600 >> 10) = 0xD83D and 0xDC00 +
    // (0xF600 & 0x3FF) = 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

std::wstring Utf16LeBytesToWide(const uint8_t* data, size_t size) {
  std::wstring out;
  // An odd trailing byte is ignored. A high surrogate joins only a low one that directly follows
  // it; any other surrogate becomes U+FFFD.
  const size_t units = size / 2;
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = uint32_t(data[2 * i]) | (uint32_t(data[2 * i + 1]) << 8);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t v = uint32_t(data[2 * i + 2]) | (uint32_t(data[2 * i + 3]) << 8);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        out.push_back(wchar_t(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00)));
        ++i;
        continue;
      }
    }
    out.push_back(wchar_t(u >= 0xD800 && u <= 0xDFFF ? kReplacement : u));
  }
  return out;
}

std::filesystem::path PathFromWide(std::wstring_view path) {
  return std::filesystem::path(WideToUtf8(path));
}

std::wstring WideFromPath(const std::filesystem::path& path) { return Utf8ToWide(path.native()); }

std::string_view Utf8Prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  // Steps back over at most three continuation bytes at the cut, so a multi-byte sequence is
  // dropped whole. Example: "aé" (61 C3 A9) with max_bytes 2 sees A9 at the cut, backs up to 1,
  // and returns "a".
  for (int i = 0; i < 3 && end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80; ++i) --end;
  return text.substr(0, end);
}

}  // namespace platform
