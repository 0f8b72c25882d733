// patchclient_testhosts: patchclient whose headless pass takes its hosts from
// PATCHCLIENT_TEST_HOSTS ("web=H:P;ftp=H:P;site=H:P"), so the tests can point
// it at servers started on free loopback ports, and whose publisher key is
// PATCHCLIENT_TEST_PUBLISHER_KEY when that is set, so the tests can use keys
// they make themselves. Never shipped.

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/PatchClientMain.h"

namespace {

HostOverrides TestHosts() {
  HostOverrides hosts = CompiledHostOverrides();
  const char* value = std::getenv("PATCHCLIENT_TEST_HOSTS");
  if (value == nullptr) return hosts;
  std::string text = value;
  size_t position = 0;
  while (position < text.size()) {
    size_t end = text.find(';', position);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(position, end - position);
    size_t equals = item.find('=');
    if (equals != std::string::npos) {
      std::string key = item.substr(0, equals);
      std::string host = item.substr(equals + 1);
      if (key == "web") hosts.webHost = host;
      if (key == "ftp") hosts.ftpHost = host;
      if (key == "site") hosts.siteHost = host;
    }
    position = end + 1;
  }
  return hosts;
}

}  // namespace

int main(int argc, char** argv) {
  const char* key = std::getenv("PATCHCLIENT_TEST_PUBLISHER_KEY");
  // PATCHCLIENT_TEST_RETRY_PAUSE_MS shortens the pause before a broken
  // download is resumed, so the tests of broken servers stay quick.
  std::optional<std::chrono::milliseconds> pause;
  if (const char* ms = std::getenv("PATCHCLIENT_TEST_RETRY_PAUSE_MS")) pause = std::chrono::milliseconds(std::atol(ms));
  return PatchClientMain(argc, argv, TestHosts(), key != nullptr ? key : CompiledPublisherKey(), pause);
}
