#pragma once

#include <cstdint>

// The string-table messages the patch pass and the window show, by the step
// that shows them. The session, the transport, the package unpacker and the
// window name messages only through this list; the values are the table's
// ids.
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
  kDiskSpaceShort = 32,     // text of the box when the disk has no room for a merge, compaction or unpack
  kDiskSpaceAdvice = 33,    // shown beside it: how much room to make
  kCompactQuestion = 34,    // the Yes/No compaction question
  kResuming = 35,           // "%s": a broken transfer is taken up again where it stopped
  kWaitingForServer = 36,   // "%s": a transfer has received nothing for a while
  // The signed patch manifest; each "%s" takes the file the check is about.
  kManifestNotFetched = 40,    // the manifest or its signature cannot be fetched
  kManifestBadSignature = 41,  // the signature does not verify
  kManifestOtherKey = 42,      // signed with a key this client does not trust
  kManifestListMismatch = 43,  // the fetched patch list differs from the manifest
  kManifestRollback = 44,      // a lower serial than the last one accepted
  kManifestMissingFile = 45,   // a patch file the manifest does not name
  kManifestFileMismatch = 46,  // a patch file whose size or SHA-256 differs
  kManifestMalformed = 47,     // a signed manifest that does not parse
  kManifestSerialFile = 48,    // the accepted serial cannot be read or recorded
  kManifestCaption = 49,       // caption of the boxes of all of these
  // The window.
  kNoticeCaption = 50,  // above the notice page's address where no browser control can be made
};
