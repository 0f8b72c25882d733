// One whole patch pass in the window, against FTP and HTTP servers on the
// loopback interface, ending with a screenshot of the finished window.

#include <sys/stat.h>
#include <cstdlib>

#include <filesystem>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWebEngineView>

#include "archive/ArchiveBuilder.h"
#include "package/PackageWriter.h"
#include "platform/MessageId.h"
#include "platform/StatusText.h"
#include "resources/strings/Language.h"
#include "session/PatchSession.h"
#include "tests/support/LoopbackServers.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestData.h"
#include "tests/ui/PageServer.h"
#include "tests/ui/UiFixtures.h"
#include "ui/CFileView.h"
#include "ui/MainDialog.h"
#include "ui/QtSessionLink.h"
#include "ui/SessionHost.h"
#include "ui/StatusPanel.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The window as the user sees it: the skin's cut-away parts transparent.
QImage screenshot(MainDialog& dialog) {
  QImage shot(dialog.size(), QImage::Format_ARGB32);
  shot.fill(Qt::transparent);
  QPainter p(&shot);
  p.setClipRegion(dialog.mask());
  p.drawImage(QPoint(0, 0), dialog.grab().toImage());
  return shot;
}

// Where the finished pass's picture goes; the others go beside it.
// PATCH_SCREENSHOT_PATH in the environment moves them, for a run by a user who
// may not write to the build tree.
fs::path ScreenshotFile() {
  const char* path = std::getenv("PATCH_SCREENSHOT_PATH");
  return path != nullptr && *path != '\0' ? path : PATCH_SCREENSHOT_PATH;
}

// The publisher's web and FTP folders and the game directory with its skin.
struct PassFolders {
  fs::path web;
  fs::path ftp;
  fs::path game;

  explicit PassFolders(const Sandbox& box)
      : web(box / "web" / "dunpatch2"), ftp(box / "ftp" / "pub" / "morvane" / "DunPatch"), game(box / "game") {
    fs::create_directories(web);
    fs::create_directories(ftp);
    fs::create_directories(game / "PatchClient");
    for (const auto& entry : fs::directory_iterator(PATCH_SKIN_DIR))
      fs::copy_file(entry.path(), game / "PatchClient" / entry.path().filename());
  }
};

