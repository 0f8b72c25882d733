/*
 * Builds a package from a directory tree. It scans the tree, streams gzip-compressed records into
 * an OutputFile's temporary path, and commits that file over NAME.pgz. A directory becomes one
 * head record; a file becomes a head, a 32-bit size and its bytes; an "end" record closes the
 * stream. The OutputFile's handle is released right after creation because zlib opens the
 * temporary path itself. PackageStream::close then syncs those bytes before commit renames the
 * file.
 */
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "package/PackageFormat.h"
#include "platform/Coding.h"
#include "platform/FileIo.h"
#include "platform/FileNames.h"
#include "platform/UniqueFd.h"
#include "tools/DpkCommands.h"
#include "tools/FailureReport.h"
#include "tools/OutputFile.h"
#include "tools/ProgressMeter.h"
#include "tools/SourceTree.h"

namespace {

// Deleter for the unique_ptr, so a stream still open on an early return gets closed.
struct GzCloser {
  void operator()(gzFile_s* gz) const {
    if (gz != nullptr) gzclose(gz);
  }
};

// The package's record stream, gzip-compressed into the temporary file.
class PackageStream {
 public:
  [[nodiscard]] bool open(const std::string& path, std::string* error) {
    gz_.reset(gzopen(path.c_str(), "wb"));
    if (!gz_) {
      *error = "cannot write " + FailureReport::printable(path) + ": " + std::strerror(errno);
      return false;
    }
    // A 256 KiB buffer lets zlib pass fewer, larger writes to the file.
    gzbuffer(gz_.get(), 256 * 1024);
    path_ = path;
    return true;
  }

  [[nodiscard]] bool write(const void* data, size_t size, std::string* error) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
      // gzwrite takes an unsigned length and returns an int count, so data goes in pieces of at
      // most 1 MiB, and a short count is a failure.
      const unsigned piece = static_cast<unsigned>(std::min<size_t>(size, 1 << 20));
      if (gzwrite(gz_.get(), bytes, piece) != static_cast<int>(piece)) return fail(error);
      bytes += piece;
      size -= piece;
    }
    return true;
  }

  // A record's code, name length and name with its zero byte.
  [[nodiscard]] bool head(uint8_t code, const std::string& name, std::string* error) {
    // The length byte counts the name plus its zero byte. Example: a 10-byte name is written as
    // code, 11, the 10 bytes, then 0.
    if (name.size() + 1 > kMaxRecordNameBytes) {
      *error = "name longer than a package record holds (254 bytes): " + FailureReport::printable(name);
      return false;
    }
    std::vector<uint8_t> bytes{code, static_cast<uint8_t>(name.size() + 1)};
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back(0);
    return write(bytes.data(), bytes.size(), error);
  }

  // Flushes and closes the stream, then makes its bytes durable.
  [[nodiscard]] bool close(std::string* error) {
    // release() hands the pointer to gzclose, so the deleter does not close it a second time;
    // anything other than Z_OK means buffered data may not have reached the file.
    if (gzclose(gz_.release()) != Z_OK) {
      *error = "cannot write " + FailureReport::printable(path_);
      return false;
    }
    FileIo& io = *FileIo::system();
    // The file is reopened only to sync it, since gzclose leaves no handle behind; errno is saved
    // before close can change it.
    const FileIo::Handle file = io.open(path_, FileIo::Mode::kUpdate);
    const bool synced = file != FileIo::kNoFile && io.syncData(file);
    const int saved = errno;
    if (file != FileIo::kNoFile) (void)io.close(file);
    if (!synced) {
      *error = "cannot flush " + FailureReport::printable(path_) + ": " + std::strerror(saved);
      return false;
    }
    return true;
  }

 private:
  // Z_ERRNO means the system call failed and errno holds the cause; otherwise zlib's own message
  // is used.
  bool fail(std::string* error) {
    int code = Z_OK;
    const char* text = gzerror(gz_.get(), &code);
    *error = "cannot write " + FailureReport::printable(path_) + ": " +
             (code == Z_ERRNO ? std::strerror(errno) : std::string(text));
    return false;
  }

  std::unique_ptr<gzFile_s, GzCloser> gz_;
  std::string path_;
};

