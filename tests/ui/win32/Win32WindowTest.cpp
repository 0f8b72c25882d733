// The Win32 window on a display: its shape, its buttons under synthetic
// clicks, its keys, the session's link, and a whole patch pass ending in a
// screenshot.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "package/PackageWriter.h"
#include "platform/ProcessLauncher.h"
#include "resources/strings/Language.h"
#include "session/PatchSession.h"
#include "tests/support/FakeNetworkClient.h"
#include "tests/support/LoopbackServers.h"
#include "tests/support/PassRig.h"
#include "tests/support/RecordingLauncher.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestData.h"
#include "tests/ui/win32/Win32Fixtures.h"
#include "ui/win32/SkinDirectory.h"
#include "ui/win32/WideText.h"
#include "ui/win32/Win32MainWindow.h"
#include "ui/win32/Win32SessionHost.h"
#include "ui/win32/Win32SessionLink.h"
#include "ui/win32/WindowMessages.h"

namespace {

namespace fs = std::filesystem;
using W = Win32MainWindow;

// True only when the window has a region and the point, taken relative to the window's top-left
// corner, lies in it; a window without a region gives false everywhere, so a false here can also
// mean the window was never shaped.
bool InWindowRegion(HWND window, int x, int y) {
  // GetWindowRgn copies into a region that already exists, so an empty one is made first and
  // deleted once the test is done.
  HRGN region = ::CreateRectRgn(0, 0, 0, 0);
  const bool has = ::GetWindowRgn(window, region) != ERROR;
  const bool inside = has && ::PtInRegion(region, x, y) != FALSE;
  ::DeleteObject(region);
  return inside;
}

// The window with a recording host, set up from the skin beside the tests.
class WindowRig : public testing::Test {
 protected:
  // The link is made first because the window keeps a reference to it; the callback collects every
  // address the notice pane asks to open, for checks on opened.
  void SetUp() override {
    link = std::make_unique<Win32SessionLink>();
    window =
        std::make_unique<Win32MainWindow>(host, *link, SkinDirectory::Find(), W::OnClose::Stay, W::NoticePane::Plain,
                                          [this](const std::wstring& url) { opened.push_back(url); });
    // ASSERT ends the test when Create fails, so no later step touches a window that was never
    // made.
    ASSERT_TRUE(window->Create());
    Pump();
  }
  void TearDown() override {
    // The window is destroyed here, before Pump is called, so anything its teardown leaves is
    // pumped within this test and not the next one.
    window.reset();
    Pump();
  }
  // The child window of the skin button with this id, the target of the synthetic clicks and the
  // region checks.
  HWND ButtonWindow(int id) { return window->Button(id).hwnd(); }

