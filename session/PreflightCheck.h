#pragma once

#include <string>

class FileIo;

// What the pass makes sure of before its first download, so that a main
// archive the merge could never update stops the pass at once instead of
// after everything has been fetched: the game directory `gameDir` accepts
// new files, and the main archive at `archivePath` exists, is an archive,
// may be written and is not held by another process. `io` is the file seam
// the merge will use (null: the operating system's).
//
// Returns an empty string when all holds, else the reason as "FILE: WHY"
// ("ddata.dpk: held by another process").
std::string CheckBeforeDownloads(const std::string& gameDir, const std::string& archivePath, FileIo* io);

// Removes `path`, a file that only a process updating the archive at
// `archivePath` writes (the compacted copy), when no other process holds the
// archive: the removal happens under the archive's exclusive lock, so a copy
// another pass is still writing is never taken from under it. True when the
// file was removed; false when it was not there, the archive is held or
// cannot be opened (the file then stays for a later pass).
bool RemoveWhileArchiveFree(const std::string& archivePath, const std::string& path, FileIo* io);
