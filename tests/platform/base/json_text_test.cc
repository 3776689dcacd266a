// Outside JSON with a bound on nesting: what passes is parsed as the library parses it, what
// nests too deep is refused before any value is built. This program counts the bytes allocated
// through operator new (its own replacement below) to show that a refusal costs none.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/base/json_text.h"

namespace {

std::atomic<size_t> live_bytes{0};
std::atomic<size_t> peak_bytes{0};

}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  const size_t now = live_bytes += malloc_usable_size(block);
  size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return block;
}

void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  live_bytes -= malloc_usable_size(block);
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace platform {
namespace {

using nlohmann::json;

std::string Arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string Objects(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

// The bytes allocated at the peak of `work`, above what was live before it.
template <typename Work>
size_t PeakAllocation(Work work) {
  peak_bytes = live_bytes.load();
  const size_t before = live_bytes.load();
  work();
  return peak_bytes.load() - before;
}

TEST(ParseOutsideJson, NestingUpToTheLimitParsesBeyondIsRefused) {
  struct Case {
    const char* what;
    std::string text;
    bool usable;
  };
  const std::string deep_string = std::string(1000, '[') + std::string(1000, '{');
  const Case cases[] = {
      {"arrays at the limit", Arrays(kMaxJsonDepth), true},
      {"arrays past the limit", Arrays(kMaxJsonDepth + 1), false},
      {"objects at the limit", Objects(kMaxJsonDepth), true},
      {"objects past the limit", Objects(kMaxJsonDepth + 1), false},
      {"mixed past the limit", "{\"x\":" + Arrays(kMaxJsonDepth) + "}", false},
      {"siblings do not add up", "[" + Arrays(kMaxJsonDepth - 1) + "," +
                                     Arrays(kMaxJsonDepth - 1) + "]", true},
      {"brackets inside a string", "[\"" + deep_string + "\"]", true},
      {"escaped quote keeps the string open", "[\"\\\"" + deep_string + "\"]", true},
      {"escaped backslash ends before the quote",
       "[\"\\\\\"," + Arrays(kMaxJsonDepth) + "]", false},
      {"unclosed brackets, a hundred thousand deep", std::string(100000, '['), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const json value = ParseOutsideJson(c.text);
    EXPECT_EQ(!value.is_discarded(), c.usable);
    if (c.usable) {
      EXPECT_EQ(value, json::parse(c.text));
    }
  }
}

TEST(ParseOutsideJson, BehavesAsTheLibraryOnOrdinaryText) {
  for (const std::string text : {"{\"code\":0,\"data\":[1,\"two\",null]}", "7", "\"x\"", "[]"}) {
    EXPECT_EQ(ParseOutsideJson(text), json::parse(text)) << text;
    EXPECT_EQ(ParseOutsideJson(text, true), json::parse(text)) << text;
  }
  for (const std::string text : {"", "{", "[1,]", "{\"a\":1}}", "\"\xff\""}) {
    EXPECT_TRUE(ParseOutsideJson(text).is_discarded()) << text;
    EXPECT_THROW(ParseOutsideJson(text, true), json::parse_error) << text;
  }
}

TEST(ParseOutsideJson, TooDeepThrowsAParseErrorAtTheByteThatPassedTheLimit) {
  try {
    ParseOutsideJson("  " + Arrays(kMaxJsonDepth + 1), true);
    FAIL() << "no exception";
  } catch (const json::parse_error& e) {
    EXPECT_EQ(e.id, 101);
    EXPECT_EQ(e.byte, 2 + kMaxJsonDepth + 1);
    EXPECT_NE(std::string(e.what()).find("nested deeper than 64"), std::string::npos) << e.what();
  }
}

// The library alone builds one value per level; the bound refuses before building any.
TEST(ParseOutsideJson, RefusingAMillionLevelsAllocatesNothing) {
  const std::string text(1000000, '[');
  const size_t refused = PeakAllocation([&] { EXPECT_TRUE(ParseOutsideJson(text).is_discarded()); });
  EXPECT_EQ(refused, 0u);
  // The count sees what the library builds: a thousand levels cost at least a value each.
  const std::string nested = Arrays(1000);
  const size_t built = PeakAllocation([&] { EXPECT_FALSE(json::parse(nested).is_discarded()); });
  EXPECT_GT(built, 1000 * sizeof(json));
}

}  // namespace
}  // namespace platform