  // Records what the window asks of the host (workersStarted, pagesOpened, launches); the tests
  // set finished and statusText to steer it.
  RecordingHost host;
  std::unique_ptr<Win32SessionLink> link;
  std::unique_ptr<Win32MainWindow> window;
  std::vector<std::wstring> opened;
};

TEST_F(WindowRig, OpensShapedWithEveryPartAndTheWorkerStarted) {
  HWND hwnd = window->hwnd();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_TRUE(::IsWindowVisible(hwnd));
  RECT frame{};
  ::GetWindowRect(hwnd, &frame);
  // The outer rectangle, frame included, must match the skin's fixed kWidth by kHeight.
  EXPECT_EQ(frame.right - frame.left, W::kWidth);
  EXPECT_EQ(frame.bottom - frame.top, W::kHeight);
  wchar_t title[64] = {};
  ::GetWindowTextW(hwnd, title, 64);
  EXPECT_EQ(std::wstring(title), L"Patch Client");
  // Create starts the session's worker exactly once.
  EXPECT_EQ(host.workersStarted, 1);
  EXPECT_TRUE(link->StatusPanelExists());

  // The region follows the skin: a key-colour pixel is outside, the body in.
  const SkinImage& canvas = window->Canvas();
  // ASSERT, because the region check below means something only if the skin's corner pixel really
  // is the key colour.
  ASSERT_EQ(canvas.Pixel(0, 0), 0xFF00FFu);
  EXPECT_FALSE(InWindowRegion(hwnd, 0, 0));
  EXPECT_TRUE(InWindowRegion(hwnd, W::kWidth / 2, W::kHeight / 2));

  // Each button is shown, cut to its own shape: the strip's key-colour
  // corner is outside it.
  for (int id : {W::kBeginner, W::kSupport, W::kGms, W::kStart, W::kHome, W::kExit}) {
    // The id labels any failure in this pass of the loop.
    SCOPED_TRACE(id);
    HWND button = ButtonWindow(id);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(::IsWindowVisible(button));
    // Point (0, 0) of each button lies on its strip's key-colour corner, and (40, 11) lies on the
    // face of every one of the six.
    EXPECT_FALSE(InWindowRegion(button, 0, 0));
    EXPECT_TRUE(InWindowRegion(button, 40, 11));
    // Start alone is disabled at creation; the window's enabled flag and the drawn frame must
    // agree for each button.
    EXPECT_EQ(::IsWindowEnabled(button) != FALSE, id != W::kStart);
    EXPECT_EQ(window->Button(id).State(), id == W::kStart ? Win32SkinButton::kDisabled : Win32SkinButton::kNormal);
  }
  EXPECT_TRUE(::IsWindowVisible(window->Panel().hwnd()));
  EXPECT_TRUE(::IsWindowVisible(window->Notice().hwnd()));
}

TEST_F(WindowRig, ButtonClicksReachTheirCommands) {
  // Web pages open for the four page buttons; Start stays dead while disabled.
  for (int id : {W::kBeginner, W::kSupport, W::kGms, W::kHome}) PostClick(ButtonWindow(id), 40, 11);
  // Clicks at (40, 11) on the four page buttons must reach the host in the same order, one page
  // each.
  EXPECT_EQ(host.pagesOpened, (std::vector<int>{W::kBeginner, W::kSupport, W::kGms, W::kHome}));
  // Start is still disabled, so this click neither launches nor closes.
  PostClick(ButtonWindow(W::kStart), 50, 11);
  EXPECT_FALSE(window->Closed());

  // Enabled by the worker's message, Start launches the finished pass once
  // and closes the window.
  host.finished = true;
  ::SendMessageW(window->hwnd(), WindowMessages::kEnableStart, 0, 0);
  // host.finished was set before the enable message, so Start now shows the normal frame and finds
  // a finished pass to launch.
  EXPECT_EQ(window->Button(W::kStart).State(), Win32SkinButton::kNormal);
  PostClick(ButtonWindow(W::kStart), 50, 11);
  EXPECT_EQ(host.launches, 1);
  // Launching closes the window, and closing also removes the link's status panel.
  EXPECT_TRUE(window->Closed());
  EXPECT_FALSE(link->StatusPanelExists());
}

TEST_F(WindowRig, APressDraggedOutSendsNothingAndBackInCounts) {
  HWND exitButton = ButtonWindow(W::kExit);
  Win32SkinButton& exit = window->Button(W::kExit);
  ::SendMessageW(exitButton, WM_MOUSEMOVE, 0, MAKELPARAM(50, 11));
  // A move with no button held only hovers.
  EXPECT_EQ(exit.State(), Win32SkinButton::kHover);

  ::SendMessageW(exitButton, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 11));
  EXPECT_EQ(exit.State(), Win32SkinButton::kPressed);
  ::SendMessageW(exitButton, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(50, 60));
  // Dragged to (50, 60), below the face, the held press falls back to the normal frame.
  EXPECT_EQ(exit.State(), Win32SkinButton::kNormal);
  ::SendMessageW(exitButton, WM_LBUTTONUP, 0, MAKELPARAM(50, 60));
  // Released outside, the press fires nothing, so Exit has not closed the window.
  EXPECT_FALSE(window->Closed());

