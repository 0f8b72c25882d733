#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/MessageId.h"
#include "platform/TransferProgress.h"

class SessionLink;

// The status panel's text and percentage, shared between the patch worker
// (which sets them) and the user-interface thread (which paints them). The
// text sits behind a mutex held only for a string copy, the percentage is an
// atomic, so a paint never waits on network or disk work. A paint may see a
// new text with an old percentage.
class StatusPanelState {
 public:
  StatusPanelState() = default;
  StatusPanelState(const StatusPanelState&) = delete;
  StatusPanelState& operator=(const StatusPanelState&) = delete;

  // The front end to notify. Set before the worker starts; may be null (then
  // every update is dropped).
  void SetLink(SessionLink* link) { link_ = link; }

  // Worker thread. Store the value, then tell the front end to repaint; both
  // are dropped while the front end says the panel's window does not exist.
  void SetText(const std::string& text);
  // The same for a text worded from catalog message `id` and `args`.
  void SetMessageText(const std::string& text, MessageId id, const std::vector<std::string>& args);
  // The same for the status line of a transfer piece: the front end is told
  // the transfer's numbers along with the line.
  void SetTransferText(const TransferProgress& progress, const std::string& line);
  // Keeps the integer part (truncated toward zero); values beyond the range of
  // int are clamped, NaN counts as 0.
  void SetProgress(float percent);

  // Any thread (the painter).
  std::string Text() const;
  int Progress() const { return progress_.load(std::memory_order_relaxed); }

 private:
  bool PanelExists() const;
  void Store(const std::string& text);

  SessionLink* link_ = nullptr;
  mutable std::mutex textMutex_;
  std::string text_;
  std::atomic<int> progress_{0};
};
