// The window's benchmarks, one measurement per process so every run pays the
// same start-up (Qt, the web engine, the fonts):
//
//   ui_bench paint skin|bare
//       Milliseconds from the start of main to the first paint of the skinned
//       main window (in the current directory, which holds PatchClient/), or
//       of a bare window holding one web view.
//   ui_bench prepare DIR MIB
//       Writes a publisher (DIR/web, DIR/ftp) with MIB mebibytes of patches
//       and a game directory DIR/game for the stall run.
//   ui_bench stall DIR WEB FTP
//       Runs the window through a whole pass in DIR/game against the servers
//       at WEB and FTP (host:port) and prints the longest gap between two
//       ticks of a 5 ms timer on the user-interface thread, minus the 5 ms.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <curl/curl.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWebEngineView>

#include "archive/ArchiveBuilder.h"
#include "package/PackageWriter.h"
#include "session/MainDialogHost.h"
#include "session/PatchSession.h"
#include "session/SessionLink.h"
#include "ui/MainDialog.h"
#include "ui/QtSessionLink.h"
#include "ui/SessionHost.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
const Clock::time_point gStart = Clock::now();

double msSinceStart() { return std::chrono::duration<double, std::milli>(Clock::now() - gStart).count(); }

void prepareEngine() {
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// Quits at the first paint of the watched window and prints the time.
class FirstPaint : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      std::printf("%.1f\n", msSinceStart());
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool seen_ = false;
};

class IdleHost : public MainDialogHost {
 public:
  void StartWorker(SessionLink&) override {}
  bool Finished() const override { return false; }
  void LaunchGame() override {}
  void OpenWebPage(int) override {}
  std::string StatusText() const override { return {}; }
  int StatusProgress() const override { return 0; }
};

int paint(int argc, char** argv, bool skin) {
  prepareEngine();
  QApplication app(argc, argv);
  FirstPaint watcher;
  QtSessionLink link;
  IdleHost host;
  std::unique_ptr<QWidget> window;
  if (skin) {
    auto dialog = std::make_unique<MainDialog>(host, link);
    if (!dialog->Initialise()) {
      std::fprintf(stderr, "ui_bench: no skin in %s/PatchClient\n", fs::current_path().c_str());
      return 1;
    }
    window = std::move(dialog);
  } else {
    window = std::make_unique<QWidget>();
    window->resize(550, 510);
    auto* view = new QWebEngineView(window.get());
    view->setGeometry(21, 169, 509, 250);
  }
  window->installEventFilter(&watcher);
  window->show();
  return app.exec();
}

std::vector<uint8_t> archiveImage(int entries, size_t entrySize, uint32_t seed) {
  std::mt19937 random(seed);
  ArchiveBuilder builder;
  for (int i = 0; i < entries; ++i) {
    std::string content(entrySize, '\0');
    for (char& c : content) c = char(random() & 0x3F);  // compresses a little, like game data
    builder.add(ArchiveBuilder::deflated("bench/" + std::to_string(seed) + "/" + std::to_string(i) + ".bin", content));
  }
  std::vector<uint8_t> image;
  if (!builder.build(image)) std::fprintf(stderr, "ui_bench: archive build failed\n");
  return image;
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}
void writeFile(const fs::path& path, const std::string& text) {
  writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

int prepare(const fs::path& dir, int mib) {
  const fs::path web = dir / "web" / "dunpatch2";
  const fs::path ftp = dir / "ftp" / "pub" / "morvane" / "DunPatch";
  const fs::path game = dir / "game";
  fs::create_directories(web);
  fs::create_directories(ftp);
  fs::create_directories(game / "PatchClient");
  // A third of the bytes in each of two archive patches and one package.
  const size_t part = size_t(mib) << 20;
  const int entries = 64;
  writeFile(web / "patch_allow.txt", std::string("allow"));
  writeFile(web / "patch2.txt", std::string("1 one.dpp\n2 two.pgz\n3 three.dpp\n"));
  writeFile(ftp / "one.dpp", archiveImage(entries, part / 3 / entries, 1));
  writeFile(ftp / "three.dpp", archiveImage(entries, part / 3 / entries, 3));
  std::vector<PackageRecord> records{PackageRecord::Directory("data")};
  std::mt19937 random(2);
  for (int i = 0; i < entries; ++i) {
    std::vector<uint8_t> bytes(part / 3 / entries);
    for (uint8_t& b : bytes) b = uint8_t(random());
    records.push_back(PackageRecord::File("data\\" + std::to_string(i) + ".bin", std::move(bytes)));
  }
  records.push_back(PackageRecord::End());
  if (!PackageWriter::WriteRecords(ftp / "two.pgz", records)) return 1;
  writeFile(game / "ddata.dpk", archiveImage(1, 16, 0));
  return 0;
}

int stall(int argc, char** argv, const fs::path& dir, const std::string& webHost, const std::string& ftpHost) {
  prepareEngine();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  QApplication app(argc, argv);
  fs::current_path(dir / "game");
  PatchSession::Setup setup;
  setup.hosts = {webHost, ftpHost, webHost};
  PatchSession session(std::move(setup));
  QtSessionLink link;
  SessionHost host(session, SessionHost::WorkerEnd::Join, [](const QUrl&) {});
  auto dialog = std::make_unique<MainDialog>(host, link);

  QElapsedTimer sinceTick;
  QElapsedTimer pass;
  qint64 longest = 0;
  qint64 longestAt = 0;
  std::string longestStatus;
  long ticks = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(5);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 gap = sinceTick.nsecsElapsed() - 5'000'000;
    if (gap > longest) {
      longest = gap;
      longestAt = pass.elapsed();
      longestStatus = session.statusPanel().Text();
    }
    sinceTick.restart();
    ++ticks;
    if (session.finished() || (!session.running() && pass.elapsed() > 2000)) app.quit();
  });
  if (!dialog->Initialise()) return 1;
  dialog->show();
  pass.start();
  sinceTick.start();
  tick.start();
  app.exec();
  std::printf("pass_ms=%lld finished=%d ticks=%ld longest_stall_ms=%.1f (at %lld ms, during \"%s\")\n",
              (long long)pass.elapsed(), int(session.finished()), ticks, longest / 1e6, (long long)longestAt,
              longestStatus.c_str());
  dialog.reset();
  return session.finished() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "paint" && argc == 3) return paint(argc, argv, std::string(argv[2]) == "skin");
  if (mode == "prepare" && argc == 4) return prepare(argv[2], std::atoi(argv[3]));
  if (mode == "stall" && argc == 5) return stall(argc, argv, argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: ui_bench paint skin|bare | prepare DIR MIB | stall DIR WEB FTP\n");
  return 2;
}