  ::SendMessageW(exitButton, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 11));
  ::SendMessageW(exitButton, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(-5, 11));
  ::SendMessageW(exitButton, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(50, 11));
  // The second press leaves at x = -5 and returns; back inside it shows pressed again, and the
  // release there counts as a click on Exit.
  EXPECT_EQ(exit.State(), Win32SkinButton::kPressed);
  ::SendMessageW(exitButton, WM_LBUTTONUP, 0, MAKELPARAM(50, 11));
  EXPECT_TRUE(window->Closed());
}

TEST_F(WindowRig, DisablingShowsTheDisabledFrameAndEnablingTheNormalOne) {
  Win32SkinButton& home = window->Button(W::kHome);
  ::SendMessageW(home.hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(50, 11));
  ASSERT_EQ(home.State(), Win32SkinButton::kHover);
  ::EnableWindow(home.hwnd(), FALSE);
  EXPECT_EQ(home.State(), Win32SkinButton::kDisabled);
  ::EnableWindow(home.hwnd(), TRUE);
  // Re-enabling shows the normal frame, not the hover state the button had before it was disabled.
  EXPECT_EQ(home.State(), Win32SkinButton::kNormal);
}

TEST_F(WindowRig, DraggingTheBodyMovesTheWindow) {
  RECT before{};
  ::GetWindowRect(window->hwnd(), &before);
  ::SendMessageW(window->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(200, 40));
  ::SendMessageW(window->hwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(230, 20));
  ::SendMessageW(window->hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(230, 20));
  RECT after{};
  ::GetWindowRect(window->hwnd(), &after);
  // Pressed at (200, 40) and moved to (230, 20), the window follows the pointer by 230 - 200 = 30
  // across and 20 - 40 = -20 down, keeping its size.
  EXPECT_EQ(after.left - before.left, 30);
  EXPECT_EQ(after.top - before.top, -20);
  EXPECT_EQ(after.right - after.left, W::kWidth);
}

TEST(Win32MainWindowKeys, EnterAndEscapeCloseWithoutStartingTheGame) {
  // On the window itself both keys close it; in the notice pane Enter is
  // Start (which launches only after a finished pass) and Escape is Exit.
  const struct {
    bool inNotice;
    WPARAM key;
    bool finished;
    int launches;
  } cases[] = {
      {false, VK_ESCAPE, true, 0}, {false, VK_RETURN, true, 0}, {true, VK_ESCAPE, true, 0},
      {true, VK_RETURN, false, 0}, {true, VK_RETURN, true, 1},
  };
  for (const auto& [inNotice, key, finished, launches] : cases) {
    SCOPED_TRACE(std::to_string(inNotice) + " " + std::to_string(key) + " " + std::to_string(finished));
    // A fresh host, link and window per case, because every case ends with the window closed.
    RecordingHost host;
    host.finished = finished;
    Win32SessionLink link;
    Win32MainWindow window(host, link, SkinDirectory::Find(), W::OnClose::Stay, W::NoticePane::Plain);
    ASSERT_TRUE(window.Create());
    // The key goes either to the top-level window or to the notice pane's own child window.
    HWND target = inNotice ? window.Notice().hwnd() : window.hwnd();
    ::PostMessageW(target, WM_KEYDOWN, key, 0);
    Pump();
    EXPECT_TRUE(window.Closed());
    // Only Enter in the notice pane after a finished pass launches; all five cases close.
    EXPECT_EQ(host.launches, launches);
  }
}

TEST_F(WindowRig, TheNoticePaneShowsTheAddressAndOpensItOnAClick) {
  // A 28-character prefix and 2000 letters, far more than the window keeps; SendMessageW returns
  // only after the message is handled, so the pointer into url stays valid throughout.
  const std::string url = "http://site.test/gamenotice/" + std::string(2000, 'a');
  ::SendMessageW(window->hwnd(), WindowMessages::kNavigateNotice, 0, reinterpret_cast<LPARAM>(url.c_str()));
  // Cut to the 1023 bytes the window takes.
  EXPECT_EQ(window->Notice().Url(), WideFromUtf8(url.substr(0, 1023)));
  PostClick(window->Notice().hwnd(), 100, 100);
  ASSERT_EQ(opened.size(), 1u);
  // The click hands the callback the address as stored, that is the cut one.
  EXPECT_EQ(opened[0], window->Notice().Url());
}

