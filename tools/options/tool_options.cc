/*
 * Reads a tool's argument words against its option table in one left-to-right pass. Words that do
 * not look like options become operands, and "--" turns the rest into operands. Each option is
 * found by any of its names and takes its value inline or from the next word. It is checked by
 * kind and stored under its first name. The first problem stops the pass with the complaint in
 * error.
 */
#include "tools/options/tool_options.h"

#include <charconv>

namespace tool_options {
namespace {

const Option* Find(const std::vector<Option>& options, std::string_view name) {
  for (const Option& option : options) {
    for (const std::string& known : option.names) {
      if (known == name) return &option;
    }
  }
  return nullptr;
}

// The word's option name: all of "--name=value" before "=", else the word.
std::string_view NameOf(std::string_view word) {
  // Only long options split at "=". "-t=5" is looked up whole, so it is unknown unless an option
  // has that very name.
  if (word.size() > 2 && word.substr(0, 2) == "--") {
    if (const size_t equals = word.find('='); equals != std::string_view::npos) {
      return word.substr(0, equals);
    }
  }
  return word;
}

// A lone "-" is one character and so stays an operand; "-5" counts as an option.
bool LooksLikeOption(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
  return text;
}

// Checks `value` against the option's kind; the complaint, or empty.
std::string CheckValue(const Option& option, const std::string& value, Given& given) {
  const std::string& name = option.names.front();
  if (option.kind == Option::Kind::kNumber) {
    int64_t number = 0;
    const char* end = value.data() + value.size();
    // from_chars takes digits with an optional leading minus, so "+5" and " 5" fail. "12x" leaves
    // stop at 'x', short of end, and is refused.
    const auto [stop, ec] = std::from_chars(value.data(), end, number);
    if (value.empty() || ec != std::errc() || stop != end || number < option.low ||
        number > option.high) {
      return "option " + name + " needs a whole number from " + std::to_string(option.low) +
             " to " + std::to_string(option.high) + ", not '" + value + "'";
    }
    given.number = number;
  } else if (option.kind == Option::Kind::kChoice) {
    bool known = false;
    // Choices are compared exactly, case included.
    for (const std::string& choice : option.choices) known = known || choice == value;
    if (!known) {
      return "option " + name + " needs one of " + Joined(option.choices) + ", not '" + value +
             "'";
    }
  }
  return "";
}

}  // namespace

Option Option::Flag(std::vector<std::string> names) {
  // Flag is the base every factory starts from, so kind stays kFlag unless a factory changes it.
  Option option;
  option.names = std::move(names);
  return option;
}

Option Option::Text(std::vector<std::string> names) {
  Option option = Flag(std::move(names));
  option.kind = Kind::kText;
  return option;
}

Option Option::Number(std::vector<std::string> names, int64_t low, int64_t high) {
  Option option = Flag(std::move(names));
  option.kind = Kind::kNumber;
  option.low = low;
  option.high = high;
  return option;
}

Option Option::Choice(std::vector<std::string> names, std::vector<std::string> choices) {
  Option option = Flag(std::move(names));
  option.kind = Kind::kChoice;
  option.choices = std::move(choices);
  return option;
}

const Given* Parsed::Last(std::string_view name) const {
  // The search runs from the end so the latest occurrence wins: "--x 1 --x 2" gives 2.
  for (auto it = given.rbegin(); it != given.rend(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

std::vector<std::string> Parsed::All(std::string_view name) const {
  std::vector<std::string> values;
  for (const Given& one : given) {
    if (one.name == name) values.push_back(one.value);
  }
  return values;
}

std::optional<Parsed> Parse(const std::vector<std::string>& args,
                            const std::vector<Option>& options, std::string& error) {
  Parsed parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") {
      // Everything after "--", even words that look like options, goes to the operands in order.
      parsed.operands.insert(parsed.operands.end(), args.begin() + i + 1, args.end());
      break;
    }
    if (!LooksLikeOption(word)) {
      parsed.operands.push_back(word);
      continue;
    }
    const std::string_view name = NameOf(word);
    const Option* option = Find(options, name);
    if (option == nullptr) {
      error = "unknown option '" + std::string(name) + "'";
      return std::nullopt;
    }
    Given given{option->names.front(), "", 0};
    // NameOf shortened the word only when it held "=". For "--out=f" the name "--out" has 5
    // characters against 7, so the value is "f", and "--out=" gives an empty value.
    const bool inline_value = name.size() < word.size();
    if (option->kind == Option::Kind::kFlag) {
      if (inline_value) {
        error = "option " + given.name + " takes no value";
        return std::nullopt;
      }
    } else if (inline_value) {
      given.value = word.substr(name.size() + 1);
    } else {
      // The next word, unless there is none or it names one of the tool's options.
      if (i + 1 == args.size() || args[i + 1] == "--" ||
          Find(options, NameOf(args[i + 1])) != nullptr) {
        error = "option " + given.name + " needs a value";
        return std::nullopt;
      }
      given.value = args[++i];
    }
    if (option->kind != Option::Kind::kFlag) {
      // Text values pass unchecked. CheckValue sets given.number for kNumber before the option is
      // stored.
      error = CheckValue(*option, given.value, given);
      if (!error.empty()) return std::nullopt;
    }
    parsed.given.push_back(std::move(given));
  }
  return parsed;
}

int UsageError(std::ostream& err, std::string_view program, std::string_view message,
               int exit_code) {
  err << program << ": " << message << "; see " << program << " --help\n";
  return exit_code;
}

}  // namespace tool_options
