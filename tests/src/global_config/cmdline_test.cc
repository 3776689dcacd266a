/*
 * Tests the cmdline parser with the installer's eleven required long options and with a few small
 * option sets built by hand. DeclareInstallerOptions gives each test the same declarations, and
 * WithProgram puts a program name in front of the arguments before they reach parse. The
 * ModeOption table runs one fresh parser per case and checks whether --mode counts as given, the
 * value get returns and an expected error text. The plain tests cover the case where no options
 * are given, undefined and stray arguments, the 64-bit unsigned bounds, string values, short
 * options, ambiguous short characters, an empty argv, exceptions thrown for caller misuse, and
 * help and usage text.
 */
#include "src/global_config/cmdline.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// The installer's own declarations: every option long-only, required, default zero.
void DeclareInstallerOptions(cmdline::parser& p) {
  // Declared as uint64_t so that UnsignedSixtyFourBitLimits can test the top of the unsigned
  // 64-bit range.
  p.add<uint64_t>("force-channel");
  for (const char* name : {"mode", "pullup-type", "show-install-tips", "disable-self-update",
                           "full-install", "auto-start-market", "client-type",
                           "create-desktop-link", "show-tray-icon"}) {
    p.add<int>(name);
  }
  p.add<std::string>("from-source");
}

// parse takes the first element as the program name (see EmptyCommandLineNeedsEveryOption), so
// without this the first option would be taken as the name.
Args WithProgram(Args rest) {
  rest.insert(rest.begin(), "MirolanInstaller.exe");
  return rest;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  for (const auto& s : list)
    if (s == item) return true;
  return false;
}

// `given` is the expected exist("mode") and `value` the expected get<int>("mode"); a rejected
// value leaves the declared default 0.
struct ModeCase {
  const char* label;
  Args args;
  bool given;
  int value;
  const char* error;  // expected among the errors, or nullptr
};

// How a case shows in the test's listing.
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.label; }

class ModeOption : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeOption, ParsesOrRejects) {
  const ModeCase& c = GetParam();
  cmdline::parser p;
  DeclareInstallerOptions(p);
  // The result of parse is not checked: the other ten required options are missing, so parse fails
  // in every case.
  p.parse(WithProgram(c.args));
  EXPECT_EQ(p.exist("mode"), c.given) << c.label;
  EXPECT_EQ(p.get<int>("mode"), c.value) << c.label;
  // Errors are only searched, never required to be empty, because each case also reports the
  // missing options.
  if (c.error) {
    EXPECT_TRUE(Contains(p.errors(), c.error)) << c.label;
  }
  // Short characters 0 never make the parser give up: the other options are still read.
  EXPECT_FALSE(Contains(p.errors(), std::string("short option '") + '\0' + "' is ambiguous"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModeOption,
    ::testing::Values(
        ModeCase{"equals", {"--mode=1"}, true, 1, nullptr},
        ModeCase{"next argument", {"--mode", "1"}, true, 1, nullptr},
        ModeCase{"negative", {"--mode=-3"}, true, -3, nullptr},
        ModeCase{"last wins", {"--mode=1", "--mode=2"}, true, 2, nullptr},
        ModeCase{"needs value", {"--mode"}, false, 0, "option needs value: --mode"},
        ModeCase{"trailing junk", {"--mode=1x"}, false, 0, "option value is invalid: --mode=1x"},
        ModeCase{"empty value", {"--mode="}, false, 0, "option value is invalid: --mode="},
        ModeCase{"letters", {"--mode=x"}, false, 0, "option value is invalid: --mode=x"},
        ModeCase{"trailing blank", {"--mode=1 "}, false, 0, "option value is invalid: --mode=1 "},
        ModeCase{"int overflow", {"--mode=4294967296"}, false, 0,
                 "option value is invalid: --mode=4294967296"},
        ModeCase{"bad value keeps earlier", {"--mode=2", "--mode=z"}, true, 2,
                 "option value is invalid: --mode=z"},
        ModeCase{"absent", {}, false, 0, "need option: --mode"}),
    // The label as the case's name: "next argument" gives NextArgument.
    [](const ::testing::TestParamInfo<ModeCase>& info) {
      // Test names must be letters and digits: spaces are dropped and the letter after each one is
      // upper-cased, so "int overflow" gives IntOverflow.
      std::string name;
      bool word_start = true;
      for (const char* at = info.param.label; *at; ++at) {
        if (*at == ' ') {
          word_start = true;
          continue;
        }
        name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(*at))) : *at;
        word_start = false;
      }
      return name;
    });

