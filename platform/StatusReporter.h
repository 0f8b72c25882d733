#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/MessageId.h"
#include "platform/StatusText.h"
#include "platform/TransferProgress.h"

// How the transport and the package unpacker tell the user what they do. The
// patch session implements it: texts come from its message catalog, status
// lines and percentages go to the status panel, boxes to the front end.
// Called on the patch worker thread only.
class StatusReporter {
 public:
  virtual ~StatusReporter() = default;

  // The catalog text of message `id`; never null ("No MSG" when unknown). The
  // pointer stays valid for the life of the reporter.
  virtual const char* MessageText(MessageId id) = 0;

  // Replaces the status line (dropped while the status panel does not exist).
  virtual void SetStatusText(const std::string& text) = 0;

  // The status line of catalog message `id` with its "%s" filled by `name`
  // (StatusTextWithName). A reporter that tells its front end which message
  // a line is overrides it; by default it is a plain SetStatusText.
  virtual void SetStatusMessage(MessageId id, std::string_view name) {
    SetStatusText(StatusTextWithName(MessageText(id), name));
  }

  // Passes a percentage to the progress bar unchanged; 0.0 to 100.0 in
  // general, more when a transfer receives more bytes than it expected.
  virtual void SetProgress(float percent) = 0;

  // A transfer moved on. The reporter words the status line from the numbers
  // (TransferStatusLine) and sets the percentage (TransferProgress::Percent);
  // the caller formats nothing.
  virtual void ReportTransfer(const TransferProgress& progress) = 0;

  // A message box with an OK button and no owner window; returns when the
  // user has closed it.
  virtual void ShowMessageBox(const std::string& caption, const std::string& text) = 0;

  // Whether the file system holding `path` has room for `bytes` more (and a
  // margin); when it has not, the user has been told and the caller stops
  // without changing anything. The default asks nobody and says yes.
  virtual bool RoomFor(uint64_t bytes, const std::string& path) {
    (void)bytes;
    (void)path;
    return true;
  }
};
