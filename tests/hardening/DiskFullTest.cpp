// A disk that fills up during the merge or the compaction: the pass runs in a
// child whose file size limit (RLIMIT_FSIZE, with SIGXFSZ ignored so writes
// fail with EFBIG) leaves too little room. The pass must stop with the
// message 31 box, leave the archive readable with its old content and the
// level where it was; the next pass with room completes.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "tests/hardening/HardeningFixtures.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::pair<std::string, std::string>> kOld = {
    {"data\\a.txt", Noise(40000, 7)},
    {"data\\b.spr", "old b"},
};
const std::vector<std::pair<std::string, std::string>> kPatch = {
    {"data\\b.spr", Noise(150000, 8)},
    {"data\\c.bmp", Noise(90000, 9)},
};

// Child exit codes.
constexpr int kStoppedWithBox31 = 10;
constexpr int kOtherOutcome = 11;

class DiskFull : public testing::Test {
 protected:
  // One pass in a child limited to files of `limit` bytes.
  int PassWithLimit(rlim_t limit, bool compact) {
    int status = RunInChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      rlimit rl{limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 12;
      PassRig rig(box.path());
      Script(rig, compact);
      rig.session->Run();
      if (!rig.session->finished() && rig.link.Has(rig.Box31())) return kStoppedWithBox31;
      return kOtherOutcome;
    });
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Script(PassRig& rig, bool compact) {
    rig.Fresh();
    rig.Page("patch2.txt", "1 1.dpp\n");
    rig.net->AddFtpFile("1.dpp", ArchiveImage(kPatch));
    rig.link.answerYes = compact;
  }

  Sandbox box;
  ScopedChdir here{box.path()};
  const fs::path archive = box / PassRig::kArchive;
};

TEST_F(DiskFull, MergeOnAFullDiskStopsWithBox31AndTheNextPassCompletes) {
  Sandbox::writeFile(archive, ArchiveImage(kOld));
  const auto before = ReadArchive(archive);
  ASSERT_TRUE(before);
  const Bytes bytesBefore = Sandbox::readFile(archive);

  // Room for the downloaded patch list and a little growth, not for the patch.
  EXPECT_EQ(PassWithLimit(fs::file_size(archive) + 20000, false), kStoppedWithBox31);
  EXPECT_EQ(ReadArchive(archive), before);
  // What the merge appended before the disk filled was cut back off.
  EXPECT_EQ(Sandbox::readFile(archive), bytesBefore);
  EXPECT_FALSE(fs::exists(box / "dpatch.inf"));

  PassRig rig(box.path());
  Script(rig, false);
  rig.session->Run();
  EXPECT_TRUE(rig.session->finished());
  EXPECT_EQ(rig.StoredLevel(), 1u);
  rig.session.reset();  // releases the archive's lock
  auto after = ReadArchive(archive);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->at("data\\b.spr"), kPatch[0].second);
  EXPECT_EQ(after->at("data\\a.txt"), kOld[0].second);
}

TEST_F(DiskFull, CompactionOnAFullDiskStopsWithBox31AndTheNextPassCompletes) {
  // The old entries lie behind 21 MiB of free space: the merge fits into the
  // front of that gap, below the limit, while the compacted copy cannot be
  // written whole.
  Sandbox::writeFile(archive, ArchiveImage(kOld, 21u << 20));
  const rlim_t limit = 260000;

  EXPECT_EQ(PassWithLimit(limit, true), kStoppedWithBox31);
  auto merged = ReadArchive(archive);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->at("data\\b.spr"), kPatch[0].second);
  EXPECT_EQ(merged->at("data\\a.txt"), kOld[0].second);
  EXPECT_FALSE(fs::exists(box / "dpatch.inf"));

  PassRig rig(box.path());
  Script(rig, true);
  rig.session->Run();
  EXPECT_TRUE(rig.session->finished());
  EXPECT_EQ(rig.StoredLevel(), 1u);
  rig.session.reset();
  EXPECT_EQ(ReadArchive(archive), merged);
  EXPECT_LT(fs::file_size(archive), 1u << 20);
}

}  // namespace
