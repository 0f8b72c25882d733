// The contained tree walker: files and directories land below the base and
// nowhere else, whatever is planted in the tree.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ContainedTree.h"
#include "tests/support/Sandbox.h"

namespace {

namespace fs = std::filesystem;
using Parts = std::vector<std::string>;
using Step = ContainedTree::Step;
using Parents = ContainedTree::Parents;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ContainedTreeTest : public ::testing::Test {
 protected:
  // Each test gets a base directory and a sibling outside directory holding a victim file. The
  // tree is opened on base, and the cases check that outside stays as it was.
  void SetUp() override {
    fs::create_directories(base());
    fs::create_directories(outside());
    Sandbox::writeFile(outside() / "victim", std::string("untouched"));
    ASSERT_TRUE(tree_.open(base().string()));
  }
  fs::path base() const { return box_ / "base"; }
  fs::path outside() const { return box_ / "outside"; }

  // Short-circuits, so a failed create writes nothing. Success needs create, write and close all
  // to succeed. By default, parents must already exist.
  bool Write(const Parts& parts, const std::string& text, Parents parents = Parents::kMustExist) {
    ContainedFile file = tree_.createFile(parts, parents);
    return file.valid() && file.write(text.data(), text.size()) && file.close();
  }

  Sandbox box_;
  ContainedTree tree_;
};

TEST_F(ContainedTreeTest, FilesLandWhereTheirPartsSayAcrossDirectoryChanges) {
  ASSERT_TRUE(tree_.makeDirectory({"a"}));
  ASSERT_TRUE(tree_.makeDirectory({"b"}));
  ASSERT_TRUE(tree_.makeDirectory({"a", "c"}));
  // Alternating directories: the kept-open directory must follow each change.
  ASSERT_TRUE(Write({"a", "1"}, "a1"));
  ASSERT_TRUE(Write({"b", "2"}, "b2"));
  ASSERT_TRUE(Write({"a", "c", "3"}, "ac3"));
  ASSERT_TRUE(Write({"a", "4"}, "a4"));
  ASSERT_TRUE(Write({"top"}, "top"));
  EXPECT_EQ(ReadText(base() / "a" / "1"), "a1");
  EXPECT_EQ(ReadText(base() / "b" / "2"), "b2");
  EXPECT_EQ(ReadText(base() / "a" / "c" / "3"), "ac3");
  EXPECT_EQ(ReadText(base() / "a" / "4"), "a4");
  EXPECT_EQ(ReadText(base() / "top"), "top");
  // An existing directory is refused, as is one below a missing parent.
  EXPECT_FALSE(tree_.makeDirectory({"a"}));
  EXPECT_FALSE(tree_.makeDirectory({"missing", "x"}));
}

TEST_F(ContainedTreeTest, AnExistingFileIsEmptiedAndRewritten) {
  Sandbox::writeFile(base() / "f", std::string("a much longer old content"));
  ASSERT_TRUE(Write({"f"}, "new"));
  EXPECT_EQ(ReadText(base() / "f"), "new");
}

TEST_F(ContainedTreeTest, MissingParentsAreCreatedOnlyWhenAsked) {
  EXPECT_FALSE(Write({"x", "y", "f"}, "no"));
  // The walk stops at the first missing component, "x", and names it.
  EXPECT_EQ(tree_.failedStep(), Step::kEnterDirectory);
  EXPECT_EQ(tree_.failedName(), "x");
  // Nothing is created on the way when parents must exist.
  EXPECT_FALSE(fs::exists(base() / "x"));
  ASSERT_TRUE(Write({"x", "y", "f"}, "yes", Parents::kCreate));
  EXPECT_EQ(ReadText(base() / "x" / "y" / "f"), "yes");
  // Existing parents are fine too.
  ASSERT_TRUE(Write({"x", "g"}, "g", Parents::kCreate));
  EXPECT_EQ(ReadText(base() / "x" / "g"), "g");
}

// Each planted thing must stop the write before it reaches outside, for both
// ways of treating parents.
TEST_F(ContainedTreeTest, PlantedLinksFifosAndFilesNeverLeadOutside) {
  // plant builds the trap inside a freshly emptied base, parts is the path asked for, and step is
  // the failure step the tree must report.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    Parts parts;
    Step step;
  };
  const fs::path victim = outside() / "victim";
  // Shared with the reader case's lambda by reference, so the loop can close the FIFO's reading
  // end after that case and reset it for the next.
  int reader = -1;
  const std::vector<Case> cases = {
      {"link to a directory on the way",
       [&](const fs::path& b) { fs::create_directory_symlink(outside(), b / "d"); },
       {"d", "victim"},
       Step::kEnterDirectory},
      {"link to a file at the end",
       [&](const fs::path& b) { fs::create_symlink(victim, b / "f"); },
       {"f"},
       Step::kCreate},
      {"dangling link at the end",
       [&](const fs::path& b) { fs::create_symlink(outside() / "new", b / "f"); },
       {"f"},
       Step::kCreate},
      // Without a reader a FIFO cannot even be opened for writing without
      // blocking; with one it opens and is refused as no regular file.
      {"fifo at the end",
       [&](const fs::path& b) { ASSERT_EQ(::mkfifo((b / "f").c_str(), 0600), 0); },
       {"f"},
       Step::kCreate},
      {"fifo with a reader at the end",
       [&](const fs::path& b) {
         ASSERT_EQ(::mkfifo((b / "f").c_str(), 0600), 0);
         // O_NONBLOCK lets a read-only open of a FIFO return at once without a writer. The tree's
         // later write-open then succeeds, and the tree must refuse the file as not regular.
         reader = ::open((b / "f").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         ASSERT_GE(reader, 0);
       },
       {"f"},
       Step::kNotRegular},
      {"directory at the end", [&](const fs::path& b) { fs::create_directory(b / "f"); }, {"f"}, Step::kCreate},
      {"file on the way",
       [&](const fs::path& b) { Sandbox::writeFile(b / "d", std::string("x")); },
       {"d", "victim"},
       Step::kEnterDirectory},
  };
  // Every case runs under both ways of treating parents, 7 cases x 2 = 14 runs, because creating
  // parents must not follow a planted link either.
  for (Parents parents : {Parents::kMustExist, Parents::kCreate}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (parents == Parents::kCreate ? ", creating parents" : ""));
      fs::remove_all(base());
      fs::create_directories(base());
      c.plant(base());
      // A new tree per case, opened after the plant so that it sees the planted entries.
      ContainedTree tree;
      ASSERT_TRUE(tree.open(base().string()));
      ContainedFile file = tree.createFile(c.parts, parents);
      EXPECT_FALSE(file.valid());
      EXPECT_EQ(tree.failedStep(), c.step);
      EXPECT_EQ(ReadText(victim), "untouched");
      // The dangling link points at outside/new; following it would have created that file.
      EXPECT_FALSE(fs::exists(outside() / "new"));
      // Exactly one entry, the victim, is still in the outside directory.
      EXPECT_EQ(std::distance(fs::directory_iterator(outside()), fs::directory_iterator()), 1);
      if (reader >= 0) ::close(reader);
      reader = -1;
    }
  }
}