TEST(EndToEnd, WholePassInTheWindowThenStart) {
  Sandbox box;
  const PassFolders folders(box);
  const fs::path& web = folders.web;
  const fs::path& ftp = folders.ftp;
  const fs::path& game = folders.game;

  // The publisher: two archive patches around one package.
  Sandbox::writeFile(web / "patch_allow.txt", std::string("allow"));
  Sandbox::writeFile(web / "patch2.txt", std::string("1 one.dpp\n2 two.pgz\n3 three.dpp\n"));
  Sandbox::writeFile(ftp / "one.dpp", ArchiveImage({{"one.txt", "first"}}));
  ASSERT_TRUE(PackageWriter::WriteRecords(
      ftp / "two.pgz", {PackageRecord::Directory("data"),
                        PackageRecord::File("data\\two.bin", RandomBytes(256 * 1024, 11)), PackageRecord::End()}));
  Sandbox::writeFile(ftp / "three.dpp", ArchiveImage({{"one.txt", "replaced"}, {"three.txt", "third"}}));
  Sandbox::writeFile(game / "ddata.dpk", ArchiveImage({{"base.txt", "base"}}));
  Sandbox::writeFile(game / "dunexe.exe",
                     std::string("#!/bin/sh\necho \"$@\" > launched.part && mv launched.part launched\n"));
  ::chmod((game / "dunexe.exe").c_str(), 0755);

  auto http = StartHttpServer(box / "web");
  auto ftpServer = StartFtpServer(box / "ftp");
  ASSERT_TRUE(http && ftpServer);
  // The notice site: a page the view renders (served as HTML).
  PageServer site;
  ASSERT_TRUE(site.listening());
  site.add("/gamenotice/Dunmere.html",
           "<html><head><title>Notice</title></head>"
           "<body style='font-family:sans-serif;background:#eef3fa;color:#203050;margin:16px'>"
           "<h2>Server news</h2><p>The realm is open. Today's patch brings new resources.</p>"
           "<ul><li>one.dpp &mdash; archive patch</li><li>two.pgz &mdash; resource package</li>"
           "<li>three.dpp &mdash; archive patch</li></ul></body></html>");

  ScopedChdir chdir(game);
  PatchSession::Setup setup;
  setup.hosts = {http->hostPort(), ftpServer->hostPort(), site.hostPort()};
  PatchSession session(std::move(setup));
  QtSessionLink link;
  std::vector<std::string> opened;
  SessionHost host(session, SessionHost::WorkerEnd::Join,
                   [&](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
  auto dialog = std::make_unique<MainDialog>(host, link);
  ASSERT_TRUE(dialog->Initialise());
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));

  ASSERT_TRUE(WaitUntil([&] { return dialog->Button(MainDialog::kStart).isEnabled(); }, 60000))
      << "status: " << dialog->Panel()->Text().toStdString();
  EXPECT_TRUE(session.finished());
  EXPECT_EQ(StoredLevel(game / "dpatch.inf"), 3u);
  EXPECT_EQ(Sandbox::readFile(game / "data" / "two.bin"), RandomBytes(256 * 1024, 11));
  ASSERT_TRUE(WaitUntil([&] { return dialog->Panel()->Text() == "Finished patching!"; }));
  EXPECT_EQ(dialog->Panel()->Progress(), 100);
  EXPECT_TRUE(WaitUntil([&] { return dialog->NoticeView()->title() == "Notice"; }, 20000));
  QTest::qWait(300);  // let the page paint

  const QImage shot = screenshot(*dialog);
  const fs::path shotPath = ScreenshotFile();
  fs::create_directories(shotPath.parent_path());
  ASSERT_TRUE(shot.save(QString::fromStdString(shotPath.string())));
  // The full bar in the picture: the last cell of the status panel.
  const QPoint lastCell = dialog->Panel()->geometry().topLeft() + QPoint(497, 21);
  EXPECT_EQ(shot.pixel(lastCell) & 0xFFFFFF, 0xB3CA67u);
  EXPECT_EQ(qAlpha(shot.pixel(0, 509)), 0) << "the cut-away corner stays transparent";

  // The Home button opens the bare root of the home site.
  QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, {}, dialog->Button(MainDialog::kHome).geometry().center());
  EXPECT_EQ(opened, (std::vector<std::string>{"http://" + site.hostPort()}));

  QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, {}, dialog->Button(MainDialog::kStart).geometry().center());
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(game / "launched"); }));
  dialog.reset();
}