TEST(Win32NoticePanel, TheCaptionComesFromTheCatalogOfTheProcessLanguage) {
  // kProgram and kEnglish must give the same caption.
  const std::pair<Language, const char*> cases[] = {
      {Language::kProgram, "Notice (click to open in the browser):"},
      {Language::kEnglish, "Notice (click to open in the browser):"},
      {Language::kKorean, "공지 (클릭하면 브라우저에서 열립니다):"},
  };
  for (const auto& [language, caption] : cases) {
    // The panel is built after the language is set, and its caption is read from that panel.
    SetProcessLanguage(language);
    Win32NoticePanel panel;
    EXPECT_EQ(Utf8FromWide(panel.Caption()), caption);
  }
  // Restores the default so tests run after this one do not see the last case's language.
  SetProcessLanguage(Language::kProgram);
}

TEST_F(WindowRig, StatusTextsArriveAsUtf16AndAStopReasonFillsAnEmptyLine) {
  host.statusText = "패치 완료";
  host.progress = 42;
  link->StatusChanged();
  link->StatusChanged();  // a burst costs one message
  Pump();
  // The UTF-8 status text reaches the panel as the same characters in UTF-16.
  EXPECT_EQ(window->Panel().Text(), L"\uD328\uCE58 \uC644\uB8CC");
  EXPECT_EQ(window->Panel().Progress(), 42);

  // An empty status line is what lets the stop reason take its place.
  host.statusText.clear();
  const std::string reason = "127.0.0.1:21 patch2.txt: connection refused";
  ::SendMessageW(window->hwnd(), WindowMessages::kStopReason, 0, reinterpret_cast<LPARAM>(&reason));
  // Unlike kNavigateNotice, kStopReason carries a pointer to a std::string, not to a char array.
  EXPECT_EQ(window->Panel().Text(), WideFromUtf8(reason));
}

TEST(Win32SessionLinkBoxes, AskedWhileAttachedAndAnsweredAtOnceWhenDetached) {
  std::vector<std::wstring> asked;
  // Instead of a system box, this function records caption|text and answers Yes to a question, Ok
  // otherwise.
  Win32SessionLink link([&](const std::wstring& caption, const std::wstring& text, SessionLink::BoxButtons buttons) {
    asked.push_back(caption + L"|" + text);
    return buttons == SessionLink::BoxButtons::YesNo ? SessionLink::BoxAnswer::Yes : SessionLink::BoxAnswer::Ok;
  });
  using B = SessionLink::BoxButtons;
  using A = SessionLink::BoxAnswer;
  // Detached: nobody is asked; a question is answered No.
  EXPECT_EQ(link.ShowMessageBox("Error", "x", B::YesNo), A::No);
  // An Ok box while detached still returns Ok.
  EXPECT_EQ(link.ShowMessageBox("Error", "x", B::Ok), A::Ok);
  // Neither detached call reached the function.
  EXPECT_TRUE(asked.empty());

  // A 1x1 popup STATIC window without WS_VISIBLE, made only so the link has an owner to attach to.
  HWND owner = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  link.Attach(owner);
  EXPECT_EQ(link.ShowMessageBox("Error", "팩을 새로 만드시겠습니까..?", B::YesNo), A::Yes);
  // The stop box joins text and reason with a newline under the given caption.
  link.ShowStopBox("Error", "text", "reason");
  EXPECT_EQ(asked,
            (std::vector<std::wstring>{L"Error|\uD329\uC744 \uC0C8\uB85C \uB9CC\uB4DC\uC2DC\uACA0\uC2B5\uB2C8\uAE4C..?",
                                       L"Error|text\nreason"}));
  // Detached before the owner window is destroyed.
  link.Detach();
  ::DestroyWindow(owner);
}

