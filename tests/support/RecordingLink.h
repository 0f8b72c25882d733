/*
 * Stands in for the front end in tests. Each call the session makes becomes a text line in events,
 * or an entry in warnings, stops, boxReasons, stopShown or transfers, so a test can compare what
 * the user would have seen. Questions get the fixed answer in answerYes. StatusPanelExists reports
 * panelExists, and StatusChanged runs onChanged when a test has set one.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "session/SessionLink.h"

// A front end that records what the session sends, in the headless client's
// line format, and answers Yes/No boxes with a scripted answer.
class RecordingLink : public SessionLink {
 public:
  void EnableStart() override { events.push_back("start: enabled"); }
  void NavigateNotice(const std::string& url) override { events.push_back("notice: " + url); }
  BoxAnswer ShowMessageBox(const std::string& caption, const std::string& text, BoxButtons buttons) override {
    // Only Ok boxes become "box:" lines. Any other button set counts as a question and is answered
    // Yes or No from answerYes.
    if (buttons == BoxButtons::Ok) {
      events.push_back("box: " + caption + " | " + text);
      return BoxAnswer::Ok;
    }
    events.push_back("question: " + caption + " | " + text);
    return answerYes ? BoxAnswer::Yes : BoxAnswer::No;
  }
  // Recorded in events like an Ok box, with the stop reason kept separately in boxReasons.
  void ShowStopBox(const std::string& caption, const std::string& text, const std::string& reason) override {
    events.push_back("box: " + caption + " | " + text);
    boxReasons.push_back(reason);
  }
  void PassStopped(const std::string& reason, StopShown shown) override {
    stops.push_back(reason);
    // stopShown gets one entry per stop, so it stays parallel to stops.
    stopShown.push_back(shown);
  }
  bool StatusPanelExists() const override { return panelExists; }
  void StatusChanged() override {
    if (onChanged) onChanged();
  }
  void Warning(const std::string& text) override { warnings.push_back(text); }
  void StatusTextSet(const std::string& text) override { events.push_back("status: " + text); }
  void ProgressSet(int percent) override { events.push_back("progress: " + std::to_string(percent)); }
  void TransferProgressSet(const TransferProgress& progress, const std::string& line) override {
    transfers.push_back(Transfer{std::string(progress.name), progress.done, progress.expected, line});
    // The line also goes through StatusTextSet, so a transfer appears in events as a "status:"
    // line as well as in transfers.
    StatusTextSet(line);
  }

  struct Transfer {
    std::string name;
    uint64_t done = 0;
    uint64_t expected = 0;
    std::string line;
  };

  // The events that start with `prefix`.
  std::vector<std::string> Only(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& event : events) {
      // rfind starting at position 0 can only match at the start, so this is a prefix test; an
      // empty prefix matches every event.
      if (event.rfind(prefix, 0) == 0) out.push_back(event);
    }
    return out;
  }
  bool Has(const std::string& event) const {
    for (const std::string& e : events) {
      // Only an event equal to the whole text counts, not one that merely starts with it.
      if (e == event) return true;
    }
    return false;
  }

  bool panelExists = true;
  bool answerYes = false;
  std::function<void()> onChanged;
  std::vector<std::string> seen;
  std::vector<std::string> events;
  std::vector<std::string> warnings;
  std::vector<std::string> boxReasons;  // of the boxes a pass stopped with, in order
  std::vector<std::string> stops;       // why the pass stopped (at most one)
  std::vector<StopShown> stopShown;
  std::vector<Transfer> transfers;
};
