#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "transport/NetworkClient.h"

// Reads the text an FTP server sends for LIST. Two styles are understood:
//   UNIX     "-rw-r--r--   1 owner group   1024 Jan 01 12:00 name"
//            (the group may be missing; "name -> target" for a link)
//   Windows  "01-02-21  10:15AM       1024 name" or "... <DIR>  name"
// Names keep inner spaces. Lines of neither style ("total 12", blank lines,
// a size that does not fit 64 bits, a NUL byte anywhere) are skipped. Pure functions over bytes
// from the server: they never fail on any input.
class FtpListingParser {
 public:
  // The entry of one line (without its line end), or nothing.
  static std::optional<FtpListEntry> ParseLine(std::string_view line);
  // Every entry of a listing, in the server's order; lines end in LF or CRLF.
  static std::vector<FtpListEntry> Parse(std::string_view text);
};
