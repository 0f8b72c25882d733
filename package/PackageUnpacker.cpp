/*
 * Applies a gzip resource package to the current directory in two passes. Apply checks the name,
 * has Gunzip decompress the package through CopyStream into an intermediate file, checks disk room
 * for that file's size, then has Unpack read its records through RecordReader. Every directory and
 * file Unpack makes goes through one ContainedTree opened on the current directory.
 */
#include "package/PackageUnpacker.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <zlib.h>

#include "package/PackageFormat.h"
#include "package/RecordName.h"
#include "platform/ContainedTree.h"
#include "platform/FailureNote.h"
#include "platform/FdIo.h"
#include "platform/FileNames.h"
#include "platform/FileRead.h"
#include "platform/StatusReporter.h"
#include "platform/StatusText.h"
#include "platform/TraceHook.h"

namespace {

constexpr unsigned kGzBufferSize = 256 * 1024;
constexpr size_t kCopyBufferSize = 256 * 1024;
constexpr size_t kReadBufferSize = 1024 * 1024;

// Buffered reading of the intermediate file, which also knows how many bytes
// are left, so a record that claims more content than the file holds is
// caught before anything is written.
class RecordReader {
 public:
  // `size` is the file's length as reported when it was opened; left_ starts there and every byte
  // handed out lowers it, so remaining() is what later records may still claim.
  explicit RecordReader(UniqueFd fd, uint64_t size) : fd_(std::move(fd)), left_(size) {
    buffer_.resize(kReadBufferSize);
  }

  uint64_t remaining() const { return left_; }

  [[nodiscard]] bool read(uint8_t* out, size_t size) {
    // A request longer than what is left fails before anything is consumed, so a corrupt length or
    // size never starts a partial read.
    if (size > left_) return false;
    while (size > 0) {
      if (begin_ == end_ && !fill()) return false;
      const size_t piece = std::min(size, end_ - begin_);
      std::memcpy(out, buffer_.data() + begin_, piece);
      begin_ += piece;
      out += piece;
      size -= piece;
      left_ -= piece;
    }
    return true;
  }

  // Copies `size` bytes to `file`. On false, `readFailed` tells a short input
  // from a failed write.
  [[nodiscard]] bool copyTo(ContainedFile& file, uint64_t size, bool& readFailed) {
    readFailed = false;
    while (size > 0) {
      if (begin_ == end_ && !fill()) {
        readFailed = true;
        return false;
      }
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(size, end_ - begin_));
      if (!file.write(buffer_.data() + begin_, piece)) return false;
      begin_ += piece;
      size -= piece;
      // Clamped at zero: if the file is longer than the size it reported at opening, the count
      // stops at zero instead of wrapping.
      left_ -= std::min<uint64_t>(left_, piece);
    }
    return true;
  }

 private:
  // Refills the whole buffer, retrying reads a signal interrupted; end of file and read errors
  // both return false.
  bool fill() {
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buffer_.data(), buffer_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      begin_ = 0;
      end_ = static_cast<size_t>(got);
      return true;
    }
  }

  UniqueFd fd_;
  uint64_t left_;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// True when the text after the first dot is exactly "pgz": "data.pgz" passes, while "data.old.pgz"
// compares "old.pgz" and "data.pgz.bak" compares "pgz.bak", so both fail.
bool hasPackageExtensionAfterFirstDot(const std::string& name) {
  const size_t dot = name.find('.');
  return dot != std::string::npos && name.compare(dot + 1, std::string::npos, "pgz") == 0;
}

}  // namespace

void PackageUnpacker::SetStatus(MessageId messageId, const std::string& argument) {
  reporter_.SetStatusMessage(messageId, argument);
}

void PackageUnpacker::ShowBox(const std::string& caption, const std::string& text) {
  reporter_.ShowMessageBox(caption, FitText(text, kBoxTextBytes));
}

