#pragma once

#include <cstdint>

// The string-table messages the patch pass shows, by the step that shows
// them. The session, the transport and the package unpacker name messages
// only through this list; the values are the table's ids.
enum class MessageId : uint32_t {
  kMerging = 10,            // status while the main archive is merged
  kConnecting = 16,         // status before the FTP connection
  kConnectCaption = 18,     // caption of the box when the connection fails
  kConnectFailed = 19,      // text of that box
  kDownloadsDone = 20,      // status after the last patch file was obtained
  kFinished = 21,           // final status of a finished pass
  kStartingDownload = 23,   // "%s": status at the start of every FTP download
  kCannotObtain = 24,       // "%s": a patch file is not listed or cannot be obtained
  kCannotApply = 25,        // "%s": a package cannot be decompressed or applied
  kDecompressing = 26,      // "%s": status before a package is decompressed
  kUnpacking = 27,          // "%s": status before a package is unpacked
  kCannotOpenPackage = 28,  // caption of the box when the decompressed package cannot be opened
  kMakingDirectory = 29,    // "%s": status for each directory record
  kWritingFile = 30,        // "%s": status for each file record
  kWriteFailed = 31,        // merge/compaction failure text; caption when an unpacked file cannot be written
  kCompactQuestion = 34,    // the Yes/No compaction question
};
