#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <utility>

#include "platform/ContainedTree.h"
#include "platform/FileNames.h"
#include "platform/win32/WinText.h"

// Windows has no calls relative to an open directory. Each level is held open
// without FILE_SHARE_DELETE, so nobody can rename or replace it while we
// work below it, and it is entered only after its handle shows a real
// directory (no junction or link); names are then built from the full path
// of the open parent, which cannot change while the handle is held.

namespace {

HANDLE Win(FileIo::Handle handle) { return reinterpret_cast<HANDLE>(handle); }
FileIo::Handle Own(HANDLE handle) { return reinterpret_cast<FileIo::Handle>(handle); }

void CloseOne(FileIo::Handle& handle) {
  if (handle != FileIo::kNoFile) ::CloseHandle(Win(handle));
  handle = FileIo::kNoFile;
}

// The full path of `name` in the open `directory`, or empty. The path is in
// the "\\?\" form, which the system takes literally, so a name it would
// otherwise read differently (a trailing dot, a device name, a stream) is
// refused here with EINVAL instead of being made under a name nothing else
// can reach.
std::wstring Child(FileIo::Handle directory, const std::string& name) {
  if (!IsSingleFileName(name)) {
    errno = EINVAL;
    return std::wstring();
  }
  std::wstring path = FinalPathOf(Win(directory));
  if (path.empty()) return path;
  if (path.back() != L'\\') path += L'\\';
  return path + Widen(name);
}

// Opens the directory `path` when it is a real one: a link or junction in its
// place fails with ELOOP, anything else with ENOTDIR.
FileIo::Handle OpenDirectory(const std::wstring& path, bool followLinks) {
  SECURITY_ATTRIBUTES noInherit{sizeof noInherit, nullptr, FALSE};
  UniqueHandle handle(::CreateFileW(
      path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, &noInherit,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
  if (!handle.valid()) {
    SetErrnoFromLastError();
    return FileIo::kNoFile;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) {
    SetErrnoFromLastError();
    return FileIo::kNoFile;
  }
  if (!followLinks && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    errno = ELOOP;
    return FileIo::kNoFile;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    errno = ENOTDIR;
    return FileIo::kNoFile;
  }
  return Own(handle.release());
}

}  // namespace

ContainedTree::~ContainedTree() {
  dropCache();
  CloseOne(base_);
}

void ContainedTree::dropCache() {
  CloseOne(cached_);
  cachedKey_.clear();
}

bool ContainedTree::fail(Step step, const std::string& name) {
  failedStep_ = step;
  failedName_ = name;
  return false;
}

bool ContainedTree::open(const std::string& base) {
  const std::wstring path = Widen(base);
  const FileIo::Handle handle = path.empty() ? FileIo::kNoFile : OpenDirectory(path, true);
  if (handle == FileIo::kNoFile) {
    if (path.empty()) errno = ENOENT;
    return fail(Step::kOpenBase, base);
  }
  dropCache();
  CloseOne(base_);
  base_ = handle;
  return true;
}

FileIo::Handle ContainedTree::parentOf(const std::vector<std::string>& parts, Parents parents) {
  if (base_ == FileIo::kNoFile || parts.empty()) {
    errno = EINVAL;
    fail(Step::kEnterDirectory, "");
    return FileIo::kNoFile;
  }
  if (parts.size() == 1) return base_;
  std::string key;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    key += parts[i];
    key += '/';
  }
  if (cached_ != FileIo::kNoFile && key == cachedKey_) return cached_;
  dropCache();
  FileIo::Handle current = FileIo::kNoFile;
  FileIo::Handle at = base_;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::wstring path = Child(at, parts[i]);
    if (path.empty()) {
      const int error = errno;
      CloseOne(current);
      errno = error;
      fail(Step::kEnterDirectory, parts[i]);
      return FileIo::kNoFile;
    }
    if (parents == Parents::kCreate && !::CreateDirectoryW(path.c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      const int error = SetErrnoFromLastError();
      CloseOne(current);
      errno = error;
      fail(Step::kMakeDirectory, parts[i]);
      return FileIo::kNoFile;
    }
    const FileIo::Handle next = OpenDirectory(path, false);
    const int error = errno;
    CloseOne(current);
    if (next == FileIo::kNoFile) {
      errno = error;
      fail(Step::kEnterDirectory, parts[i]);
      return FileIo::kNoFile;
    }
    current = next;
    at = next;
  }
  cached_ = current;
  cachedKey_ = std::move(key);
  return cached_;
}

bool ContainedTree::makeDirectory(const std::vector<std::string>& parts) {
  const FileIo::Handle parent = parentOf(parts, Parents::kMustExist);
  if (parent == FileIo::kNoFile) return false;
  const std::wstring path = Child(parent, parts.back());
  if (path.empty()) return fail(Step::kMakeDirectory, parts.back());
  if (!::CreateDirectoryW(path.c_str(), nullptr)) {
    SetErrnoFromLastError();
    return fail(Step::kMakeDirectory, parts.back());
  }
  return true;
}

void ContainedTree::makeWritable(const std::vector<std::string>& parts) {
  const FileIo::Handle parent = parentOf(parts, Parents::kMustExist);
  if (parent == FileIo::kNoFile) return;
  const std::wstring path = Child(parent, parts.back());
  if (path.empty()) return;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  constexpr DWORD kNotRegular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & kNotRegular) != 0) return;
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return;
  (void)::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

