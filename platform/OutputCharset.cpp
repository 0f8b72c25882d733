#include "platform/OutputCharset.h"

#include <cerrno>
#include <clocale>
#include <string>

#ifndef _WIN32
#include <iconv.h>
#include <langinfo.h>
#endif

namespace {

constexpr const char* kUtf8 = "UTF-8";

#ifndef _WIN32
constexpr const char* kCp949 = "CP949";

bool IsKoreanEuc(std::string_view codeset) {
  return codeset == "EUC-KR" || codeset == "EUCKR" || codeset == "CP949" || codeset == "UHC";
}
#endif

}  // namespace

#ifndef _WIN32
struct OutputCharset::Converter {
  iconv_t handle;
  ~Converter() { iconv_close(handle); }
};
#else
struct OutputCharset::Converter {};
#endif

OutputCharset::OutputCharset() : name_(kUtf8) {}

OutputCharset::OutputCharset(std::string_view codeset) : name_(kUtf8) {
#ifndef _WIN32
  if (!IsKoreanEuc(codeset)) return;
  iconv_t handle = iconv_open(kCp949, kUtf8);
  if (handle == reinterpret_cast<iconv_t>(-1)) return;  // no converter: UTF-8 it stays
  converter_.reset(new Converter{handle});
  name_ = kCp949;
#else
  (void)codeset;
#endif
}

OutputCharset::~OutputCharset() = default;
OutputCharset::OutputCharset(OutputCharset&&) noexcept = default;
OutputCharset& OutputCharset::operator=(OutputCharset&&) noexcept = default;

OutputCharset OutputCharset::FromEnvironment() {
#ifndef _WIN32
  // Only the character-type category is looked at, and put back at once, so
  // nothing else in the process (number formats, messages) changes.
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  std::string saved = previous != nullptr ? previous : "C";
  std::string codeset;
  if (std::setlocale(LC_CTYPE, "") != nullptr) codeset = nl_langinfo(CODESET);
  std::setlocale(LC_CTYPE, saved.c_str());
  return OutputCharset(codeset);
#else
  return OutputCharset();
#endif
}

std::string OutputCharset::Encode(std::string_view utf8) const {
  if (!converter_) return std::string(utf8);
#ifndef _WIN32
  std::string out;
  out.reserve(utf8.size());
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char buffer[512];
  iconv(converter_->handle, nullptr, nullptr, nullptr, nullptr);
  while (inLeft > 0) {
    char* put = buffer;
    size_t putLeft = sizeof buffer;
    size_t rc = iconv(converter_->handle, &in, &inLeft, &put, &putLeft);
    out.append(buffer, static_cast<size_t>(put - buffer));
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ (no code in CP949, or not UTF-8) or EINVAL (a character cut
    // short at the end): one '?' for the whole character.
    out += '?';
    size_t skip = 1;
    while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
    in += skip;
    inLeft -= skip;
  }
  return out;
#else
  return std::string(utf8);
#endif
}
