/*
 * Shares a byte budget among an event's parameter values. ValueRoom subtracts the fixed and
 * per-key costs from kMaxEncodedPackage. ValueLimit finds one common cap from the sorted lengths,
 * and CutEscapedValue applies that cap without splitting a UTF-8 character or an escape.
 */
#include "telvor_sdk/packet/value_budget.h"

#include <algorithm>
#include <cstdint>

#include "platform/base/wide.h"

namespace telvor {

std::optional<size_t> ValueRoom(std::string_view app_key, std::string_view event_code,
                                const std::map<std::string, std::string>& params) {
  size_t fixed = kPackageFixedBytes + app_key.size() + event_code.size();
  for (const auto& entry : params) fixed += entry.first.size() + kParamHeadBytes;
  // With ">=", a zero remainder also counts as no room.
  if (fixed >= kMaxEncodedPackage) return std::nullopt;
  return kMaxEncodedPackage - fixed;
}

size_t ValueLimit(std::vector<size_t> lengths, size_t room) {
  // The lengths are sorted ascending, so each value no longer than the current share fits whole,
  // and its unused share raises the share left for the longer ones.
  std::sort(lengths.begin(), lengths.end());
  for (size_t i = 0; i < lengths.size(); ++i) {
    const size_t share = room / (lengths.size() - i);
    if (lengths[i] > share) return share;  // this one and every longer one get the share
    room -= lengths[i];
  }
  // SIZE_MAX is returned when every value fits, which includes an empty list.
  return SIZE_MAX;
}

std::string_view CutEscapedValue(std::string_view escaped, size_t limit) {
  std::string_view cut = platform::Utf8Prefix(escaped, limit);
  if (cut.size() == escaped.size()) return cut;
  // Escapes are ASCII, so backing off to their "%" never lands inside a character.
  const size_t percent = cut.find('%', cut.size() >= 2 ? cut.size() - 2 : 0);
  if (percent != std::string_view::npos) cut = cut.substr(0, percent);
  return cut;
}

}  // namespace telvor
