/*
 * Builds gzip resource packages in two ways: EncodeRecords lays out given records in memory for
 * WriteCompressed, while WriteTree walks a directory with TreeWalk and streams each record
 * straight into the gz output. Both write through PendingPackage, which compresses into the
 * target's name plus ".part" and renames it over the target only on commit(), so an abandoned or
 * failed package leaves the target untouched.
 */
#include "package/PackageWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <zlib.h>

#include "package/GzHandle.h"
#include "platform/TraceHook.h"

namespace {

constexpr unsigned kGzBufferSize = 256 * 1024;
constexpr size_t kCopyChunk = 1024 * 1024;

// A gz output written under a temporary name and renamed over the target by
// commit(); destroyed without commit() it removes the temporary file.
class PendingPackage {
 public:
  // The temporary file sits beside the target, e.g. "data.pgz.part" for "data.pgz", so the final
  // rename stays within one directory.
  explicit PendingPackage(const std::filesystem::path& target) : target_(target), temp_(target.string() + ".part") {}
  // The gz handle is closed before the temporary file is removed; after commit() it is already
  // empty, so nothing is closed twice.
  ~PendingPackage() {
    gz_.reset();
    if (!committed_) {
      std::error_code ignored;
      std::filesystem::remove(temp_, ignored);
    }
  }
  PendingPackage(const PendingPackage&) = delete;
  PendingPackage& operator=(const PendingPackage&) = delete;

  [[nodiscard]] bool open() {
    gz_.reset(gzopen(temp_.c_str(), "wb"));
    if (!gz_) {
      TraceHook("package: cannot create %s: %s", temp_.c_str(), std::strerror(errno));
      return false;
    }
    gzbuffer(gz_.get(), kGzBufferSize);
    return true;
  }

  [[nodiscard]] bool write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
      // gzwrite takes an unsigned length and returns an int count, so writes go in pieces of at
      // most 1 MiB that fit both.
      const size_t piece = std::min(size, kCopyChunk);
      if (gzwrite(gz_.get(), bytes, static_cast<unsigned>(piece)) != static_cast<int>(piece)) {
        int code = Z_OK;
        const char* text = gzerror(gz_.get(), &code);
        TraceHook("package: gzwrite %s: %s", temp_.c_str(), text);
        return false;
      }
      bytes += piece;
      size -= piece;
    }
    return true;
  }

  // Flushes, closes and renames; false leaves the target untouched.
  [[nodiscard]] bool commit() {
    // gz_ is empty after this even on failure, and the destructor then removes the temporary file;
    // rename replaces an existing target.
    const int closed = gzclose(gz_.release());
    if (closed != Z_OK) {
      TraceHook("package: gzclose %s: %d", temp_.c_str(), closed);
      return false;
    }
    std::error_code error;
    std::filesystem::rename(temp_, target_, error);
    if (error) {
      TraceHook("package: rename %s: %s", temp_.c_str(), error.message().c_str());
      return false;
    }
    committed_ = true;
    return true;
  }

 private:
  std::filesystem::path target_;
  std::string temp_;
  GzFilePtr gz_;
  bool committed_ = false;
};

// Appends code, length byte, name and terminator; a name of 254 bytes gives length 255, one of 255
// bytes is refused and nothing is appended.
bool appendRecordHead(std::vector<uint8_t>& out, uint8_t code, const std::string& name) {
  if (name.size() + 1 > kMaxRecordNameBytes) return false;
  out.push_back(code);
  out.push_back(static_cast<uint8_t>(name.size() + 1));
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  return true;
}

struct TreeWalk {
  PendingPackage& out;
  char separator;
  std::vector<uint8_t> head;
  std::vector<uint8_t> buffer;

  bool emitHead(uint8_t code, const std::string& name) {
    head.clear();
    if (!appendRecordHead(head, code, name)) {
      TraceHook("package: name too long: %s", name.c_str());
      return false;
    }
    return out.write(head.data(), head.size());
  }

