/*
 * Checks that an app key is exactly kAppKeyLength upper-case ASCII letters or digits.
 */
#include "telvor_sdk/report/storage/app_key.h"

#include <algorithm>

bool IsValidAppKey(std::string_view key) {
  return key.size() == kAppKeyLength && std::all_of(key.begin(), key.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}
