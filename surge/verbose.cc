#include "surge/verbose.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace surge {
namespace {

constexpr size_t kStep = 1024;
constexpr size_t kLimit = size_t{2} << 30;

}  // namespace

void OutputVerbose(const Options* options, const char* format, ...) {
  if (options == nullptr || format == nullptr || !options->verbose_functor) return;
  try {
    std::string text(kStep, '\0');
    while (true) {
      va_list args;
      va_start(args, format);
      int n = vsnprintf(text.data(), text.size(), format, args);
      va_end(args);
      if (n < 0) return;
      if (static_cast<size_t>(n) < text.size()) {
        text.resize(static_cast<size_t>(n));
        break;
      }
      // Grow in whole steps until the text and its terminator fit.
      size_t wanted = (static_cast<size_t>(n) / kStep + 1) * kStep;
      if (wanted > kLimit) return;
      text.resize(wanted);
    }
    options->verbose_functor(text);
  } catch (...) {
    // A sink that cannot be fed (no memory, a throwing callback) loses the text, nothing more.
  }
}

void OutputErrorDetail(const Options* options, const std::string& path, const std::string& cause) {
  OutputVerbose(options, "Error detail: %s: %s.\n", path.c_str(), cause.c_str());
}

}  // namespace surge
