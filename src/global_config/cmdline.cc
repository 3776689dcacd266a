/*
 * Parses an argument vector against the options declared in option_map_, and collects each problem
 * as a text in errors_ rather than throwing. The vector overload builds a pointer array and
 * forwards to the argc/argv overload. That overload builds a table from short characters to long
 * names, then reads each argument as a long option, a cluster of short options or a plain word.
 * Last, it reports every required option that was not given. Both set_option overloads find the
 * option object, hand it the value and record any refusal.
 */
#include "src/global_config/cmdline.h"

#include <cxxabi.h>

#include <cstdlib>

namespace cmdline {
namespace detail {

// __cxa_demangle returns a malloc'd buffer, or null on failure, so std::free releases it in both
// cases, and the mangled name is the fallback.
std::string DemangledName(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string result = (status == 0 && name) ? name : type.name();
  std::free(name);
  return result;
}

}  // namespace detail

bool parser::parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  // The pointers stay valid because args is not touched during the call; argv[0] of the vector is
  // taken as the program.
  return parse(static_cast<int>(argv.size()), argv.data());
}

bool parser::parse(int argc, const char* const argv[]) {
  errors_.clear();
  others_.clear();

  if (argc < 1) {
    errors_.push_back("argument number must be longer than 0");
    return false;
  }
  // Only the first parse fills the program name; later parses keep it.
  if (program_name_.empty()) program_name_ = argv[0];

  // Options declared without a short character (0) have none: they must not enter the table,
  // or every option-only declaration would make the zero character "ambiguous" and reject
  // every command line.
  std::map<char, std::string> lookup;
  for (const auto& [name, option] : option_map_) {
    // An option declared under the empty name takes no part in short-option lookup.
    if (name.empty()) continue;
    const char c = option->short_char();
    if (c == 0) continue;
    if (lookup.count(c)) {
      errors_.push_back(std::string("short option '") + c + "' is ambiguous");
      return false;
    }
    lookup[c] = name;
  }

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) == 0) {
      // The split is at the first '=' after the dashes, so "--a=b=c" gives the name "a" and the
      // value "b=c".
      const size_t eq = arg.find('=', 2);
      if (eq != std::string::npos) {
        set_option(arg.substr(2, eq - 2), arg.substr(eq + 1));
        continue;
      }
      const std::string name = arg.substr(2);
      auto it = option_map_.find(name);
      if (it == option_map_.end()) {
        errors_.push_back("undefined option: --" + name);
        continue;
      }
      if (it->second->has_argument()) {
        if (i + 1 >= argc) {
          errors_.push_back("option needs value: --" + name);
          continue;
        }
        ++i;
        set_option(name, argv[i]);
      } else {
        set_option(name);
      }
      continue;
    }

    // A lone "-" is not a cluster: it falls through and is dropped further down.
    if (arg.size() >= 2 && arg[0] == '-') {
      for (size_t j = 1; j < arg.size(); ++j) {
        const char c = arg[j];
        auto it = lookup.find(c);
        if (it == lookup.end()) {
          errors_.push_back(std::string("undefined short option: -") + c);
          continue;
        }
        const std::string& name = it->second;
        const bool last = j + 1 == arg.size();
        // In "-ab v", only b may take "v". An earlier letter that needs a value, or a last one
        // with no argument after it, goes to set_option(name) and is recorded as needing a value.
        if (last && option_map_.at(name)->has_argument() && i + 1 < argc) {
          ++i;
          set_option(name, argv[i]);
        } else {
          set_option(name);
        }
      }
      continue;
    }

    if (arg == "-") continue;
    others_.push_back(arg);
  }

  // This check runs after every argument is read, so a missing required option is reported
  // alongside any other errors.
  for (const auto& [name, option] : option_map_) {
    if (!option->is_satisfied()) errors_.push_back("need option: --" + name);
  }
  return errors_.empty();
}

bool parser::exist(const std::string& name) const {
  auto it = option_map_.find(name);
  if (it == option_map_.end()) throw cmdline_error("there is no flag: --" + name);
  return it->second->was_given();
}

void parser::set_option(const std::string& name) {
  auto it = option_map_.find(name);
  if (it == option_map_.end()) {
    errors_.push_back("undefined option: --" + name);
    return;
  }
  // A false return from assign_flag means the option takes a value, and every option_with_value
  // returns false here.
  if (!it->second->assign_flag()) errors_.push_back("option needs value: --" + name);
}

void parser::set_option(const std::string& name, const std::string& value) {
  auto it = option_map_.find(name);
  if (it == option_map_.end()) {
    errors_.push_back("undefined option: --" + name);
    return;
  }
  if (!it->second->assign(value)) {
    errors_.push_back("option value is invalid: --" + name + "=" + value);
  }
}

}  // namespace cmdline