TEST_F(ContainedTreeTest, RemoveTakesAFailedFileAwayAndCloseKeepsIt) {
  ASSERT_TRUE(tree_.makeDirectory({"d"}));
  ContainedFile kept = tree_.createFile({"d", "kept"});
  ContainedFile dropped = tree_.createFile({"d", "dropped"});
  ASSERT_TRUE(kept.valid() && dropped.valid());
  ASSERT_TRUE(dropped.write("partial", 7));
  ASSERT_TRUE(kept.write("whole", 5));
  // remove deletes the partly written file while the other file in the same directory stays open.
  dropped.remove();
  ASSERT_TRUE(kept.close());
  // Destroying a closed file keeps it.
  kept = ContainedFile();
  EXPECT_EQ(ReadText(base() / "d" / "kept"), "whole");
  EXPECT_FALSE(fs::exists(base() / "d" / "dropped"));
}

TEST_F(ContainedTreeTest, MakeWritableLetsAReadOnlyFileBeReplaced) {
  Sandbox::writeFile(base() / "ro", std::string("old"));
  fs::permissions(base() / "ro", fs::perms::owner_read | fs::perms::group_read);
  // Adds owner write to the read-only file, so the rewrite that follows can open it.
  tree_.makeWritable({"ro"});
  EXPECT_NE(fs::status(base() / "ro").permissions() & fs::perms::owner_write, fs::perms::none);
  ASSERT_TRUE(Write({"ro"}, "new"));
  EXPECT_EQ(ReadText(base() / "ro"), "new");
  // A link is left alone: its target's permissions are not the tree's.
  fs::permissions(outside() / "victim", fs::perms::owner_read);
  fs::create_symlink(outside() / "victim", base() / "link");
  tree_.makeWritable({"link"});
  // The victim is still without owner write after makeWritable on a link to it.
  EXPECT_EQ(fs::status(outside() / "victim").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST(ContainedTree, AClosedTreeRefusesEverything) {
  ContainedTree tree;
  EXPECT_FALSE(tree.createFile({"f"}).valid());
  EXPECT_FALSE(tree.makeDirectory({"d"}));
  Sandbox box;
  // Opening a missing base fails and names the open-base step. The tree then stays closed.
  EXPECT_FALSE(tree.open((box / "missing").string()));
  EXPECT_EQ(tree.failedStep(), Step::kOpenBase);
}

}  // namespace
