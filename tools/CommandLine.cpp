/*
 * Turns a command's argument words into operands, named option values and a help flag, checked
 * against that command's option specs. The first bad word stops parsing with a reason in *error,
 * which must then point to a string.
 */
#include "tools/CommandLine.h"

std::optional<CommandLine> CommandLine::parse(const std::vector<std::string>& args,
                                              const std::vector<OptionSpec>& options, std::string* error) {
  CommandLine result;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // A lone "-" is an operand, as is every word after "--", even "--help".
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      result.operands_.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    // Help is recorded but parsing goes on, so a later bad option still fails.
    if (word == "--help" || word == "-h") {
      result.help_ = true;
      continue;
    }
    if (word.rfind("--", 0) != 0) {
      *error = "unknown option '" + word + "'";
      return std::nullopt;
    }
    std::string name = word.substr(2);
    std::optional<std::string> inlineValue;
    // Split at the first '=': "--codepage=a=b" gives the value "a=b".
    if (size_t eq = name.find('='); eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& candidate : options) {
      if (name == candidate.name) spec = &candidate;
    }
    if (spec == nullptr) {
      *error = "unknown option '--" + name + "'";
      return std::nullopt;
    }
    // A repeat fails even when it carries the same value.
    if (result.values_.count(name) != 0) {
      *error = "option '--" + name + "' given twice";
      return std::nullopt;
    }
    std::string value;
    if (spec->takesValue) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < args.size()) {
        // The next word is taken whatever it is: "--codepage --json" sets codepage to "--json".
        value = args[++i];
      } else {
        *error = "option '--" + name + "' needs a value";
        return std::nullopt;
      }
    } else if (inlineValue) {
      *error = "option '--" + name + "' takes no value";
      return std::nullopt;
    }
    result.values_[name] = value;
  }
  return result;
}

std::optional<std::string> CommandLine::value(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}
