#include "telvor_sdk/report/storage/request_json.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

// Whether JSON carries the text as it is: printable ASCII without a quote or a backslash.
// Anything else (escapes, UTF-8 to check) goes through the JSON library. Eight bytes at a time,
// with the usual word tricks: once no byte has its top bit set, "a byte below n" and "a zero
// byte" are exact tests on the whole word.
bool IsPlainJsonText(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  const auto has_zero = [](uint64_t x) { return ((x - kOnes) & ~x & kHigh) != 0; };
  const auto has_below = [](uint64_t x, uint64_t n) { return ((x - kOnes * n) & ~x & kHigh) != 0; };
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & kHigh) != 0 || has_below(word, 0x20) || has_zero(word ^ (kOnes * '"')) ||
        has_zero(word ^ (kOnes * '\\'))) {
      return false;
    }
  }
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

std::string ParamsToJson(const TelvorRequest::Params& params) {
  std::string text;
  ParamsToJson(params, text);
  return text;
}

void ParamsToJson(const TelvorRequest::Params& params, std::string& text) {
  // Every event is stored once and most hold only plain ASCII: those are written straight out,
  // byte for byte what the library would write, without building its tree.
  text.assign(1, '{');
  for (const auto& [name, value] : params) {
    if (!IsPlainJsonText(name) || !IsPlainJsonText(value)) {
      text = nlohmann::json(params).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
    }
    if (text.size() > 1) text += ',';
    text += '"';
    text += name;
    text += "\":\"";
    text += value;
    text += '"';
  }
  text += '}';
}

bool JsonToParams(const nlohmann::json& object, TelvorRequest::Params& params) {
  if (!object.is_object()) return false;
  for (const auto& [name, value] : object.items()) {
    if (!value.is_string()) return false;
    params[name] = value.get<std::string>();
  }
  return true;
}
