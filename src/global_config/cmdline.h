// A small typed command-line option parser.
//
// Options are declared by name and value type, the argument vector is parsed once, and callers
// then ask whether an option was given (`exist`) and read its typed value (`get`). Problems in
// the command line never throw: they are collected as texts (`errors`) and make `parse` return
// false, while every option that could be set keeps its value. Misuse by the caller (declaring a
// name twice, asking for an undeclared option or with the wrong type) throws `cmdline_error`.
//
// Values are written "--name=value" or "--name value"; short options ("-x") exist for
// completeness. An option whose value is rejected counts as not given.
//
// Not thread-safe: one thread declares, parses and reads (the installer does all of it during
// static initialisation).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace cmdline {

class cmdline_error : public std::exception {
 public:
  explicit cmdline_error(std::string message) : message_(std::move(message)) {}
  ~cmdline_error() override = default;
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

namespace detail {

// The platform's (demangled) name of a type, "string" for std::string.
std::string DemangledName(const std::type_info& type);

template <typename T>
std::string TypeName() {
  return DemangledName(typeid(T));
}
template <>
inline std::string TypeName<std::string>() {
  return "string";
}

template <typename T>
std::string DefaultText(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace detail

// Converts an option's text to its value; throws a standard exception when the text is not a
// whole value of the type.
template <typename T>
struct default_reader {
  T operator()(const std::string& text) const {
    std::istringstream in(text);
    T value;
    // The whole text must be consumed: "1x" and "1 " are not numbers.
    if (!(in >> value) || !in.eof()) throw std::bad_cast();
    return value;
  }
};

template <>
struct default_reader<std::string> {
  std::string operator()(const std::string& text) const { return text; }
};

class parser {
 public:
  class option_base {
   public:
    virtual ~option_base() = default;
    virtual bool has_argument() const = 0;
    virtual bool assign(const std::string& text) = 0;
    virtual bool assign_flag() = 0;
    virtual bool was_given() const = 0;
    virtual bool is_satisfied() const = 0;
    virtual bool is_required() const = 0;
    virtual const std::string& long_name() const = 0;
    virtual char short_char() const = 0;
    virtual const std::string& help_text() const = 0;
    virtual std::string usage_text() const = 0;
  };

  template <typename T>
  class option_with_value : public option_base {
   public:
    option_with_value(std::string name, char short_name, std::string description, bool required,
                      T default_value)
        : name_(std::move(name)),
          short_name_(short_name),
          required_(required),
          description_(BuildDescription(std::move(description), required, default_value)),
          default_value_(default_value),
          value_(default_value) {}

    bool has_argument() const override { return true; }
    bool assign(const std::string& text) override {
      try {
        value_ = convert(text);
      } catch (const std::exception&) {
        return false;
      }
      given_ = true;
      return true;
    }
    bool assign_flag() override { return false; }
    bool was_given() const override { return given_; }
    bool is_satisfied() const override { return !required_ || given_; }
    bool is_required() const override { return required_; }
    const std::string& long_name() const override { return name_; }
    char short_char() const override { return short_name_; }
    const std::string& help_text() const override { return description_; }
    std::string usage_text() const override {
      return "--" + name_ + "=" + detail::TypeName<T>();
    }

    T& value() { return value_; }
    const T& value() const { return value_; }

   protected:
    virtual T convert(const std::string& text) = 0;

   private:
    static std::string BuildDescription(std::string description, bool required,
                                        const T& default_value) {
      if (required) return description + " (" + detail::TypeName<T>() + ")";
      return description + " (" + detail::TypeName<T>() + " [=" +
             detail::DefaultText(default_value) + "])";
    }

    std::string name_;
    char short_name_;
    bool required_;
    std::string description_;
    bool given_ = false;
    T default_value_;
    T value_;
  };

  template <typename T, typename Reader>
  class option_with_value_with_reader : public option_with_value<T> {
   public:
    option_with_value_with_reader(std::string name, char short_name, std::string description,
                                  bool required, T default_value)
        : option_with_value<T>(std::move(name), short_name, std::move(description), required,
                               std::move(default_value)) {}

   protected:
    T convert(const std::string& text) override { return Reader()(text); }
  };

  parser() = default;
  parser(const parser&) = delete;
  parser& operator=(const parser&) = delete;

  // Declares an option. Throws cmdline_error("multiple definition: " + name) for a name
  // declared before.
  template <typename T>
  void add(const std::string& name, char short_name = 0, const std::string& description = "",
           bool required = true, const T& default_value = T()) {
    if (option_map_.count(name)) throw cmdline_error("multiple definition: " + name);
    auto option = std::make_unique<option_with_value_with_reader<T, default_reader<T>>>(
        name, short_name, description, required, default_value);
    ordered_.push_back(option.get());
    option_map_.emplace(name, std::move(option));
  }

  // Parses narrow, zero-terminated arguments; argv[0] is the program. True when no error was
  // collected.
  bool parse(int argc, const char* const argv[]);
  bool parse(const std::vector<std::string>& args);

  // Whether the option was given with an accepted value. Throws for an undeclared name.
  bool exist(const std::string& name) const;

  // The option's current value (its default when not given). Throws for an undeclared name
  // or another value type.
  template <typename T>
  const T& get(const std::string& name) const {
    auto it = option_map_.find(name);
    if (it == option_map_.end()) throw cmdline_error("there is no flag: --" + name);
    auto* option = dynamic_cast<const option_with_value<T>*>(it->second.get());
    if (!option) throw cmdline_error("type mismatch flag '" + name + "'");
    return option->value();
  }

  const std::vector<std::string>& errors() const { return errors_; }
  const std::vector<std::string>& rest() const { return others_; }
  const std::string& program_name() const { return program_name_; }

 private:
  void set_option(const std::string& name);
  void set_option(const std::string& name, const std::string& value);

  std::map<std::string, std::unique_ptr<option_base>> option_map_;
  std::vector<option_base*> ordered_;  // declaration order, not owning
  std::string footer_;
  std::string program_name_;
  std::vector<std::string> others_;
  std::vector<std::string> errors_;
};

}  // namespace cmdline