// A real MessageBoxW on the worker's side of the link, answered by a click
// on its Yes button from outside, as a player would.
TEST(Win32SessionLinkBoxes, TheSystemBoxCarriesTheAnswer) {
  HWND owner = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  // With no function given, the link shows a real MessageBoxW.
  Win32SessionLink link;
  link.Attach(owner);
  SessionLink::BoxAnswer answer = SessionLink::BoxAnswer::Ok;
  // The worker blocks inside the box while this thread pumps messages and looks for it.
  std::thread worker([&] { answer = link.ShowMessageBox("Question", "Compact?", SessionLink::BoxButtons::YesNo); });
  HWND box = nullptr;
  // Waits for a window of the system dialog class captioned "Question"; the predicate stores it in
  // box.
  ASSERT_TRUE(PumpUntil([&] { return (box = ::FindWindowW(L"#32770", L"Question")) != nullptr; }));
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
  // The posted Yes click ends the box, which lets the worker return and be joined.
  worker.join();
  EXPECT_EQ(answer, SessionLink::BoxAnswer::Yes);
  link.Detach();
  ::DestroyWindow(owner);
}

// The finished window as the player sees it (the cut-away parts black) in a
// 24-bit BMP file.
bool SaveScreenshot(HWND window, const fs::path& file) {
  RECT frame{};
  ::GetWindowRect(window, &frame);
  // The screen rectangle gives the size of the copy, outer frame included.
  const int width = int(frame.right - frame.left);
  const int height = int(frame.bottom - frame.top);
  SkinImage shot;
  // No file is written when the image cannot be made.
  if (!shot.Create(width, height)) return false;
  // The pixels come from the screen, so whatever covers the window there is captured too.
  HDC screen = ::GetDC(nullptr);
  ::BitBlt(shot.dc(), 0, 0, width, height, screen, int(frame.left), int(frame.top), SRCCOPY);
  ::ReleaseDC(nullptr, screen);
  ::GdiFlush();
  HRGN shape = ::CreateRectRgn(0, 0, 0, 0);
  // With no region set, every pixel is kept.
  const bool shaped = ::GetWindowRgn(window, shape) != ERROR;
  // Each BMP row is padded to a multiple of 4 bytes: for width 5, 5 * 3 + 3 = 18, masked to 16.
  const int stride = (width * 3 + 3) & ~3;
  // Zero-filled, so padding bytes and pixels outside the shape are written as zero.
  std::vector<uint8_t> pixels(size_t(stride) * size_t(height), 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t p = !shaped || ::PtInRegion(shape, x, y) ? shot.Pixel(x, y) : 0;
      // Row y goes to row height - 1 - y, because a positive biHeight means the rows are stored
      // bottom-up.
      uint8_t* out = &pixels[size_t(height - 1 - y) * size_t(stride) + size_t(x) * 3];
      // The pixel's low byte is written first; bits 24 to 31 are dropped.
      out[0] = uint8_t(p);
      out[1] = uint8_t(p >> 8);
      out[2] = uint8_t(p >> 16);
    }
  ::DeleteObject(shape);
  BITMAPFILEHEADER fileHeader{};
  BITMAPINFOHEADER info{};
  // The BMP signature that readers check first.
  fileHeader.bfType = 0x4D42;
  // Pixels start right after the two headers, 14 + 40 = 54 bytes in.
  fileHeader.bfOffBits = sizeof fileHeader + sizeof info;
  fileHeader.bfSize = DWORD(fileHeader.bfOffBits + pixels.size());
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  std::FILE* out = std::fopen(file.string().c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = std::fwrite(&fileHeader, sizeof fileHeader, 1, out) == 1 && std::fwrite(&info, sizeof info, 1, out) == 1 &&
            std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
  // fclose runs before ok is checked, so the file is closed even after a failed write, and a
  // failing close also fails the save.
  ok = std::fclose(out) == 0 && ok;
  return ok;
}

// A whole pass of the real session in the window, against the scripted
// network: it finishes, records its level, enables Start and names the
// notice page; Start then launches the game once.
TEST(Win32WindowPass, AWholePassFinishesInTheWindow) {
  Sandbox box;
  const std::wstring skinDir = SkinDirectory::Find();  // beside the tests, found before leaving their folder
  // Runs inside the sandbox, so the session's relative file names (ddata.dpk, dpatch.inf) resolve
  // there.
  ScopedChdir here{box.path()};
  Sandbox::writeFile(box / "ddata.dpk", ArchiveImage({}));
  FakeNetworkClient* net = nullptr;
  // ScriptedPassSetup also sets net, the fake client that the pages and the file below are added
  // to.
  PatchSession::Setup setup = ScriptedPassSetup(net);
  std::vector<std::string> launched;
  setup.launcher = std::make_unique<RecordingLauncher>(launched);
  PatchSession session(std::move(setup));
  // The allow file, a patch list naming one patch, c.dpp numbered 1, and that patch on the FTP
  // side.
  net->AddHttpPage(std::string(PassRig::kWebDir) + "patch_allow.txt", "allow");
  net->AddHttpPage(std::string(PassRig::kWebDir) + "patch2.txt", "1 c.dpp\n");
  net->AddFtpFile("c.dpp", ArchiveImage({{"sprite\\c.spr", "ccc"}}));

  std::vector<std::wstring> boxes;
  // Every box is answered No and recorded; the pass must raise none.
  Win32SessionLink link([&](const std::wstring& caption, const std::wstring& text, SessionLink::BoxButtons) {
    boxes.push_back(caption + L"|" + text);
    return SessionLink::BoxAnswer::No;
  });
  std::vector<std::wstring> opened;
  // Addresses opened through the host are collected for the Home click below.
  Win32SessionHost host(session, Win32SessionHost::WorkerEnd::Join,
                        [&](const std::wstring& url) { opened.push_back(url); });
  // The pane the program chooses: the browser control where the system has
  // one, else (as here, under Wine without its HTML engine) the plain panel;
  // either way the pass runs.
  Win32MainWindow window(host, link, skinDir, W::OnClose::Stay, W::NoticePane::Auto);
  ASSERT_TRUE(window.Create());

  HWND start = window.Button(W::kStart).hwnd();
  // Waits for both the session's finished flag and the enabled Start button.
  ASSERT_TRUE(PumpUntil([&] { return session.finished() && ::IsWindowEnabled(start); }));
  // Full progress is awaited on its own rather than assumed at the moment Start is enabled.
  ASSERT_TRUE(PumpUntil([&] { return window.Panel().Progress() == 100; }));
  EXPECT_TRUE(boxes.empty());
  // The stored level equals the number of the one patch applied.
  EXPECT_EQ(StoredLevel(box / "dpatch.inf"), 1u);
  EXPECT_EQ(window.Panel().Text(), L"Finished patching!");
  // With the browser control the plain pane has no window; without it the plain pane holds the
  // notice address.
  if (window.HasBrowser()) {
    EXPECT_EQ(window.Notice().hwnd(), nullptr);
  } else {
    EXPECT_EQ(window.Notice().Url(), L"http://site.test/gamenotice/Dunmere.html");
  }

  ::RedrawWindow(window.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Pump();
  // A screenshot is saved only when PATCH_WIN32_SCREENSHOT names a non-empty path.
  const char* shotPath = std::getenv("PATCH_WIN32_SCREENSHOT");
  if (shotPath != nullptr && *shotPath != '\0') {
    EXPECT_TRUE(SaveScreenshot(window.hwnd(), shotPath));
  }

  // Home opens an address on the test site through the host's callback.
  PostClick(window.Button(W::kHome).hwnd(), 50, 11);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_NE(opened[0].find(L"site.test"), std::wstring::npos);
  PostClick(start, 50, 11);
  EXPECT_TRUE(window.Closed());
  // Start launches exactly once, with the recorded command line.
  EXPECT_EQ(launched, (std::vector<std::string>{"dunexe.exe 1qxv1 1wbo1"}));
  // The worker is joined before session, host and window go out of scope.
  host.JoinWorker();
}

// The same in the program's own terms: the system's network client against
// FTP and HTTP servers on the loopback interface, two archive patches around
// a resource package.
TEST(Win32WindowPass, AWholePassAgainstTheLoopbackServersFinishes) {
  Sandbox box;
  const std::wstring skinDir = SkinDirectory::Find();
  // The list and allow file go below the HTTP root box/web, the patches below the FTP root
  // box/ftp.
  const fs::path web = box / "web" / "dunpatch2";
  const fs::path ftp = box / "ftp" / "pub" / "morvane" / "DunPatch";
  const fs::path game = box / "game";
  fs::create_directories(web);
  fs::create_directories(ftp);
  fs::create_directories(game);
  Sandbox::writeFile(web / "patch_allow.txt", std::string("allow"));
  // Three patches numbered 1 to 3: an archive patch, a resource package and another archive patch.
  Sandbox::writeFile(web / "patch2.txt", std::string("1 one.dpp\n2 two.pgz\n3 three.dpp\n"));
  Sandbox::writeFile(ftp / "one.dpp", ArchiveImage({{"one.txt", "first"}}));
  // The directory record comes before the file inside it, then the end record; the file's bytes
  // come from RandomBytes with the arguments 256 * 1024 and 11, compared again after the pass.
  ASSERT_TRUE(PackageWriter::WriteRecords(
      ftp / "two.pgz", {PackageRecord::Directory("data"),
                        PackageRecord::File("data\\two.bin", RandomBytes(256 * 1024, 11)), PackageRecord::End()}));
  // three.dpp rewrites one.txt, so its content must win over one.dpp's.
  Sandbox::writeFile(ftp / "three.dpp", ArchiveImage({{"one.txt", "replaced"}, {"three.txt", "third"}}));
  Sandbox::writeFile(game / "ddata.dpk", ArchiveImage({{"base.txt", "base"}}));
  auto http = StartHttpServer(box / "web");
  auto ftpServer = StartFtpServer(box / "ftp");
  // Both servers must be running before the session is made.
  ASSERT_TRUE(http && ftpServer);

  ScopedChdir here{game};
  PatchSession::Setup setup;
  // The notice site answers nowhere: the plain panel only shows its address.
  setup.hosts = {http->hostPort(), ftpServer->hostPort(), "127.0.0.1:" + std::to_string(ClosedLoopbackPort())};
  std::vector<std::string> launched;
  setup.launcher = std::make_unique<RecordingLauncher>(launched);
  PatchSession session(std::move(setup));
  std::vector<std::wstring> boxes;
  Win32SessionLink link([&](const std::wstring& caption, const std::wstring& text, SessionLink::BoxButtons) {
    boxes.push_back(caption + L"|" + text);
    return SessionLink::BoxAnswer::No;
  });
  Win32SessionHost host(session, Win32SessionHost::WorkerEnd::Join);
  Win32MainWindow window(host, link, skinDir, W::OnClose::Stay, W::NoticePane::Plain);
  ASSERT_TRUE(window.Create());

  HWND start = window.Button(W::kStart).hwnd();
  // Up to 120000 ms, two minutes, for the real transfers; on timeout the failure shows the panel's
  // status text.
  ASSERT_TRUE(PumpUntil([&] { return ::IsWindowEnabled(start) != FALSE; }, std::chrono::milliseconds(120000)))
      << "status: " << Utf8FromWide(window.Panel().Text());
  EXPECT_TRUE(session.finished());
  EXPECT_TRUE(boxes.empty());
  // Level 3, the highest patch number in the list.
  EXPECT_EQ(StoredLevel(game / "dpatch.inf"), 3u);
  // The package's file lands under the game folder with its bytes intact.
  EXPECT_EQ(Sandbox::readFile(game / "data" / "two.bin"), RandomBytes(256 * 1024, 11));
  // The final text is awaited, since it may arrive after Start is enabled.
  ASSERT_TRUE(PumpUntil([&] { return window.Panel().Text() == L"Finished patching!"; }));
  EXPECT_EQ(window.Panel().Progress(), 100);
  EXPECT_NE(window.Notice().Url().find(L"/gamenotice/"), std::wstring::npos);

  PostClick(start, 50, 11);
  EXPECT_TRUE(window.Closed());
  // One launch, whatever its command line.
  EXPECT_EQ(launched.size(), 1u);
  host.JoinWorker();
}

}  // namespace
