#include "tools/NameDisplay.h"

#include "platform/OutputCharset.h"
#include "tools/CommandLine.h"

namespace {

void appendEscaped(unsigned char c, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0x0f];
}

bool isText(unsigned char c) { return c >= 0x20 && c < 0x7f; }

}  // namespace

NameDisplay::~NameDisplay() = default;

bool NameDisplay::open(const std::string& codePage, const std::string& terminalCharset) {
  return converter_.open(codePage, terminalCharset);
}

bool NameDisplay::openFor(const CommandLine& line, std::string* error) {
  const std::string codePage = line.value("codepage").value_or(kDefaultCodePage);
  if (open(codePage, OutputCharset::FromEnvironment().name())) return true;
  std::string shown;
  for (unsigned char c : codePage) {
    if (isText(c))
      shown += static_cast<char>(c);
    else
      appendEscaped(c, shown);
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
  size_t i = 0;
  while (i < name.size()) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!isText(c) || (c == '\\' && i + 1 < name.size() && name[i + 1] == 'x')) break;
    ++i;
  }
  out.append(name.data(), i);
  while (i < name.size()) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      if (!isText(c) || (c == '\\' && i + 1 < name.size() && name[i + 1] == 'x'))
        appendEscaped(c, out);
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
  while (!run.empty()) {
    const size_t converted = converter_.convert(run, out);
    if (converted >= run.size()) break;
    // This byte starts no character; show it and go on after it.
    const unsigned char c = static_cast<unsigned char>(run[converted]);
    if (c >= 0x80 || !isText(c))
      appendEscaped(c, out);
    else
      out += static_cast<char>(c);
    run.remove_prefix(converted + 1);
  }
}
