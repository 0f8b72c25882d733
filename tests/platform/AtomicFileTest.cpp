// The atomic file writer: the target holds the old content or the whole new
// one, and nothing is left beside it either way.

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/AtomicFile.h"
#include "tests/support/Sandbox.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string, because
// the stream's iterator starts at end.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted, so the comparisons with expected lists do not depend on the order of directory
// iteration. The tests use it to prove that no temporary file is left beside the target.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Permission bits and process kills are POSIX matters: Windows files have
// access lists instead, and its processes are not killed by signals.
#ifndef _WIN32
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  // Reported through EXPECT rather than ASSERT, since an ASSERT cannot return a value. On failure
  // the zeroed struct yields mode 0.
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  // Masks out the file type and the setuid, setgid and sticky bits, leaving only the nine rwx
  // bits.
  return st.st_mode & 0777;
}

class ScopedUmask {
 public:
  // umask returns the mask it replaces, so the initializer both sets the new mask and keeps the
  // old one for the destructor.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};
#endif

TEST(AtomicFileWriter, CommitReplacesTheTargetWholeAndLeavesNothingBeside) {
  Sandbox box;
  const fs::path target = box / "state.inf";
  // The old text is longer than the new one, so an in-place overwrite without truncation would
  // leave a tail behind. The exact comparison after the commit catches that.
  Sandbox::writeFile(target, std::string("old content, longer than the new"));
  {
    AtomicFileWriter writer(target.string());
    ASSERT_TRUE(writer.create());
    // The temporary sits in the target's own directory, which keeps it on the same file system as
    // the target for the final rename.
    EXPECT_EQ(fs::path(writer.temporaryPath()).parent_path(), box.path());
    ASSERT_TRUE(writer.write("new ", 4));
    // Until the commit the old content is in force.
    EXPECT_EQ(ReadText(target), "old content, longer than the new");
    ASSERT_TRUE(writer.write("content", 7));
    ASSERT_TRUE(writer.commit());
    EXPECT_TRUE(writer.committed());
  }
  EXPECT_EQ(ReadText(target), "new content");
  // Only the target is left: the temporary was renamed onto it rather than copied.
  EXPECT_EQ(Names(box.path()), std::vector<std::string>{"state.inf"});
}

TEST(AtomicFileWriter, AnAbandonedWriteLeavesTheOldFileAndNoTemporary) {
  Sandbox box;
  const fs::path target = box / "out.dpk";
  Sandbox::writeFile(target, std::string("old"));
  {
    AtomicFileWriter writer(target.string());
    ASSERT_TRUE(writer.create());
    ASSERT_TRUE(writer.write("half of it", 10));
  }
  EXPECT_EQ(ReadText(target), "old");
  EXPECT_EQ(Names(box.path()), std::vector<std::string>{"out.dpk"});
}

#ifndef _WIN32
TEST(AtomicFileWriter, AProcessKilledBeforeTheCommitLeavesTheOldContent) {
  Sandbox box;
  const fs::path target = box / "patch2.txt";
  Sandbox::writeFile(target, std::string("old list"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AtomicFileWriter writer(target.string());
    // SIGKILL ends the child with no destructor or exit handler running. The _exit below is
    // reached only if create or write failed, and then the WIFSIGNALED check fails.
    if (writer.create() && writer.write("new list, half", 14)) ::kill(::getpid(), SIGKILL);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  // Only the target is checked here: a killed process cannot clean up after itself, so a temporary
  // may remain.
  EXPECT_EQ(ReadText(target), "old list");
}

TEST(AtomicFileWriter, PermissionsFollowTheChoice) {
  Sandbox box;
  ScopedUmask mask(027);
  AtomicFileWriter user((box / "user").string(), AtomicFileWriter::Permissions::kNewFile);
  AtomicFileWriter shared((box / "shared").string(), AtomicFileWriter::Permissions::kPublicRead);
  ASSERT_TRUE(user.create() && user.commit());
  ASSERT_TRUE(shared.create() && shared.commit());
  // With umask 027, kNewFile gives 0666 & ~027 = 0640. kPublicRead still gives 0644, which the
  // umask alone would have reduced to 0640.
  EXPECT_EQ(ModeOf(box / "user"), 0640u);
  EXPECT_EQ(ModeOf(box / "shared"), 0644u);
}
#endif

TEST(AtomicFileWriter, FailuresNameTheirStepAndKeepTheTarget) {
  Sandbox box;
  {
    AtomicFileWriter missingDir((box / "nowhere" / "file").string());
    EXPECT_FALSE(missingDir.create());
    EXPECT_EQ(missingDir.failedStep(), AtomicFileWriter::Step::kCreate);
    EXPECT_EQ(missingDir.error(), ENOENT);
    // The failure description carries the path, so the missing directory's name appears in it.
    EXPECT_NE(missingDir.describeFailure().find("nowhere"), std::string::npos);
  }
  {
    // A directory that is not empty cannot be replaced by a file.
    fs::create_directories(box / "taken" / "inside");
    AtomicFileWriter writer((box / "taken").string());
    ASSERT_TRUE(writer.create());
    ASSERT_TRUE(writer.write("x", 1));
    // Create and write succeed and only the rename onto the non-empty directory fails, so the
    // failure is recorded as the rename step.
    EXPECT_FALSE(writer.commit());
    EXPECT_EQ(writer.failedStep(), AtomicFileWriter::Step::kRename);
    EXPECT_FALSE(writer.committed());
  }
  EXPECT_TRUE(fs::is_directory(box / "taken" / "inside"));
  // The directory survives, and the temporary from the failed commit is gone once the writer's
  // scope has ended.
  EXPECT_EQ(Names(box.path()), std::vector<std::string>{"taken"});
  {
    AtomicFileWriter unnamed("");
    EXPECT_FALSE(unnamed.create());
    // An empty path fails at create, and a commit without a successful create also reports
    // failure.
    EXPECT_FALSE(unnamed.commit());
  }
}

TEST(AtomicFileWriter, AReleasedTemporaryWrittenByAnotherWriterIsCommitted) {
  Sandbox box;
  const fs::path target = box / "compacted.dpk";
  AtomicFileWriter writer(target.string());
  ASSERT_TRUE(writer.create());
  // Releasing the handle lets another writer fill the temporary path. The commit then renames
  // whatever that writer left there.
  writer.releaseHandle();
  Sandbox::writeFile(writer.temporaryPath(), std::string("written elsewhere"));
  ASSERT_TRUE(writer.commit());
  EXPECT_EQ(ReadText(target), "written elsewhere");
  EXPECT_EQ(Names(box.path()), std::vector<std::string>{"compacted.dpk"});
}

TEST(AtomicFileWriter, TheConvenienceCallsReplaceWholeFiles) {
  Sandbox box;
  const fs::path target = box / "dpatch.inf";
  const uint8_t level[4] = {7, 0, 0, 0};
  ASSERT_TRUE(WriteFileAtomically(target.string(), level, sizeof level));
  EXPECT_EQ(Sandbox::readFile(target), std::vector<uint8_t>(level, level + 4));
#ifndef _WIN32
  // The convenience call produces a file readable by all.
  EXPECT_EQ(ModeOf(target), 0644u);
#endif
  // A missing directory makes the whole call fail and returns false.
  EXPECT_FALSE(WriteFileAtomically((box / "no" / "dir").string(), level, sizeof level));

  Sandbox::writeFile(box / "tmpdata.dpk", std::string("compacted"));
  // Renames an existing file onto the target, so the source name disappears (checked below).
  ASSERT_TRUE(ReplaceFileAtomically((box / "tmpdata.dpk").string(), target.string()));
  EXPECT_EQ(ReadText(target), "compacted");
  // A missing source fails without touching the target.
  EXPECT_FALSE(ReplaceFileAtomically((box / "gone").string(), target.string()));
  EXPECT_EQ(ReadText(target), "compacted");
  EXPECT_EQ(Names(box.path()), std::vector<std::string>{"dpatch.inf"});
}

}  // namespace
