#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/StatusReporter.h"
#include "platform/TransferProgress.h"

// Records what the code under test tells the user as the status panel would
// show it: every status line (a transfer's pieces worded as the session words
// them) and every percentage, and the numbers of every transfer piece.
// Message texts and boxes are left to the test's own reporter.
class StatusRecorder : public StatusReporter {
 public:
  struct Piece {
    std::string name;
    uint64_t done = 0;
    uint64_t expected = 0;
    bool operator==(const Piece&) const = default;
  };

  void SetStatusText(const std::string& text) override { statuses.push_back(text); }
  void SetProgress(float percent) override { progress.push_back(percent); }
  void ReportTransfer(const TransferProgress& report) override {
    pieces.push_back(Piece{std::string(report.name), report.done, report.expected});
    SetStatusText(TransferStatusLine(report));
    SetProgress(report.Percent());
  }

  std::vector<std::string> statuses;
  std::vector<float> progress;
  std::vector<Piece> pieces;
};
