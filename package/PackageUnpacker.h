#pragma once

#include <cstdint>
#include <string>

#include "package/GzHandle.h"
#include "platform/MessageId.h"
#include "platform/UniqueFd.h"

class StatusReporter;

// What Apply does with the decompressed intermediate file once the records
// are applied: a package downloaded in this pass has no further use for it.
enum class IntermediateFile { kKeep, kRemove };

// Applies resource packages to the current directory (the game directory).
// A package P.pgz is decompressed into the intermediate file P, the package
// is deleted, and P's records create directories and write files below the
// current directory; nothing is ever written outside it (see ContainedTree).
// Reports status lines and message boxes through the reporter, which must
// outlive the unpacker, and diagnostics through TraceHook. Worker thread
// only.
class PackageUnpacker {
 public:
  explicit PackageUnpacker(StatusReporter& reporter) : reporter_(reporter) {}
  PackageUnpacker(const PackageUnpacker&) = delete;
  PackageUnpacker& operator=(const PackageUnpacker&) = delete;

  // True when the package was applied completely. A name whose text after
  // its first '.' is not exactly "pgz" is not a package: true, nothing done.
  // False, with status kCannotApply and the name, when the package cannot be
  // decompressed (or its name holds a '/'); false when Unpack fails. An
  // existing intermediate file is deleted first; afterwards it is deleted
  // or kept as `intermediate` says, whatever the result.
  [[nodiscard]] bool Apply(const std::string& name, IntermediateFile intermediate);

  // Decompresses `name` (which must end in ".pgz" after at least one more
  // character) into the file named without that extension, then deletes
  // `name`. False when the name does not fit, when either file cannot be
  // opened (a box "open:read error" or "open:write error" naming it), or
  // when decompression or writing fails (the package is deleted all the
  // same, so a damaged copy is fetched again next time, and so is the
  // partial intermediate file).
  [[nodiscard]] bool Gunzip(const std::string& name);

  // Copies the decompressed bytes of `gzStream` into `file` and closes both.
  // False when reading, writing or closing either fails.
  [[nodiscard]] bool CopyStream(GzFilePtr gzStream, UniqueFd file);

  // Applies the records of the decompressed file `path`. True only when the
  // end record was reached. A damaged record stream (missing code, length,
  // name or size, an unknown code, content cut short, a name that is
  // absolute or climbs out with "..") shows the box "unpack error" with
  // `path` and fails; a file that cannot be created or written shows a box
  // with caption kWriteFailed and the file's name and fails; a file that
  // cannot be opened shows a box with caption kCannotOpenPackage and fails. Records
  // applied before a failure stay applied.
  [[nodiscard]] bool Unpack(const std::string& path);

 private:
  void SetStatus(MessageId messageId, const std::string& argument);
  void ShowBox(const std::string& caption, const std::string& text);

  StatusReporter& reporter_;
};
