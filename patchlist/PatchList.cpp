#include "patchlist/PatchList.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

#include "platform/TraceHook.h"
#include "platform/Utf8ByteOrderMark.h"

namespace {

// A line is read in pieces of this many characters at most.
constexpr size_t kMaxPieceChars = 255;
constexpr size_t kReadBlock = 64 * 1024;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// White space as the C locale's isspace sees it.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

void skipSpace(std::string_view text, size_t& pos) {
  while (pos < text.size() && isSpace(text[pos])) ++pos;
}

// Optional white space, optional sign, at least one digit; nothing when the
// field does not match or its value does not fit 32 bits.
std::optional<int32_t> scanInt(std::string_view text, size_t& pos) {
  size_t at = pos;
  skipSpace(text, at);
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  if (at >= text.size() || !isDigit(text[at])) return std::nullopt;
  // Accumulated as a magnitude in 64 bits; a piece holds at most 255 digits,
  // so the bound is tested on every step before it can wrap.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  uint64_t magnitude = 0;
  bool overflow = false;
  while (at < text.size() && isDigit(text[at])) {
    if (!overflow) {
      magnitude = magnitude * 10 + static_cast<uint64_t>(text[at] - '0');
      if (magnitude > limit) overflow = true;
    }
    ++at;
  }
  if (overflow) return std::nullopt;
  pos = at;
  if (negative) return static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  return static_cast<int32_t>(magnitude);
}

}  // namespace

PatchListEntry PatchList::ParseLine(std::string_view line) {
  // The reader sees the piece as a C string: it ends at the first zero byte.
  line = line.substr(0, std::min(line.find('\0'), line.size()));
  PatchListEntry entry;
  size_t pos = 0;
  const auto number = scanInt(line, pos);
  if (!number) return entry;
  entry.number = *number;
  skipSpace(line, pos);
  const size_t nameStart = pos;
  while (pos < line.size() && !isSpace(line[pos])) ++pos;
  if (pos == nameStart) return entry;
  entry.fileName.assign(line.substr(nameStart, pos - nameStart));
  if (const auto sub = scanInt(line, pos)) entry.subNumber = *sub;
  return entry;
}

void PatchList::AddLine(std::string_view line) {
  PatchListEntry entry = ParseLine(line);
  maxNumber_ = std::max(maxNumber_, entry.number);
  if (entry.number != 0 && !entry.fileName.empty()) entries_.push_back(std::move(entry));
}

bool PatchList::Load(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    TraceHook("no patch list");
    return true;
  }
  // Lines end at LF; a CR right before the LF belongs to the line end, as in
  // a text-mode read, and does not count towards the piece length.
  std::vector<char> block(kReadBlock);
  std::string piece;
  piece.reserve(kMaxPieceChars + 1);
  bool pendingCr = false;
  bool atStart = true;
  size_t got = 0;
  while ((got = std::fread(block.data(), 1, block.size(), file.get())) > 0) {
    size_t first = 0;
    if (atStart) {
      atStart = false;
      // An editor that saves UTF-8 with a byte-order mark puts it before the
      // first line; left there it would hide that line's number, and the
      // patch it names would never be applied.
      first = Utf8ByteOrderMark::Length(block.data(), got);
    }
    for (size_t i = first; i < got; ++i) {
      const char c = block[i];
      if (pendingCr) {
        pendingCr = false;
        if (c == '\n') {
          AddLine(piece);
          piece.clear();
          continue;
        }
        piece += '\r';
        if (piece.size() == kMaxPieceChars) {
          AddLine(piece);
          piece.clear();
        }
      }
      if (c == '\n') {
        AddLine(piece);
        piece.clear();
      } else if (c == '\r') {
        pendingCr = true;
      } else {
        piece += c;
        if (piece.size() == kMaxPieceChars) {
          AddLine(piece);
          piece.clear();
        }
      }
    }
  }
  if (pendingCr) piece += '\r';
  if (!piece.empty()) AddLine(piece);
  std::sort(entries_.begin(), entries_.end());
  return true;
}

size_t PatchList::FirstAfter(uint32_t localNumber) const {
  PatchListEntry key;
  key.number = static_cast<int32_t>(localNumber + 1u);
  return static_cast<size_t>(std::lower_bound(entries_.begin(), entries_.end(), key) - entries_.begin());
}
