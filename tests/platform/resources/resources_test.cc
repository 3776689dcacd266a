/*
 * Checks resource lookup in the running test binary against fixture files read from disk. A handle
 * from FindResourceW goes through SizeofResource, LoadResource and LockResource to reach the
 * bytes, while ResourceBytes returns them as one span. Names and types may be given as numbers, as
 * text compared without ASCII case, or as "#n" text standing for the id n. Every failed or null
 * lookup gives a null handle, a size of zero or an empty span.
 */
#include "platform/resources/resources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using platform::GetModuleHandleW;
using platform::ResourceBytes;
using platform::ResourceName;

// Reads the whole fixture in binary mode; if the file cannot be opened the stream yields nothing
// and the result is empty, which the callers assert against so an empty expectation cannot pass by
// accident.
std::string ReadFixture(const char* name) {
  std::ifstream in(std::string(MIROLAN_RESOURCE_FIXTURES) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies the bytes into a string so that EXPECT_EQ compares and prints them as text; an empty span
// gives an empty string.
std::string AsText(std::span<const uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(Resources, FoundByTypeAndIdWithTheEmbeddedBytes) {
  platform::HMODULE module = GetModuleHandleW(nullptr);
  ASSERT_NE(module, nullptr);
  platform::HRSRC res = platform::FindResourceW(module, 1, L"TESTDATA");
  ASSERT_NE(res, nullptr);
  const std::string expected = ReadFixture("hello.txt");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(platform::SizeofResource(module, res), expected.size());
  // LockResource of a null LoadResource result is also null, so the single check below covers both
  // calls.
  const void* data = platform::LockResource(platform::LoadResource(module, res));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(data), expected.size()), expected);
}

TEST(Resources, NamesAndTypesInEveryFormFindTheSameResource) {
  platform::HMODULE module = GetModuleHandleW(nullptr);
  const std::string named = ReadFixture("named.bin");
  struct Case { ResourceName name, type; };
  const Case cases[] = {
      {L"NAMED_BLOB", 10},
      {L"named_blob", 10},     // names compare without ASCII case
      {L"NAMED_BLOB", L"#10"},  // "#10" is the id 10
  };
  for (const auto& c : cases) EXPECT_EQ(AsText(ResourceBytes(module, c.name, c.type)), named);
  // Both forms at once: the id written as "#1" and the type in lower case still reach the resource
  // stored as 1 of type TESTDATA.
  EXPECT_EQ(AsText(ResourceBytes(module, L"#1", L"testdata")), ReadFixture("hello.txt"));
  EXPECT_FALSE(ResourceBytes(module, 103, L"CUSTOM").empty());
}

TEST(Resources, MissingOrNullLookupsFindNothing) {
  platform::HMODULE module = GetModuleHandleW(nullptr);
  struct Case { ResourceName name, type; const char* why; };
  const Case cases[] = {
      {2, L"TESTDATA", "unknown id"},
      {1, L"TESTDAT", "unknown type"},
      {1, 10, "id type where the type is a name"},
      {L"1", L"TESTDATA", "a text \"1\" is a name, not the id 1"},
      {10, L"NAMED_BLOB", "name and type swapped"},
      {ResourceName(), L"TESTDATA", "null name"},
      {1, ResourceName(), "null type"},
      {0, L"TESTDATA", "id 0 is null"},
      {static_cast<const wchar_t*>(nullptr), L"TESTDATA", "null text"},
      {L"#70000", L"TESTDATA", "id beyond 16 bits"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::FindResourceW(module, c.name, c.type), nullptr) << c.why;
    EXPECT_TRUE(ResourceBytes(module, c.name, c.type).empty()) << c.why;
  }
  EXPECT_EQ(platform::FindResourceW(nullptr, 1, L"TESTDATA"), nullptr);
  EXPECT_EQ(platform::SizeofResource(module, nullptr), 0u);
  EXPECT_EQ(platform::LoadResource(module, nullptr), nullptr);
  EXPECT_EQ(platform::LockResource(nullptr), nullptr);
}

TEST(Resources, EmptyFileIsAResourceOfSizeZero) {
  platform::HMODULE module = GetModuleHandleW(nullptr);
  platform::HRSRC res = platform::FindResourceW(module, 5, L"EMPTY");
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(platform::SizeofResource(module, res), 0u);
}

TEST(Resources, ModuleHandleByOwnFileNameOnly) {
  char buffer[4096];
  // readlink does not end the text with a null, so one byte of the buffer is kept free for it.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  ASSERT_GT(n, 0);
  buffer[n] = '\0';
  std::string name = std::filesystem::path(buffer).filename().string();
  std::wstring wide(name.begin(), name.end());
  EXPECT_EQ(GetModuleHandleW(wide.c_str()), GetModuleHandleW(nullptr));
  for (auto& c : wide) c = wchar_t(std::towupper(c));
  EXPECT_EQ(GetModuleHandleW(wide.c_str()), GetModuleHandleW(nullptr));
  EXPECT_EQ(GetModuleHandleW(L"kernel32.dll"), nullptr);
}

}  // namespace