// Streams one file's record: head, size, content.
bool packFile(PackageStream& out, const SourceItem& item, const std::string& name, ProgressMeter& meter, uint64_t& done,
              uint64_t total, std::string* error) {
  const std::string shown = FailureReport::printable(item.path.string());
  uint64_t ignoredSize = 0;
  // The size this open reports is ignored: item.size from the scan is what the record states, and
  // reading stops after that many bytes.
  UniqueFd in(OpenRegularFileForReading(PathBytes(item.path), &ignoredSize));
  if (!in.valid()) {
    *error = "cannot open " + shown + ": " + std::strerror(errno);
    return false;
  }
  // Checked before the head is written, so a refused file puts nothing into the stream.
  if (item.size > UINT32_MAX) {
    *error = shown + " is 4 GiB or larger; package sizes are 32-bit";
    return false;
  }
  if (!out.head(kRecordFile, name, error)) return false;
  uint8_t size[kRecordSizeFieldSize];
  encodeFixed32(size, static_cast<uint32_t>(item.size));
  if (!out.write(size, sizeof size, error)) return false;
  std::vector<uint8_t> buffer(1 << 20);
  // Example: a 2.5 MiB file is read in pieces of 1 MiB, 1 MiB and 0.5 MiB; bytes added after the
  // scan are not read.
  for (uint64_t left = item.size; left > 0;) {
    const ssize_t got = ::read(in.get(), buffer.data(), static_cast<size_t>(std::min<uint64_t>(left, buffer.size())));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // The size is written already; a file that shrank would make it lie.
      *error = "cannot read " + shown + (got < 0 ? ": " + std::string(std::strerror(errno)) : ": it shrank");
      return false;
    }
    if (!out.write(buffer.data(), static_cast<size_t>(got), error)) return false;
    left -= static_cast<uint64_t>(got);
    // done runs across all files, so the meter shows bytes of the whole tree against the summed
    // total.
    done += static_cast<uint64_t>(got);
    meter.update(done, total);
  }
  return true;
}

}  // namespace

ExitStatus runPack(const CommandLine& line) {
  const std::string& dir = line.operands()[0];
  const std::string& outPath = line.operands()[1];
  const std::string extension = kPackageExtension;
  // Example, with the extension ".pgz": "data.pgz" passes. "data.v2.pgz" is refused because its
  // suffix from the first '.' is ".v2.pgz". ".pgz" is refused because its dot is at position 0.
  std::string fileName = std::filesystem::path(outPath).filename().string();
  // The client unpacks a file only when everything after the first '.' of
  // its name is "pgz"; any other name would be downloaded and left alone.
  size_t dot = fileName.find('.');
  if (dot == std::string::npos || dot == 0 || fileName.substr(dot) != extension) {
    return FailureReport::usage("the package name must be NAME.pgz with no other '.'", "pack");
  }
  SourceTree tree;
  std::string error;
  if (!tree.scan(dir, &error, line.has("follow-symlinks") ? SourceTree::Links::kFollow : SourceTree::Links::kSkip))
    return FailureReport::fail(error);
  tree.reportSkippedLinks();
  uint64_t total = 0;
  for (const SourceItem& item : tree.items()) total += item.size;

  // The package is made under a temporary name and renamed when complete;
  // an interrupted run removes the temporary file.
  OutputFile out(outPath);
  if (!out.create(&error)) return FailureReport::fail(error);
  out.releaseDescriptor();
  PackageStream stream;
  if (!stream.open(out.temporaryPath().string(), &error)) return FailureReport::fail(error);
  ProgressMeter meter("packing");
  uint64_t done = 0;
  for (const SourceItem& item : tree.items()) {
    // Package names join components with '\', whatever the platform's separator is.
    const std::string name = SourceTree::join(item.components, '\\');
    const bool ok = item.kind == SourceItem::Kind::kDirectory
                        ? stream.head(kRecordDirectory, name, &error)
                        : packFile(stream, item, name, meter, done, total, &error);
    if (!ok) {
      // The meter line is cleared first, so the failure reason starts on an empty line.
      meter.finish();
      return FailureReport::fail(error);
    }
  }
  meter.finish();
  // The end record must be in the stream before close flushes and syncs it, and commit renames
  // only after both, so the target name never holds a package without its end record.
  if (!stream.head(kRecordEnd, "end", &error) || !stream.close(&error) || !out.commit(&error))
    return FailureReport::fail(error);
  std::printf("packed %s into %s\n", FailureReport::printable(dir).c_str(), FailureReport::printable(outPath).c_str());
  return ExitStatus::kSuccess;
}