// One pass in the window with the messages of `language`, until the status
// line reads `awaited` and the pass has ended; the package is cut short when
// `damaged`, so the pass stops on it. With `shotName` the window is
// photographed at the end (beside the main screenshot).
void PassInCatalog(Language language, bool damaged, const std::string& awaited, const char* shotName,
                   const char* news) {
  Sandbox box;
  const PassFolders folders(box);
  const fs::path& web = folders.web;
  const fs::path& ftp = folders.ftp;
  const fs::path& game = folders.game;
  Sandbox::writeFile(web / "patch_allow.txt", std::string("allow"));
  Sandbox::writeFile(web / "patch2.txt", std::string("1 one.dpp\n2 two.pgz\n"));
  Sandbox::writeFile(ftp / "one.dpp", ArchiveImage({{"one.txt", "first"}}));
  ASSERT_TRUE(PackageWriter::WriteRecords(
      ftp / "two.pgz", {PackageRecord::Directory("data"),
                        PackageRecord::File("data\\two.bin", RandomBytes(64 * 1024, 11)), PackageRecord::End()}));
  // A package cut short inside its compressed stream cannot be decompressed.
  if (damaged) fs::resize_file(ftp / "two.pgz", fs::file_size(ftp / "two.pgz") / 2);
  Sandbox::writeFile(game / "ddata.dpk", ArchiveImage({{"base.txt", "base"}}));

  auto http = StartHttpServer(box / "web");
  auto ftpServer = StartFtpServer(box / "ftp");
  ASSERT_TRUE(http && ftpServer);
  PageServer site;
  ASSERT_TRUE(site.listening());
  site.add("/gamenotice/Dunmere.html",
           "<html><head><meta charset='utf-8'><title>Notice</title></head>"
           "<body style='font-family:sans-serif;background:#eef3fa;color:#203050;margin:16px'>" +
               std::string("<h2>Server news</h2><p>") + news + "</p></body></html>");

  ScopedChdir chdir(game);
  PatchSession::Setup setup;
  setup.hosts = {http->hostPort(), ftpServer->hostPort(), site.hostPort()};
  setup.language = language;
  PatchSession session(std::move(setup));
  QtSessionLink link;
  SessionHost host(session, SessionHost::WorkerEnd::Join, [](const QUrl&) {});
  auto dialog = std::make_unique<MainDialog>(host, link);
  ASSERT_TRUE(dialog->Initialise());
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));

  ASSERT_TRUE(WaitUntil([&] { return dialog->Panel()->Text() == QString::fromStdString(awaited); }, 60000))
      << "status: " << dialog->Panel()->Text().toStdString();
  ASSERT_TRUE(WaitUntil([&] { return !session.running(); }, 60000));
  EXPECT_EQ(session.finished(), !damaged);
  EXPECT_EQ(dialog->Button(MainDialog::kStart).isEnabled(), !damaged);
  if (shotName != nullptr) {
    EXPECT_TRUE(WaitUntil([&] { return dialog->NoticeView()->title() == "Notice"; }, 20000));
    QTest::qWait(300);
    const fs::path shotPath = ScreenshotFile().parent_path() / shotName;
    fs::create_directories(shotPath.parent_path());
    EXPECT_TRUE(screenshot(*dialog).save(QString::fromStdString(shotPath.string())));
  }
  dialog.reset();
}

std::string CatalogText(Language language, MessageId id, const char* name) {
  char text[256];
  StringLoaderFor(language)(static_cast<uint32_t>(id), text, sizeof text);
  return StatusTextWithName(text, name);
}

// A pass that stops on a damaged package, in each catalog: the status panel
// shows that catalog's text.
TEST(EndToEnd, StoppedPassInEachCatalog) {
  const std::tuple<Language, const char*, const char*> cases[] = {
      {Language::kProgram, "two.pgz ?? ?? ??? ??????.", "Today's patch brings new resources."},
      {Language::kKorean, "two.pgz 패키지를 적용하지 못했습니다.", "오늘의 패치로 새 리소스가 추가됩니다."},
      {Language::kEnglish, "two.pgz: the package cannot be applied.", "Today's patch brings new resources."},
  };
  for (const auto& [language, stopText, news] : cases) {
    SCOPED_TRACE(stopText);
    ASSERT_EQ(CatalogText(language, MessageId::kCannotApply, "two.pgz"), stopText);
    PassInCatalog(language, true, stopText, nullptr, news);
  }
}

// A finished pass in Korean and in English, photographed for the README.
TEST(EndToEnd, FinishedPassInKoreanAndEnglish) {
  const std::tuple<Language, const char*, const char*> cases[] = {
      {Language::kKorean, "window-ko.png", "오늘의 패치로 새 리소스가 추가됩니다."},
      {Language::kEnglish, "window-en.png", "Today's patch brings new resources."},
  };
  for (const auto& [language, shotName, news] : cases) {
    SCOPED_TRACE(shotName);
    PassInCatalog(language, false, CatalogText(language, MessageId::kFinished, ""), shotName, news);
  }
}

}  // namespace