bool PackageUnpacker::Apply(const std::string& name, IntermediateFile intermediate) {
  // Names that are not packages are left alone and reported as success.
  if (!hasPackageExtensionAfterFirstDot(name)) return true;
  // The package and its intermediate live in the current directory itself;
  // a name reaching into another directory (or, on Windows, a drive or a
  // stream) could place them anywhere.
  if (!IsSingleFileName(name)) {
    TraceHook("package name %s leaves the game directory", name.c_str());
    SetStatus(MessageId::kCannotApply, name);
    return false;
  }
  // The text after the first dot is exactly "pgz", so this is the name minus ".pgz", as Gunzip
  // derives it: "data.pgz" gives "data"; ".pgz" gives an empty name, left unremoved.
  const std::string intermediateName = name.substr(0, name.find('.'));
  if (!intermediateName.empty()) (void)RemoveFile(intermediateName);

  SetStatus(MessageId::kDecompressing, name);
  if (!Gunzip(name)) {
    SetStatus(MessageId::kCannotApply, name);
    return false;
  }
  // The decompressed size bounds what the records write: check the disk
  // before the first file is touched.
  const std::optional<uint64_t> unpacked = RegularFileSize(intermediateName);
  if (unpacked && !reporter_.RoomFor(*unpacked, intermediateName)) {
    if (intermediate == IntermediateFile::kRemove) (void)RemoveFile(intermediateName);
    return false;
  }
  SetStatus(MessageId::kUnpacking, name);
  const bool applied = Unpack(intermediateName);
  if (intermediate == IntermediateFile::kRemove) (void)RemoveFile(intermediateName);
  return applied;
}

bool PackageUnpacker::Gunzip(const std::string& name) {
  // sizeof counts the terminating zero, so this is 4, the length of ".pgz"; the name must be
  // longer so the output name is not empty.
  const size_t extension = sizeof kPackageExtension - 1;
  if (name.size() <= extension || name.compare(name.size() - extension, extension, kPackageExtension) != 0) {
    return false;
  }
  const std::string outName = name.substr(0, name.size() - extension);

  GzFilePtr in(gzopen(name.c_str(), "rb"));
  if (!in) {
    NoteFailureErrno(errno);
    ShowBox("open:read error", name);
    return false;
  }
  gzbuffer(in.get(), kGzBufferSize);

  ContainedTree here;
  ContainedFile created;
  // The intermediate is created through a ContainedTree on the current directory; if that tree
  // cannot be opened, `created` stays empty and the write-error path below reports errno.
  if (here.open(".")) created = here.createFile({outName});
  UniqueFd out(created.releaseDescriptor());
  if (!out.valid()) {
    NoteFailureErrno(errno);
    TraceHook("create %s: %s", outName.c_str(), std::strerror(errno));
    in.reset();
    ShowBox("open:write error", outName);
    return false;
  }
  TraceHook("unzip %s -> %s", name.c_str(), outName.c_str());
  const bool copied = CopyStream(std::move(in), std::move(out));
  (void)RemoveFile(name);
  // A partial intermediate would only be mistaken for a whole one later.
  if (!copied) (void)RemoveFile(outName);
  return copied;
}

bool PackageUnpacker::CopyStream(GzFilePtr gzStream, UniqueFd file) {
  std::vector<uint8_t> buffer(kCopyBufferSize);
  for (;;) {
    const int got = gzread(gzStream.get(), buffer.data(), static_cast<unsigned>(buffer.size()));
    if (got < 0) {
      int code = Z_OK;
      NoteFailure("damaged package");
      TraceHook("gzread:err %s", gzerror(gzStream.get(), &code));
      return false;
    }
    if (got == 0) {
      if (!file.close()) {
        NoteFailureErrno(errno);
        TraceHook("fclose:err %s", std::strerror(errno));
        return false;
      }
      // A stream cut short or failing its check value is only reported here.
      const int closed = gzclose(gzStream.release());
      if (closed != Z_OK) {
        NoteFailure("damaged package");
        TraceHook("gzclose:err %d", closed);
        return false;
      }
      return true;
    }
    if (!WriteAll(file.get(), buffer.data(), static_cast<size_t>(got))) {
      NoteFailureErrno(errno);
      TraceHook("fwrite:err %s", std::strerror(errno));
      return false;
    }
  }
}

