// The archive survives a process killed in the middle of a merge or a
// compaction: the child is killed with SIGKILL right after its Nth write, for
// every N until the work completes, and after each kill the archive on disk
// must open and inflate whole, holding either the old or the new content of
// every name and no fewer names.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "archive/MemoryArchiveFile.h"
#include "archive/WritableArchive.h"
#include "platform/FileIo.h"
#include "tests/hardening/HardeningFixtures.h"

namespace {

namespace fs = std::filesystem;

// Kills its own process right after the Nth write has reached the file.
class KillAfterWrite : public FileIoWrapper {
 public:
  explicit KillAfterWrite(int n) : FileIoWrapper(FileIo::system()), n_(n) {}
  int64_t writeAt(Handle file, const void* buffer, size_t count, uint64_t offset) override {
    int64_t done = target_->writeAt(file, buffer, count, offset);
    if (++writes_ == n_) raise(SIGKILL);
    return done;
  }

 private:
  int n_;
  int writes_ = 0;
};

bool KilledBySigkill(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

const std::vector<std::pair<std::string, std::string>> kOld = {
    {"data\\keep.txt", "kept as it is"},
    {"data\\replaced.spr", Noise(5000, 1)},
    {"data\\also-replaced.act", Noise(3000, 2)},
};
const std::vector<std::pair<std::string, std::string>> kPatch = {
    {"data\\replaced.spr", Noise(7000, 3)}, {"DATA\\ALSO-REPLACED.ACT", "short now"},
    {"data\\new1.bmp", Noise(4000, 4)},     {"data\\new2.gat", Noise(9000, 5)},
    {"data\\new3.txt", "small new file"},
};

ArchiveContents Expected(const std::vector<std::pair<std::string, std::string>>& base,
                         const std::vector<std::pair<std::string, std::string>>& patch) {
  ArchiveContents out;
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& [name, content] : base) out[lower(name)] = content;
  for (const auto& [name, content] : patch) out[lower(name)] = content;
  return out;
}

TEST(ArchiveCrash, MergeKilledAfterAnyWriteLeavesTheOldOrTheNewArchive) {
  Sandbox box;
  const fs::path path = box / "data.dpk";
  // The old entries sit behind a gap, so the merge fills the gap as well as
  // the end of the file.
  const Bytes base = ArchiveImage(kOld, 20000);
  const Bytes patchImage = ArchiveImage(kPatch);
  const ArchiveContents oldContents = Expected(kOld, {});
  const ArchiveContents newContents = Expected(kOld, kPatch);

  int completedAt = 0;
  for (int n = 1; n < 200 && completedAt == 0; ++n) {
    Sandbox::writeFile(path, base);
    int status = RunInChild([&] {
      KillAfterWrite killer(n);
      MemoryArchiveFile patch;
      if (!patch.source().append(patchImage.data(), patchImage.size()) || !patch.open()) return 2;
      WritableArchive main;
      main.file().setIo(&killer);
      if (!main.openForUpdate(path.string())) return 3;
      main.addPatch(&patch);
      return main.merge() ? 0 : 4;
    });
    if (!KilledBySigkill(status)) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status << " at write " << n;
      completedAt = n;
    }
    auto contents = ReadArchive(path);
    ASSERT_TRUE(contents) << "archive unreadable after a kill at write " << n;
    if (completedAt != 0) {
      EXPECT_EQ(*contents, newContents);
    } else {
      EXPECT_TRUE(*contents == oldContents || *contents == newContents) << "mixed archive after write " << n;
    }
  }
  // Every entry, the table and the header: more than a handful of points.
  EXPECT_GT(completedAt, static_cast<int>(kPatch.size()) + 2);
}

// The whole pass with its compaction: the archive has more than 20 MiB of
// free space, the user answers Yes, and the pass is killed after each write
// of the merge and of the compaction. The level may only advance together
// with the new content.
TEST(ArchiveCrash, PassKilledDuringMergeOrCompactionNeverLosesTheArchive) {
  Sandbox box;
  ScopedChdir here(box.path());
  const fs::path path = box / PassRig::kArchive;
  const Bytes base = ArchiveImage(kOld, 21u << 20);
  const Bytes patchImage = ArchiveImage(kPatch);
  const ArchiveContents oldContents = Expected(kOld, {});
  const ArchiveContents newContents = Expected(kOld, kPatch);

  int completedAt = 0;
  for (int n = 1; n < 200 && completedAt == 0; ++n) {
    Sandbox::writeFile(path, base);
    fs::remove(box / "dpatch.inf");
    fs::remove(box / PatchSession::kCompactedArchiveFile);
    int status = RunInChild([&] {
      KillAfterWrite killer(n);
      PassRig rig(box.path());
      rig.Fresh(&killer);
      rig.Page("patch2.txt", "1 1.dpp\n");
      rig.net->AddFtpFile("1.dpp", patchImage);
      rig.link.answerYes = true;
      rig.session->Run();
      return rig.session->finished() && rig.link.Only("question: ").size() == 1 ? 0 : 5;
    });
    if (!KilledBySigkill(status)) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status << " at write " << n;
      completedAt = n;
    }
    auto contents = ReadArchive(path);
    ASSERT_TRUE(contents) << "archive unreadable after a kill at write " << n;
    PassRig rig(box.path());
    if (*contents == oldContents) {
      EXPECT_FALSE(rig.StoredLevel()) << "level advanced without the merge, write " << n;
    } else {
      EXPECT_EQ(*contents, newContents) << "mixed archive after write " << n;
    }
    if (completedAt != 0) {
      EXPECT_EQ(rig.StoredLevel(), 1u);
      // Compacted: the 21 MiB gap is gone.
      EXPECT_LT(fs::file_size(path), 1u << 20);
    }
  }
  EXPECT_GT(completedAt, static_cast<int>(kPatch.size() + kOld.size()) + 4);
}

}  // namespace