TEST(CmdlineParser, EmptyCommandLineNeedsEveryOption) {
  cmdline::parser p;
  DeclareInstallerOptions(p);
  EXPECT_FALSE(p.parse(WithProgram({})));
  // The eleven errors are one for force-channel, nine for the int options and one for from-source.
  EXPECT_EQ(p.errors().size(), 11u);
  // Reported in name order.
  EXPECT_EQ(p.errors().front(), "need option: --auto-start-market");
  // Of the eleven names, auto-start-market sorts first and show-tray-icon sorts last.
  EXPECT_EQ(p.errors().back(), "need option: --show-tray-icon");
  for (const char* name : {"mode", "force-channel", "from-source", "client-type"})
    EXPECT_FALSE(p.exist(name)) << name;
  EXPECT_EQ(p.program_name(), "MirolanInstaller.exe");
}

TEST(CmdlineParser, AllGivenParsesTrue) {
  cmdline::parser p;
  DeclareInstallerOptions(p);
  // from-source takes its value from the next argument, and that value holds a quote and a colon.
  Args args = {"--force-channel=7", "--from-source", "{\"a\":1}"};
  for (const char* name : {"mode", "pullup-type", "show-install-tips", "disable-self-update",
                           "full-install", "auto-start-market", "client-type",
                           "create-desktop-link", "show-tray-icon"}) {
    args.push_back(std::string("--") + name + "=1");
  }
  EXPECT_TRUE(p.parse(WithProgram(args)));
  EXPECT_TRUE(p.errors().empty());
  EXPECT_EQ(p.get<std::string>("from-source"), "{\"a\":1}");
  EXPECT_EQ(p.get<uint64_t>("force-channel"), 7u);
}

TEST(CmdlineParser, UndefinedOptionsAndOthers) {
  cmdline::parser p;
  DeclareInstallerOptions(p);
  // An undefined option does not stop the parse: --mode=2, which comes after several of them, is
  // still read.
  p.parse(WithProgram({"--nosuch=1", "--other", "/S", "plain", "-", "-m", "--mode=2"}));
  EXPECT_TRUE(Contains(p.errors(), "undefined option: --nosuch"));
  EXPECT_TRUE(Contains(p.errors(), "undefined option: --other"));
  EXPECT_TRUE(Contains(p.errors(), "undefined short option: -m"));
  EXPECT_EQ(p.rest(), (Args{"/S", "plain"}));
  EXPECT_EQ(p.get<int>("mode"), 2);
}

TEST(CmdlineParser, UnsignedSixtyFourBitLimits) {
  cmdline::parser p;
  DeclareInstallerOptions(p);
  // 18446744073709551615 is 2^64 − 1 and is accepted; the value one above it is rejected, so exist
  // stays false.
  p.parse(WithProgram({"--force-channel=18446744073709551615"}));
  ASSERT_TRUE(p.exist("force-channel"));
  EXPECT_EQ(p.get<uint64_t>("force-channel"), std::numeric_limits<uint64_t>::max());

  cmdline::parser q;
  DeclareInstallerOptions(q);
  q.parse(WithProgram({"--force-channel=18446744073709551616"}));
  EXPECT_FALSE(q.exist("force-channel"));
}

TEST(CmdlineParser, StringValueKeepsEqualsSignsAndSpaces) {
  cmdline::parser p;
  DeclareInstallerOptions(p);
  p.parse(WithProgram({"--from-source={\"k\":\"a=b c\"}"}));
  EXPECT_EQ(p.get<std::string>("from-source"), "{\"k\":\"a=b c\"}");
  cmdline::parser q;
  DeclareInstallerOptions(q);
  q.parse(WithProgram({"--from-source="}));
  EXPECT_TRUE(q.exist("from-source"));
  EXPECT_EQ(q.get<std::string>("from-source"), "");
}

