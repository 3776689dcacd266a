// The command-line reading the tools share: what is an option, an operand or a value.
#include "tools/options/tool_options.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

using tool_options::Option;

// The option table every case below is read against: a flag with a short spelling, a free text
// option, a number bounded to 0..4294967295 and a choice of two words. The expected error messages
// quote these bounds and choices word for word, so changing an entry here changes those strings
// too.
const std::vector<Option> kOptions = {
    Option::Flag({"--quiet", "-q"}),
    Option::Text({"--file"}),
    Option::Number({"--timeout"}, 0, 4294967295),
    Option::Choice({"--keep"}, {"all", "none"}),
};

// The given options as "name=value" words and the operands, or the complaint.
std::string Read(const std::vector<std::string>& args) {
  std::string error;
  // Parse signals failure with an empty result and fills error. Read then returns "error: " plus
  // the message, so success and failure are both compared as one string.
  const auto parsed = tool_options::Parse(args, kOptions, error);
  if (!parsed) return "error: " + error;
  std::string text;
  // Each option is written under its first spelling, so "-q" reads back as "--quiet". A flag's
  // empty value gives "--quiet=", and every word ends with a space, even the last. All options
  // come before all operands, so the order they had on the command line is lost:
  // {"a","--file","f","b","-q"} reads "--file=f --quiet= [a] [b] ".
  for (const auto& given : parsed->given) text += given.name + "=" + given.value + " ";
  for (const auto& operand : parsed->operands) text += "[" + operand + "] ";
  return text;
}

// The cases pin down where a value ends. The word after a text option is its value even when it
// starts with "--" and names nothing ("--weird"). It is not a value when it is one of the table's
// options ("--timeout", "-q") or "--". A number with a sign, a suffix or more than 4294967295 is
// refused and quoted back.
TEST(ToolOptionsTest, OptionsValuesAndOperands) {
  const struct {
    std::vector<std::string> args;
    std::string read;
  } cases[] = {
      {{"a", "--file", "f", "b", "-q"}, "--file=f --quiet= [a] [b] "},
      {{"--timeout=5", "--keep", "all"}, "--timeout=5 --keep=all "},
      {{"--file", "-"}, "--file=- "},                       // "-" is a value like any other
      {{"-", "x"}, "[-] [x] "},                            // and an operand
      {{"--", "--timeout", "-q"}, "[--timeout] [-q] "},     // after "--" all are operands
      {{"--file", "--weird"}, "--file=--weird "},           // no option of the tool's
      {{"--file="}, "--file= "},                            // an empty value, given so
      {{"--timeout"}, "error: option --timeout needs a value"},
      {{"--file", "--timeout", "5"}, "error: option --file needs a value"},
      {{"--file", "-q"}, "error: option --file needs a value"},
      {{"--file", "--"}, "error: option --file needs a value"},
      {{"--timeout", "99999999999999999999"},
       "error: option --timeout needs a whole number from 0 to 4294967295, not "
       "'99999999999999999999'"},
      {{"--timeout", "-5"}, "error: option --timeout needs a whole number from 0 to 4294967295, "
                            "not '-5'"},
      {{"--timeout", "5s"}, "error: option --timeout needs a whole number from 0 to 4294967295, "
                            "not '5s'"},
      {{"--timeout", "+5"}, "error: option --timeout needs a whole number from 0 to 4294967295, "
                            "not '+5'"},
      {{"--keep", "some"}, "error: option --keep needs one of all, none, not 'some'"},
      {{"--quiet=1"}, "error: option --quiet takes no value"},
      {{"--frob"}, "error: unknown option '--frob'"},
      {{"--frob=1"}, "error: unknown option '--frob'"},
      {{"-5"}, "error: unknown option '-5'"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& arg : c.args) line += arg + " ";
    // Tracing the joined command line makes a failing case show which arguments it came from.
    SCOPED_TRACE(line);
    EXPECT_EQ(Read(c.args), c.read);
  }
}

TEST(ToolOptionsTest, LaterOptionsOverrideAndRepeatsAreKept) {
  std::string error;
  // Repeats are all kept in order. Last gives the final "--timeout" with its parsed number, 2
  // rather than 1. All gives every "--file" value, whether written "--file a" or "--file=b". Has
  // is false for an option never given.
  const auto parsed =
      tool_options::Parse({"--file", "a", "--timeout", "1", "--file=b", "--timeout", "2"},
                          kOptions, error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->Last("--timeout")->number, 2);
  EXPECT_EQ(parsed->All("--file"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(parsed->Has("--quiet"));
}

TEST(ToolOptionsTest, UsageErrorNamesTheProgramAndItsHelp) {
  std::ostringstream err;
  // UsageError writes "program: message; see program --help" and a newline to the stream it is
  // given. It returns the code passed in, here 64, so a caller can return its result directly.
  EXPECT_EQ(tool_options::UsageError(err, "surge-get", "unknown option '-Z'", 64), 64);
  EXPECT_EQ(err.str(), "surge-get: unknown option '-Z'; see surge-get --help\n");
}

}  // namespace