ContainedFile ContainedTree::createFile(const std::vector<std::string>& parts, Parents parents) {
  const FileIo::Handle parent = parentOf(parts, parents);
  if (parent == FileIo::kNoFile) return ContainedFile();
  const std::string& leaf = parts.back();
  const std::wstring path = Child(parent, leaf);
  if (path.empty()) {
    fail(Step::kCreate, leaf);
    return ContainedFile();
  }
  // Opened without truncation and without following a link, so a link,
  // directory or device in the file's place is refused before anything is
  // done to it. Deletion is shared so that an interrupted tool can remove
  // the file while it is open (see platform/Interruption.h).
  SECURITY_ATTRIBUTES noInherit{sizeof noInherit, nullptr, FALSE};
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, &noInherit,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) {
    SetErrnoFromLastError();
    fail(Step::kCreate, leaf);
    return ContainedFile();
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    errno = EINVAL;
    fail(Step::kNotRegular, leaf);
    return ContainedFile();
  }
  if (!::SetEndOfFile(file.get())) {
    SetErrnoFromLastError();
    fail(Step::kTruncate, leaf);
    return ContainedFile();
  }
  // The file keeps its own handle on its directory, for remove().
  HANDLE parentCopy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), Win(parent), ::GetCurrentProcess(), &parentCopy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    SetErrnoFromLastError();
    fail(Step::kEnterDirectory, leaf);
    return ContainedFile();
  }
  return ContainedFile(Own(parentCopy), leaf, Own(file.release()));
}

ContainedFile::~ContainedFile() { reset(); }

ContainedFile::ContainedFile(ContainedFile&& other) noexcept
    : parent_(std::exchange(other.parent_, FileIo::kNoFile)),
      leaf_(std::move(other.leaf_)),
      file_(std::exchange(other.file_, FileIo::kNoFile)) {}

ContainedFile& ContainedFile::operator=(ContainedFile&& other) noexcept {
  if (this != &other) {
    reset();
    parent_ = std::exchange(other.parent_, FileIo::kNoFile);
    leaf_ = std::move(other.leaf_);
    file_ = std::exchange(other.file_, FileIo::kNoFile);
  }
  return *this;
}

void ContainedFile::reset() {
  CloseOne(file_);
  CloseOne(parent_);
}

bool ContainedFile::write(const void* data, size_t size) {
  if (file_ == FileIo::kNoFile) {
    errno = EBADF;
    return false;
  }
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD asked = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD put = 0;
    if (!::WriteFile(Win(file_), next, asked, &put, nullptr)) {
      SetErrnoFromLastError();
      return false;
    }
    if (put == 0) {
      errno = EIO;
      return false;
    }
    next += put;
    size -= put;
  }
  return true;
}

bool ContainedFile::close() {
  const FileIo::Handle file = std::exchange(file_, FileIo::kNoFile);
  if (file == FileIo::kNoFile || ::CloseHandle(Win(file))) return true;
  SetErrnoFromLastError();
  return false;
}

void ContainedFile::remove() {
  CloseOne(file_);
  if (parent_ != FileIo::kNoFile) {
    const std::wstring path = Child(parent_, leaf_);
    if (!path.empty()) (void)::DeleteFileW(path.c_str());
  }
  CloseOne(parent_);
}

bool ContainedFile::renameTo(const std::string& leaf) {
  if (!close()) return false;
  if (parent_ == FileIo::kNoFile) {
    errno = EBADF;
    return false;
  }
  const std::wstring from = Child(parent_, leaf_);
  const std::wstring to = Child(parent_, leaf);
  if (from.empty() || to.empty()) return false;
  // Only a regular file is ours to replace; the system would replace no
  // directory anyway, but a link (or junction) would be replaced as well.
  const DWORD attributes = ::GetFileAttributesW(to.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
    errno = EEXIST;
    return false;
  }
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    SetErrnoFromLastError();
    return false;
  }
  leaf_ = leaf;
  return true;
}

FileIo::Handle ContainedFile::release() { return std::exchange(file_, FileIo::kNoFile); }

int ContainedFile::releaseDescriptor() {
  const FileIo::Handle file = release();
  if (file == FileIo::kNoFile) return -1;
  const int fd = ::_open_osfhandle(file, _O_WRONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    ::CloseHandle(Win(file));
    errno = EMFILE;
  }
  return fd;
}
