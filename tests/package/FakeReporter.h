#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/StatusRecorder.h"

// Records what the unpacker tells the user. Catalog texts are "M<id> %s", so
// a status line shows both the message and its argument.
class FakeReporter : public StatusRecorder {
 public:
  const char* MessageText(MessageId id) override {
    const auto number = static_cast<uint32_t>(id);
    auto [it, inserted] = texts_.try_emplace(number, "M" + std::to_string(number) + " %s");
    return it->second.c_str();
  }
  void ShowMessageBox(const std::string& caption, const std::string& text) override {
    boxes.emplace_back(caption, text);
  }

  std::vector<std::pair<std::string, std::string>> boxes;

 private:
  std::map<uint32_t, std::string> texts_;
};
