// The one way the installer sets a libcurl option: a typed wrapper over curl_easy_setopt.
//
// curl_easy_setopt takes its value through C varargs, so a value of the wrong type (an int or a
// bool for a long option, a number for a pointer option) is undefined behaviour that compiles
// cleanly in C++. SetOpt takes only the types libcurl reads (long, curl_off_t, pointers) and
// refuses, without calling libcurl, a value whose kind does not match the option's.
//
// Every refusal (libcurl's or SetOpt's own) is returned; the logged form also hands the text
// "curl_easy_setopt(<handle>, <option>) failed, return: <code>.\n" to the caller's sink, where
// <option> is the option and value as the caller wrote them.
#pragma once

#include <curl/curl.h>

#include <concepts>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace curl {

// Where refusals are told. An empty sink drops the text.
struct OptionLog {
  // How the texts name the handle ("curl", "curl_").
  const char* handle_name = "curl";
  std::function<void(const std::string& text)> sink;
};

template <typename T>
concept OptionValue = std::same_as<T, long> || std::same_as<T, curl_off_t> ||
    std::is_pointer_v<T> || std::is_null_pointer_v<T>;

namespace detail {

// The kind of value an option takes, from the number libcurl encodes it with.
enum class OptionKind { kLong, kObject, kFunction, kOffT, kBlob };

constexpr OptionKind KindOf(CURLoption option) {
  const int number = static_cast<int>(option);
  if (number >= CURLOPTTYPE_BLOB) return OptionKind::kBlob;
  if (number >= CURLOPTTYPE_OFF_T) return OptionKind::kOffT;
  if (number >= CURLOPTTYPE_FUNCTIONPOINT) return OptionKind::kFunction;
  if (number >= CURLOPTTYPE_OBJECTPOINT) return OptionKind::kObject;
  return OptionKind::kLong;
}

template <OptionValue T>
constexpr bool Fits(CURLoption option) {
  const OptionKind kind = KindOf(option);
  if constexpr (std::is_null_pointer_v<T>) {
    return kind == OptionKind::kObject || kind == OptionKind::kFunction ||
           kind == OptionKind::kBlob;
  } else if constexpr (std::is_pointer_v<T>) {
    if constexpr (std::is_function_v<std::remove_pointer_t<T>>) {
      return kind == OptionKind::kFunction;
    } else {
      return kind == OptionKind::kObject || kind == OptionKind::kBlob;
    }
  } else {
    // long and curl_off_t may be one type (LP64); either matches its own kind.
    return (std::is_same_v<T, long> && kind == OptionKind::kLong) ||
           (std::is_same_v<T, curl_off_t> && kind == OptionKind::kOffT);
  }
}

void ReportRefusal(const OptionLog& log, std::string_view option_text, CURLcode code);

}  // namespace detail

// Sets one option; CURLE_OK or the refusal.
template <OptionValue T>
CURLcode SetOpt(CURL* handle, CURLoption option, T value) {
  if (!detail::Fits<T>(option)) return CURLE_BAD_FUNCTION_ARGUMENT;
  return curl_easy_setopt(handle, option, value);
}

// The same, telling a refusal to `log` with `option_text` ("CURLOPT_NOBODY, 1L").
template <OptionValue T>
CURLcode SetOpt(CURL* handle, CURLoption option, T value, const OptionLog& log,
                std::string_view option_text) {
  const CURLcode code = SetOpt(handle, option, value);
  if (code != CURLE_OK) detail::ReportRefusal(log, option_text, code);
  return code;
}

}  // namespace curl
