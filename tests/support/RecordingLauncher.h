#pragma once

#include <string>
#include <vector>

#include "platform/ProcessLauncher.h"

// A launcher that records every command line it is asked to start and
// answers as told: started, or not (as if the game were missing).
class RecordingLauncher : public ProcessLauncher {
 public:
  explicit RecordingLauncher(std::vector<std::string>& launched, bool starts = true)
      : launched_(launched), starts_(starts) {}
  bool Launch(const std::string& commandLine) override {
    launched_.push_back(commandLine);
    return starts_;
  }

 private:
  std::vector<std::string>& launched_;
  bool starts_;
};
