/*
 * Turns the text of an FTP LIST reply into name and size entries. Parse cuts the text at each LF
 * and hands every line to ParseLine, which strips the line end, drops lines holding a NUL, and
 * sends lines starting with a digit to the Windows reader and all others to the UNIX reader. Both
 * readers walk the line with NextToken and return nothing at the first token that does not fit
 * their style, so unrecognised lines simply drop out.
 */
#include "transport/FtpListingParser.h"

#include <array>
#include <cstdint>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// Splits off the next whitespace-separated token; `rest` starts right after it.
std::string_view NextToken(std::string_view& rest) {
  size_t start = 0;
  while (start < rest.size() && IsSpace(rest[start])) ++start;
  size_t end = start;
  while (end < rest.size() && !IsSpace(rest[end])) ++end;
  std::string_view token = rest.substr(start, end - start);
  // Rest starts at the whitespace after the token, not after all of it, so NameAfter can tell the
  // name's own leading spaces from the separator.
  rest.remove_prefix(end);
  return token;
}

std::optional<uint64_t> ParseSize(std::string_view text) {
  // UINT64_MAX has 20 digits, so a longer text cannot fit; a 20-digit text is still checked digit
  // by digit below, e.g. 18446744073709551616 fails on its last digit.
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool IsMonth(std::string_view token) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (std::string_view month : kMonths) {
    // The first letter is folded on both sides, while the table's second and third letters are
    // already lower case; so "Jan", "JAN" and "jan" all match.
    if (token.size() == 3 && (token[0] | 0x20) == (month[0] | 0x20) && (token[1] | 0x20) == month[1] &&
        (token[2] | 0x20) == month[2]) {
      return true;
    }
  }
  return false;
}

// "12:00" or "2021".
bool IsTimeOrYear(std::string_view token) {
  if (token.size() == 4) return IsDigit(token[0]) && IsDigit(token[1]) && IsDigit(token[2]) && IsDigit(token[3]);
  size_t colon = token.find(':');
  // Digits must stand on both sides of the colon: "9:05" passes, ":05" and "12:" fail.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= token.size()) return false;
  for (size_t i = 0; i < token.size(); ++i) {
    if (i != colon && !IsDigit(token[i])) return false;
  }
  return true;
}

// The name runs from after the single separator to the end of the line.
std::string_view NameAfter(std::string_view rest) {
  if (!rest.empty() && IsSpace(rest[0])) rest.remove_prefix(1);
  return rest;
}

std::optional<FtpListEntry> ParseUnix(std::string_view line) {
  std::string_view rest = line;
  std::string_view perms = NextToken(rest);
  if (perms.size() < 10 || std::string_view("-dlbcps").find(perms[0]) == std::string_view::npos) {
    return std::nullopt;
  }
  // links, owner, [group], size, then the date: find the month, the size is
  // the token before it.
  std::array<std::string_view, 5> before{};
  size_t count = 0;
  while (true) {
    std::string_view token = NextToken(rest);
    if (token.empty()) return std::nullopt;
    // The month only counts once links and owner are behind it; e.g. "1 owner group 1024 Jan"
    // stops with count 4, and the size is before[3].
    if (IsMonth(token) && count >= 2) break;
    if (count == before.size()) return std::nullopt;
    before[count++] = token;
  }
  std::optional<uint64_t> size = ParseSize(before[count - 1]);
  if (!size) return std::nullopt;
  std::string_view day = NextToken(rest);
  if (day.empty() || day.size() > 2 || !IsDigit(day[0])) return std::nullopt;
  if (!IsTimeOrYear(NextToken(rest))) return std::nullopt;
  std::string_view name = NameAfter(rest);
  // A link's name is cut at its first " -> ", dropping the target.
  if (perms[0] == 'l') {
    size_t arrow = name.find(" -> ");
    if (arrow != std::string_view::npos) name = name.substr(0, arrow);
  }
  if (name.empty()) return std::nullopt;
  return FtpListEntry{std::string(name), *size};
}

std::optional<FtpListEntry> ParseWindows(std::string_view line) {
  std::string_view rest = line;
  std::string_view date = NextToken(rest);
  // For example "01-02-21": a digit first and a dash third.
  if (date.size() < 8 || !IsDigit(date[0]) || date[2] != '-') return std::nullopt;
  std::string_view time = NextToken(rest);
  if (time.size() < 6 || time.find(':') == std::string_view::npos) return std::nullopt;
  std::string_view kind = NextToken(rest);
  uint64_t size = 0;
  if (kind != "<DIR>") {
    std::optional<uint64_t> parsed = ParseSize(kind);
    if (!parsed) return std::nullopt;
    size = *parsed;
  }
  // All spaces before the name are skipped here, unlike the UNIX reader, which drops only one.
  size_t start = 0;
  while (start < rest.size() && IsSpace(rest[start])) ++start;
  std::string_view name = rest.substr(start);
  if (name.empty()) return std::nullopt;
  return FtpListEntry{std::string(name), size};
}

}  // namespace

std::optional<FtpListEntry> FtpListingParser::ParseLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // No file name holds a NUL byte; such a line is noise.
  if (line.empty() || line.find('\0') != std::string_view::npos) return std::nullopt;
  if (IsDigit(line[0])) return ParseWindows(line);
  return ParseUnix(line);
}

std::vector<FtpListEntry> FtpListingParser::Parse(std::string_view text) {
  std::vector<FtpListEntry> entries;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // With no LF left, the whole rest is consumed; a final LF leaves nothing behind, so no empty
    // last line is parsed.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (std::optional<FtpListEntry> entry = ParseLine(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}
