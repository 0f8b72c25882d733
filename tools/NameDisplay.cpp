#include "tools/NameDisplay.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "platform/ByteEscape.h"
#include "platform/OutputCharset.h"
#include "tools/CommandLine.h"

namespace {

bool isText(unsigned char c) { return c >= 0x20 && c < 0x7f; }

// Eight bytes at a time (in the order they lie in memory): the top bit of
// each byte of the result is set where the byte equals `c`, exactly.
uint64_t bytesEqual(uint64_t word, uint8_t c) {
  constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fu;
  const uint64_t t = word ^ (0x0101010101010101u * c);
  return ~(((t & kLow7) + kLow7) | t | kLow7);
}

// ... where the byte is not printable ASCII (below 0x20, 0x7f, or 0x80 up).
uint64_t bytesNotText(uint64_t word) {
  constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fu, kTop = 0x8080808080808080u, kOnes = 0x0101010101010101u;
  const uint64_t low = word & kLow7;
  const uint64_t atLeastSpace = (low + 0x60 * kOnes) & kTop;  // no carry leaves a byte
  const uint64_t isDelete = (low + kOnes) & kTop;
  return (word & kTop) | (~atLeastSpace & kTop) | isDelete;
}

// The length of the front of `name` that shows as it is: printable ASCII
// with no '\' before an 'x'. Whole words are looked at while they are
// clean; the word where that ends is looked at byte by byte.
size_t plainPrefix(const unsigned char* name, size_t size) {
  size_t i = 0;
  bool backslashBefore = false;  // the byte before i is a '\'
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, name + i, 8);
    if constexpr (std::endian::native == std::endian::big) {
      uint64_t swapped = 0;
      for (int k = 0; k < 8; ++k) swapped |= ((word >> (8 * k)) & 0xff) << (56 - 8 * k);
      word = swapped;
    }
    const uint64_t backslashes = bytesEqual(word, '\\');
    const uint64_t xs = bytesEqual(word, 'x');
    // Byte k of a little-endian word is bits 8k to 8k + 7.
    const uint64_t escapedX = ((backslashes << 8) | (backslashBefore ? 0x80u : 0u)) & xs;
    if ((bytesNotText(word) | escapedX) != 0) break;
    backslashBefore = (backslashes >> 63) != 0;
  }
  // A '\' that ends the last clean word may be one to escape: the bytes are
  // looked at one by one from it on.
  if (backslashBefore) --i;
  for (; i < size; ++i) {
    const unsigned char c = name[i];
    if (!isText(c) || (c == '\\' && i + 1 < size && name[i + 1] == 'x')) break;
  }
  return i;
}

}  // namespace

NameDisplay::~NameDisplay() = default;

bool NameDisplay::open(const std::string& codePage, const std::string& terminalCharset) {
  if (!converter_.open(codePage, terminalCharset)) return false;
  // Without it, what a character is can only be told from the terminal's
  // text (mayHoldControl), which errs on the side of escaping.
  (void)toUtf8_.open(codePage, "UTF-8");
  std::string charset;
  for (char c : terminalCharset) charset += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  terminalUtf8_ = charset == "UTF-8" || charset == "UTF8";
  return true;
}

bool NameDisplay::openFor(const CommandLine& line, std::string* error) {
  const std::string codePage = line.value("codepage").value_or(kDefaultCodePage);
  if (open(codePage, OutputCharset::FromEnvironment().name())) return true;
  std::string shown;
  for (unsigned char c : codePage) {
    if (isText(c))
      shown += static_cast<char>(c);
    else
      AppendByteEscape(c, shown);
  }
  *error = "unknown code page '" + shown + "' (an iconv name such as CP949, EUC-KR, SHIFT_JIS)";
  return false;
}

std::string NameDisplay::show(std::string_view name) {
  std::string out;
  append(name, out);
  return out;
}

void NameDisplay::append(std::string_view name, std::string& out) {
  // Most names are plain ASCII text: find the first byte that needs more
  // than a copy, and copy everything before it at once.
  size_t i = plainPrefix(reinterpret_cast<const unsigned char*>(name.data()), name.size());
  out.append(name.data(), i);
  while (i < name.size()) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      if (!isText(c) || (c == '\\' && i + 1 < name.size() && name[i + 1] == 'x'))
        AppendByteEscape(c, out);
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A run of bytes with the top bit set goes through the converter.
    size_t end = i;
    while (end < name.size() && static_cast<unsigned char>(name[end]) >= 0x80) ++end;
    // A double-byte character may have an ASCII letter as its second byte.
    if (end < name.size() && isText(static_cast<unsigned char>(name[end])) && name[end] != '\\') ++end;
    appendRun(name.substr(i, end - i), out);
    i = end;
  }
}

void NameDisplay::appendRun(std::string_view run, std::string& out) {
  const size_t start = out.size();
  std::string_view rest = run;
  while (!rest.empty()) {
    const size_t converted = converter_.convert(rest, out);
    if (converted >= rest.size()) break;
    // This byte starts no character; show it and go on after it.
    const unsigned char c = static_cast<unsigned char>(rest[converted]);
    if (c >= 0x80 || !isText(c))
      AppendByteEscape(c, out);
    else
      out += static_cast<char>(c);
    rest.remove_prefix(converted + 1);
  }
  // Rarely so: the run is shown again, character by character.
  if (mayHoldControl(std::string_view(out).substr(start))) {
    out.resize(start);
    appendRunByCharacter(run, out);
  }
}

bool NameDisplay::mayHoldControl(std::string_view text) const {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (terminalUtf8_) {
      // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
      if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
    } else if (c >= 0x80 && c <= 0x9F) {
      return true;  // where the terminal's set has them, C1 controls lie here
    }
  }
  return false;
}

bool NameDisplay::isControl(std::string_view character) {
  std::string text;
  if (toUtf8_.isOpen()) {
    if (toUtf8_.convert(character, text) != character.size()) return false;
    return text.size() == 2 && static_cast<unsigned char>(text[0]) == 0xC2 &&
           static_cast<unsigned char>(text[1]) <= 0x9F;
  }
  (void)converter_.convert(character, text);
  return mayHoldControl(text);
}

void NameDisplay::appendRunByCharacter(std::string_view run, std::string& out) {
  constexpr size_t kLongestCharacter = 4;
  while (!run.empty()) {
    // The shortest front of the run that converts whole is one character.
    size_t length = 0;
    std::string text;
    for (size_t n = 1; n <= std::min(kLongestCharacter, run.size()) && length == 0; ++n) {
      text.clear();
      if (converter_.convert(run.substr(0, n), text) == n) length = n;
    }
    if (length == 0 || isControl(run.substr(0, length))) {
      // A byte that starts no character, or every byte of a control.
      const size_t shown = std::max<size_t>(length, 1);
      for (size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(run[i]);
        if (c >= 0x80 || !isText(c))
          AppendByteEscape(c, out);
        else
          out += static_cast<char>(c);
      }
      run.remove_prefix(shown);
      continue;
    }
    out += text;
    run.remove_prefix(length);
  }
}