  // The size is taken once and written before the content, so the content copy must match it
  // exactly; a file over UINT32_MAX bytes is refused before its record head is written.
  bool emitFile(const std::filesystem::path& path, const std::string& name) {
    StdioFilePtr in(std::fopen(path.string().c_str(), "rb"));
    if (!in) {
      TraceHook("package: cannot read %s: %s", path.string().c_str(), std::strerror(errno));
      return false;
    }
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > UINT32_MAX) {
      TraceHook("package: %s is too large or unreadable", path.string().c_str());
      return false;
    }
    if (!emitHead(kRecordFile, name)) return false;
    uint8_t sizeField[kRecordSizeFieldSize];
    encodeFixed32(sizeField, static_cast<uint32_t>(size));
    if (!out.write(sizeField, sizeof sizeField)) return false;
    buffer.resize(kCopyChunk);
    uintmax_t left = size;
    while (left > 0) {
      const size_t want = static_cast<size_t>(std::min<uintmax_t>(left, buffer.size()));
      // Only `size` bytes are read, so bytes a growing file gains meanwhile are left out rather
      // than contradicting the size field.
      const size_t got = std::fread(buffer.data(), 1, want, in.get());
      if (got != want) {
        // The file shrank while we read it: the size already written would lie.
        TraceHook("package: short read from %s", path.string().c_str());
        return false;
      }
      if (!out.write(buffer.data(), got)) return false;
      left -= got;
    }
    return true;
  }

  // All entries are listed before any is written, so the sort can put siblings in name order
  // regardless of the order the system lists them.
  bool walk(const std::filesystem::path& dir, const std::string& prefix) {
    std::error_code error;
    std::vector<std::filesystem::directory_entry> children;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
      children.push_back(*it);
    }
    if (error) {
      TraceHook("package: cannot list %s: %s", dir.string().c_str(), error.message().c_str());
      return false;
    }
    std::sort(children.begin(), children.end(),
              [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
    for (const auto& child : children) {
      const std::string name = prefix + child.path().filename().string();
      // symlink_status does not follow links, so a symlink reports its own type and is refused
      // below instead of packing what it points to.
      const auto status = child.symlink_status(error);
      if (error) {
        TraceHook("package: cannot stat %s", child.path().string().c_str());
        return false;
      }
      if (status.type() == std::filesystem::file_type::directory) {
        if (!emitHead(kRecordDirectory, name)) return false;
        // Children get the directory's name plus the separator: root/data/a.bmp becomes a 'd'
        // record "data" then an 'f' record "data\a.bmp" with the default separator.
        if (!walk(child.path(), name + separator)) return false;
      } else if (status.type() == std::filesystem::file_type::regular) {
        if (!emitFile(child.path(), name)) return false;
      } else {
        TraceHook("package: %s is neither a directory nor a regular file", child.path().string().c_str());
        return false;
      }
    }
    return true;
  }
};

}  // namespace

// A length override bypasses the name check and only the length byte; the whole name and its zero
// are still written, so a test can make the two disagree.
std::optional<std::vector<uint8_t>> PackageWriter::EncodeRecords(const std::vector<PackageRecord>& records) {
  std::vector<uint8_t> out;
  for (const PackageRecord& record : records) {
    if (!record.lengthOverride && record.name.size() + 1 > kMaxRecordNameBytes) return std::nullopt;
    out.push_back(record.code);
    out.push_back(record.lengthOverride ? *record.lengthOverride : static_cast<uint8_t>(record.name.size() + 1));
    out.insert(out.end(), record.name.begin(), record.name.end());
    out.push_back(0);
    // Size and content follow only for 'f' records or records given content or a size override; an
    // 'e' or 'd' record built by the factories gets neither.
    const bool carriesSize = record.code == kRecordFile || record.sizeOverride || !record.content.empty();
    if (!carriesSize) continue;
    if (!record.sizeOverride && record.content.size() > UINT32_MAX) return std::nullopt;
    uint8_t sizeField[kRecordSizeFieldSize];
    encodeFixed32(sizeField, record.sizeOverride ? *record.sizeOverride : static_cast<uint32_t>(record.content.size()));
    out.insert(out.end(), sizeField, sizeField + sizeof sizeField);
    out.insert(out.end(), record.content.begin(), record.content.end());
  }
  return out;
}

bool PackageWriter::WriteCompressed(const std::filesystem::path& packagePath, const std::vector<uint8_t>& stream) {
  PendingPackage out(packagePath);
  // Each step runs only if the one before succeeded; on any failure PendingPackage's destructor
  // removes the temporary file.
  return out.open() && out.write(stream.data(), stream.size()) && out.commit();
}

bool PackageWriter::WriteRecords(const std::filesystem::path& packagePath, const std::vector<PackageRecord>& records) {
  const auto stream = EncodeRecords(records);
  if (!stream) {
    TraceHook("package: a record name does not fit its length byte");
    return false;
  }
  return WriteCompressed(packagePath, *stream);
}

bool PackageWriter::WriteTree(const std::filesystem::path& root, const std::filesystem::path& packagePath,
                              char separator) {
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) {
    TraceHook("package: %s is not a directory", root.string().c_str());
    return false;
  }
  PendingPackage out(packagePath);
  if (!out.open()) return false;
  TreeWalk walk{out, separator, {}, {}};
  if (!walk.walk(root, "")) return false;
  std::vector<uint8_t> end;
  appendRecordHead(end, kRecordEnd, "end");
  return out.write(end.data(), end.size()) && out.commit();
}