TEST(CmdlineParser, ShortOptionsWhenDeclared) {
  cmdline::parser p;
  // The arguments after the name are the short character, the description, whether the option is
  // required (here not) and the default value.
  p.add<int>("mode", 'm', "", false, 5);
  p.add<std::string>("name", 'n', "", false);
  EXPECT_TRUE(p.parse(WithProgram({"-m", "3", "-n", "x"})));
  EXPECT_EQ(p.get<int>("mode"), 3);
  EXPECT_EQ(p.get<std::string>("name"), "x");
  // A value-taking short option in front of others is set without value.
  cmdline::parser q;
  q.add<int>("mode", 'm', "", false, 5);
  q.add<std::string>("name", 'n', "", false);
  // In "-mn" the value-taking 'm' is not last in the group, so it gets no value and keeps its
  // default 5, while 'n' takes "x" from the next argument.
  EXPECT_FALSE(q.parse(WithProgram({"-mn", "x"})));
  EXPECT_TRUE(Contains(q.errors(), "option needs value: --mode"));
  EXPECT_EQ(q.get<int>("mode"), 5);
  EXPECT_EQ(q.get<std::string>("name"), "x");
}

TEST(CmdlineParser, AmbiguousShortCharacterStopsAtOnce) {
  cmdline::parser p;
  // Two options share the short character 'a', so parse fails before it reads any argument, and
  // --alpha=1 is never applied.
  p.add<int>("alpha", 'a');
  p.add<int>("another", 'a');
  EXPECT_FALSE(p.parse(WithProgram({"--alpha=1"})));
  EXPECT_EQ(p.errors(), (Args{"short option 'a' is ambiguous"}));
  EXPECT_FALSE(p.exist("alpha"));
}

TEST(CmdlineParser, NoArgumentsAtAll) {
  cmdline::parser p;
  DeclareInstallerOptions(p);
  // An argc of 0 with a null argv gives this single error and no "need option" errors.
  EXPECT_FALSE(p.parse(0, nullptr));
  EXPECT_EQ(p.errors(), (Args{"argument number must be longer than 0"}));
}

TEST(CmdlineParser, CallerMisuseThrows) {
  cmdline::parser p;
  p.add<int>("mode");
  // FAIL() is reached only if the call before it did not throw.
  try {
    p.add<int>("mode");
    FAIL();
  } catch (const cmdline::cmdline_error& e) {
    EXPECT_STREQ(e.what(), "multiple definition: mode");
  }
  try {
    p.exist("nosuch");
    FAIL();
  } catch (const cmdline::cmdline_error& e) {
    EXPECT_STREQ(e.what(), "there is no flag: --nosuch");
  }
  try {
    p.get<std::string>("mode");
    FAIL();
  } catch (const cmdline::cmdline_error& e) {
    EXPECT_STREQ(e.what(), "type mismatch flag 'mode'");
  }
}

TEST(CmdlineParser, DescriptionsAndUsage) {
  // The arguments are the name, short character 0, the description, whether the option is
  // required, and the default.
  cmdline::parser::option_with_value_with_reader<int, cmdline::default_reader<int>> required(
      "mode", 0, "install mode", true, 0);
  EXPECT_EQ(required.help_text(), "install mode (int)");
  EXPECT_EQ(required.usage_text(), "--mode=int");
  cmdline::parser::option_with_value_with_reader<int, cmdline::default_reader<int>> optional(
      "mode", 0, "", false, 4);
  // With an empty description, help_text is just the type in parentheses, and the default is added
  // because the option is not required.
  EXPECT_EQ(optional.help_text(), " (int [=4])");
  cmdline::parser::option_with_value_with_reader<std::string,
                                                 cmdline::default_reader<std::string>>
      text("from-source", 0, "", true, "");
  EXPECT_EQ(text.usage_text(), "--from-source=string");
}

}  // namespace
