// The window tests run inside one QApplication on the offscreen platform.
// Qt WebEngine refuses to start as root with its sandbox on, so the sandbox is
// switched off in that case only.

#include <unistd.h>
#include <cstdlib>
#include <cstring>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  curl_global_init(CURL_GLOBAL_DEFAULT);  // before any worker thread
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
