#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// One option a command accepts: "--json" is a flag, "--version V" takes a
// value (also written "--version=V").
struct OptionSpec {
  const char* name;  // without the leading dashes
  bool takesValue;
};

// The arguments of one command after option parsing. "--" ends the options,
// so an operand that starts with "--" can still be given.
class CommandLine {
 public:
  // Splits `args` (the words after the command name) into operands and
  // options. Fails with a one-line reason in `*error` for an unknown option,
  // a missing value or a repeated option; `*error` is left alone on success.
  // "--help" and "-h" are accepted by every command and set helpRequested().
  static std::optional<CommandLine> parse(const std::vector<std::string>& args, const std::vector<OptionSpec>& options,
                                          std::string* error);

  const std::vector<std::string>& operands() const { return operands_; }
  bool helpRequested() const { return help_; }
  bool has(const std::string& name) const { return values_.count(name) != 0; }
  // The value of an option, or nullopt when it was not given (a flag that was
  // given has an empty value).
  std::optional<std::string> value(const std::string& name) const;

 private:
  std::vector<std::string> operands_;
  std::map<std::string, std::string> values_;
  bool help_ = false;
};
