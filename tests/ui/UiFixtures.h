#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include "session/MainDialogHost.h"
#include "session/SessionLink.h"
#include "tests/support/Sandbox.h"

// Processes events until `done` holds or `timeoutMs` passed; returns `done()`.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(5);
  }
  return true;
}

// A game directory holding the generated skin under PatchClient/, made the
// current directory for the test's lifetime.
class SkinnedGameDir {
 public:
  SkinnedGameDir() {
    std::filesystem::create_directories(sandbox_ / "PatchClient");
    for (const auto& entry : std::filesystem::directory_iterator(PATCH_SKIN_DIR))
      std::filesystem::copy_file(entry.path(), sandbox_ / "PatchClient" / entry.path().filename());
    chdir_.emplace(sandbox_.path());
  }
  const Sandbox& sandbox() const { return sandbox_; }

 private:
  Sandbox sandbox_;
  std::optional<ScopedChdir> chdir_;
};

// A host whose worker runs a script against the link; everything it is asked
// to do is recorded.
class FakeHost : public MainDialogHost {
 public:
  using Script = std::function<void(SessionLink&)>;

  explicit FakeHost(Script script = {}) : script_(std::move(script)) {}
  ~FakeHost() override { JoinWorker(); }

  void StartWorker(SessionLink& link) override {
    ++workersStarted;
    if (script_)
      worker_ = std::thread([this, &link] {
        script_(link);
        workerDone = true;
      });
  }
  bool Finished() const override { return finished.load(); }
  void LaunchGame() override { ++launches; }
  void OpenWebPage(int commandId) override {
    std::lock_guard lock(mutex_);
    openedPages.push_back(commandId);
  }
  std::string StatusText() const override {
    std::lock_guard lock(mutex_);
    return statusText;
  }
  int StatusProgress() const override { return statusProgress.load(); }

  void SetStatus(const std::string& text, int progress) {
    {
      std::lock_guard lock(mutex_);
      statusText = text;
    }
    statusProgress.store(progress);
  }
  // Joins the worker. On the user-interface thread, use FinishWorker: a
  // worker waiting for the window would wait for ever on a blocked thread.
  void JoinWorker() {
    if (worker_.joinable()) worker_.join();
  }
  // Keeps the window's events flowing until the worker's script has ended.
  bool FinishWorker() {
    const bool done = !worker_.joinable() || WaitUntil([this] { return workerDone.load(); });
    if (done) JoinWorker();
    return done;
  }

  std::atomic<bool> finished{false};
  std::atomic<int> launches{0};
  std::atomic<int> workersStarted{0};
  std::atomic<bool> workerDone{false};
  std::atomic<int> statusProgress{0};
  std::vector<int> openedPages;
  std::string statusText;

 private:
  Script script_;
  std::thread worker_;
  mutable std::mutex mutex_;
};

// The colour at (x, y) of an image, as 0xRRGGBB.
inline unsigned Rgb(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFFu; }