bool PackageUnpacker::Unpack(const std::string& path) {
  uint64_t size = 0;
  UniqueFd fd(OpenRegularFileForReading(path, &size));
  if (!fd.valid()) {
    ShowBox(reporter_.MessageText(MessageId::kCannotOpenPackage), path);
    return false;
  }
  TraceHook("Unpack %s", path.c_str());
  RecordReader reader(std::move(fd), size);
  ContainedTree tree;
  if (!tree.open(".")) {
    NoteFailureErrno(errno);
    TraceHook("cannot open the current directory: %s", std::strerror(errno));
    ShowBox(reporter_.MessageText(MessageId::kCannotOpenPackage), path);
    return false;
  }

  const auto recordError = [&]() {
    ShowBox("unpack error", path);
    return false;
  };

  // 255 bytes, the largest value the length byte can hold, so reading `length` bytes into it
  // cannot overflow.
  uint8_t nameBytes[kMaxRecordNameBytes];
  for (;;) {
    uint8_t code = 0;
    if (!reader.read(&code, kRecordCodeSize)) {
      NoteFailure("damaged package");
      TraceHook("code not exist");
      return recordError();
    }
    uint8_t length = 0;
    if (!reader.read(&length, kRecordLengthSize)) {
      NoteFailure("damaged package");
      TraceHook("len not exist");
      return recordError();
    }
    // A length of zero would leave no room for the name's terminator and is rejected, matching the
    // format's 1 to 255.
    if (length == 0 || !reader.read(nameBytes, length)) {
      NoteFailure("damaged package");
      TraceHook("name not exist");
      return recordError();
    }
    // The name ends at its first zero byte, or fills all `length` bytes if it has none: length 5
    // with bytes 'a','b',0,'c',0 yields "ab".
    const auto* terminator = static_cast<const uint8_t*>(std::memchr(nameBytes, 0, length));
    const std::string name(reinterpret_cast<const char*>(nameBytes),
                           terminator ? static_cast<size_t>(terminator - nameBytes) : length);

    // The end record's name has been read but is not used; bytes after it are never read.
    if (code == kRecordEnd) return true;

    if (code == kRecordDirectory) {
      SetStatus(MessageId::kMakingDirectory, path);
      TraceHook("mkdir %s", name.c_str());
      // Validated before anything is created, so a name such as "..\x" or "C:\x" stops the whole
      // unpack.
      const auto parts = SplitRecordName(name);
      if (!parts) {
        NoteFailure("damaged package");
        TraceHook("unsafe name %s", name.c_str());
        return recordError();
      }
      // An existing directory is fine; other failures show up when a file
      // inside it cannot be created.
      (void)tree.makeDirectory(*parts);
      continue;
    }

    if (code != kRecordFile) {
      NoteFailure("damaged package");
      TraceHook("error code %c[%d]", code, code);
      return recordError();
    }

    const auto parts = SplitRecordName(name);
    if (!parts) {
      NoteFailure("damaged package");
      TraceHook("unsafe name %s", name.c_str());
      return recordError();
    }
    uint8_t sizeField[kRecordSizeFieldSize];
    if (!reader.read(sizeField, sizeof sizeField)) {
      NoteFailure("damaged package");
      TraceHook("size not exist");
      return recordError();
    }
    // Little-endian per the format; e.g. a size of 1000 with 400 bytes left in the file fails
    // below before any file is created or truncated.
    const uint32_t size = decodeFixed32(sizeField);
    // Nothing is written for a record whose content is cut short.
    if (size > reader.remaining()) {
      NoteFailure("damaged package");
      TraceHook("content cut short %s", name.c_str());
      return recordError();
    }
    SetStatus(MessageId::kWritingFile, path);
    TraceHook("mkfile %s", name.c_str());
    tree.makeWritable(*parts);
    ContainedFile out = tree.createFile(*parts);
    if (!out.valid()) {
      NoteFailureErrno(errno);
      TraceHook("create %s: %s", name.c_str(), std::strerror(errno));
      ShowBox(reporter_.MessageText(MessageId::kWriteFailed), name);
      return false;
    }
    bool readFailed = false;
    // copyTo may still run short of input (a read error, or a file shorter than it reported),
    // which readFailed tells apart from a failed write.
    if (!reader.copyTo(out, size, readFailed)) {
      if (readFailed) {
        NoteFailure("damaged package");
        TraceHook("content cut short %s", name.c_str());
        return recordError();
      }
      NoteFailureErrno(errno);
      TraceHook("write %s: %s", name.c_str(), std::strerror(errno));
      ShowBox(reporter_.MessageText(MessageId::kWriteFailed), name);
      return false;
    }
    // Closing can report a write error the writes did not, so it is checked like them.
    if (!out.close()) {
      NoteFailureErrno(errno);
      TraceHook("close %s: %s", name.c_str(), std::strerror(errno));
      ShowBox(reporter_.MessageText(MessageId::kWriteFailed), name);
      return false;
    }
  }
}
