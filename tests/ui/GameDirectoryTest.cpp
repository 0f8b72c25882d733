// Where the window works and where it finds its skin: the game directory the
// player picked once, and the installed skin behind a game's own.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>

#include "tests/ui/UiFixtures.h"
#include "ui/GameDirectory.h"
#include "ui/MainDialog.h"
#include "ui/QtSessionLink.h"
#include "ui/SkinFiles.h"

namespace {

namespace fs = std::filesystem;

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

void CopySkin(const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(PATCH_SKIN_DIR))
    fs::copy_file(entry.path(), to / entry.path().filename());
}

// Settings in a file of the test's own, never the user's.
struct TestSettings {
  explicit TestSettings(const Sandbox& box) : settings(Q(box / "patchclient.conf"), QSettings::IniFormat) {}
  QSettings settings;
};

struct Asked {
  std::vector<QString> starts;
  QString answer;
  GameDirectory::Ask ask() {
    return [this](const QString& start) {
      starts.push_back(start);
      return answer;
    };
  }
};

TEST(GameDirectory, AskedOnceThenRemembered) {
  Sandbox box;
  fs::create_directories(box / "game");
  TestSettings s(box);
  Asked asked;
  asked.answer = Q(box / "game");

  EXPECT_EQ(GameDirectory::Choose(s.settings, false, asked.ask()), Q(box / "game"));
  ASSERT_EQ(asked.starts.size(), 1u);
  EXPECT_EQ(asked.starts[0], QDir::homePath());

  // A fresh settings object reads the choice back from the file.
  TestSettings reread(box);
  asked.answer = Q(box / "other");
  EXPECT_EQ(GameDirectory::Choose(reread.settings, false, asked.ask()), Q(box / "game"));
  EXPECT_EQ(asked.starts.size(), 1u) << "a remembered directory is not asked for again";
}

TEST(GameDirectory, AskedAgainWhenGoneOrWhenTheUserWantsTo) {
  Sandbox box;
  fs::create_directories(box / "game");
  fs::create_directories(box / "moved");
  TestSettings s(box);
  Asked asked;
  asked.answer = Q(box / "game");
  ASSERT_EQ(GameDirectory::Choose(s.settings, false, asked.ask()), Q(box / "game"));

  // Choosing again opens the dialog at the remembered directory.
  asked.answer = Q(box / "moved");
  EXPECT_EQ(GameDirectory::Choose(s.settings, true, asked.ask()), Q(box / "moved"));
  ASSERT_EQ(asked.starts.size(), 2u);
  EXPECT_EQ(asked.starts[1], Q(box / "game"));

  // The remembered directory is gone: asked again, from the home directory.
  fs::remove(box / "moved");
  asked.answer = Q(box / "game");
  EXPECT_EQ(GameDirectory::Choose(s.settings, false, asked.ask()), Q(box / "game"));
  ASSERT_EQ(asked.starts.size(), 3u);
  EXPECT_EQ(asked.starts[2], QDir::homePath());
}

TEST(GameDirectory, CancellingKeepsTheRememberedDirectory) {
  Sandbox box;
  fs::create_directories(box / "game");
  TestSettings s(box);
  Asked asked;
  asked.answer = QString();
  EXPECT_TRUE(GameDirectory::Choose(s.settings, false, asked.ask()).isEmpty());
  EXPECT_FALSE(s.settings.contains(GameDirectory::kSettingsKey));

  asked.answer = Q(box / "game");
  ASSERT_EQ(GameDirectory::Choose(s.settings, false, asked.ask()), Q(box / "game"));
  asked.answer = QString();
  EXPECT_TRUE(GameDirectory::Choose(s.settings, true, asked.ask()).isEmpty());
  EXPECT_EQ(s.settings.value(GameDirectory::kSettingsKey).toString(), Q(box / "game"));
}

// Sets the fallback folders for one test and clears them afterwards.
struct ScopedFallbacks {
  explicit ScopedFallbacks(const QStringList& dirs) { SkinFiles::SetFallbackDirs(dirs); }
  ~ScopedFallbacks() { SkinFiles::SetFallbackDirs({}); }
};

TEST(SkinFiles, TheGameDirectorysOwnSkinComesFirstThenTheFirstInstalledOne) {
  Sandbox box;
  fs::create_directories(box / "game");
  fs::create_directories(box / "empty");
  CopySkin(box / "installed" / "PatchClient");
  CopySkin(box / "beside" / "PatchClient");
  ScopedChdir chdir(box / "game");
  ScopedFallbacks fallbacks(
      {Q(box / "empty"), Q(box / "installed" / "PatchClient"), Q(box / "beside" / "PatchClient")});

  EXPECT_EQ(SkinFiles::Path("start.bmp"), Q(box / "installed" / "PatchClient" / "start.bmp"));

  CopySkin(box / "game" / "PatchClient");
  EXPECT_EQ(SkinFiles::Path("start.bmp"), QStringLiteral("PatchClient/start.bmp"));

  // A folder with button bitmaps but no skin.bmp is not a skin.
  fs::remove(box / "game" / "PatchClient" / "skin.bmp");
  EXPECT_EQ(SkinFiles::Dir(), Q(box / "installed" / "PatchClient"));
}

TEST(SkinFiles, TheWindowIsSkinnedFromTheInstalledFolderWhenTheGameHasNone) {
  Sandbox box;
  fs::create_directories(box / "game");
  CopySkin(box / "share" / "PatchClient");
  ScopedChdir chdir(box / "game");
  ScopedFallbacks fallbacks({Q(box / "share" / "PatchClient")});

  QtSessionLink link;
  FakeHost host;
  {
    MainDialog dialog(host, link);
    ASSERT_TRUE(dialog.Initialise());
    EXPECT_TRUE(dialog.Button(MainDialog::kExit).isVisibleTo(&dialog))
        << "the buttons' bitmaps come from the same folder";
  }
  host.JoinWorker();
  EXPECT_EQ(host.workersStarted.load(), 1);
}

}  // namespace
