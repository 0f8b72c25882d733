/*
 * Keeps the status panel's text and percentage for the painter and passes each update on to the
 * front end's link. Every update is dropped while there is no link or the link reports no panel.
 */
#include "session/StatusPanelState.h"

#include <climits>
#include <cmath>

#include "session/SessionLink.h"

bool StatusPanelState::PanelExists() const { return link_ != nullptr && link_->StatusPanelExists(); }

void StatusPanelState::Store(const std::string& text) {
  std::lock_guard<std::mutex> lock(textMutex_);
  text_ = text;
}

void StatusPanelState::SetText(const std::string& text) {
  if (!PanelExists()) return;
  // The text is stored before the link is told, so a repaint triggered by StatusChanged reads the
  // new text through Text().
  Store(text);
  link_->StatusTextSet(text);
  link_->StatusChanged();
}

void StatusPanelState::SetMessageText(const std::string& text, MessageId id, const std::vector<std::string>& args) {
  if (!PanelExists()) return;
  Store(text);
  link_->StatusMessageSet(text, id, args);
  link_->StatusChanged();
}

void StatusPanelState::SetTransferText(const TransferProgress& progress, const std::string& line) {
  if (!PanelExists()) return;
  Store(line);
  link_->TransferProgressSet(progress, line);
  link_->StatusChanged();
}

void StatusPanelState::SetProgress(float percent) {
  if (!PanelExists()) return;
  int value = 0;
  // NaN is tested first because every comparison with NaN is false. The bounds are compared as
  // floats: INT_MAX rounds up to 2^31 as a float, so >= catches every value the cast could not
  // hold. For example, 42.9 becomes 42 and -0.5 becomes 0.
  if (std::isnan(percent)) {
    value = 0;
  } else if (percent >= static_cast<float>(INT_MAX)) {
    value = INT_MAX;
  } else if (percent <= static_cast<float>(INT_MIN)) {
    value = INT_MIN;
  } else {
    value = static_cast<int>(percent);  // truncates toward zero
  }
  // Relaxed order suffices because readers use only this value; no other data is published through
  // it.
  progress_.store(value, std::memory_order_relaxed);
  link_->ProgressSet(value);
  link_->StatusChanged();
}

std::string StatusPanelState::Text() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return text_;
}
