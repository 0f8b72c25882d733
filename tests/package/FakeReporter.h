#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/StatusReporter.h"

// Records what the unpacker tells the user. Catalog texts are "M<id> %s", so
// a status line shows both the message and its argument.
class FakeReporter : public StatusReporter {
 public:
  const char* MessageText(uint32_t id) override {
    auto [it, inserted] = texts_.try_emplace(id, "M" + std::to_string(id) + " %s");
    return it->second.c_str();
  }
  void SetStatusText(const std::string& text) override { statuses.push_back(text); }
  void SetProgress(float percent) override { progress.push_back(percent); }
  void ShowMessageBox(const std::string& caption, const std::string& text) override {
    boxes.emplace_back(caption, text);
  }

  std::vector<std::string> statuses;
  std::vector<float> progress;
  std::vector<std::pair<std::string, std::string>> boxes;

 private:
  std::map<uint32_t, std::string> texts_;
};
