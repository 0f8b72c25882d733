/*
 * Converts between a directory tree on disk and a FileTree map of '/'-joined relative names to
 * contents, and reads `dpk info --json` for tests. writeTree creates each file's parent
 * directories before writing it. readTree walks recursively, keeps only regular files and joins
 * each level's raw bytes. infoJson parses without exceptions, so malformed output fails the test
 * through EXPECT instead of throwing. entryNames returns an empty list when there are no entries,
 * and an empty string for a name that cannot be decoded.
 */
#include "tests/tools/TreeFixture.h"

#include <gtest/gtest.h>

#include "platform/FileNames.h"
#include "tests/support/Sandbox.h"
#include "tests/tools/DpkRunner.h"
#include "tools/NameText.h"

namespace fs = std::filesystem;

void writeTree(const fs::path& root, const FileTree& files) {
  for (const auto& [relative, content] : files) {
    fs::path path = root / PathFromBytes(relative);
    fs::create_directories(path.parent_path());
    Sandbox::writeFile(path, content);
  }
}

FileTree readTree(const fs::path& root) {
  FileTree files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    std::vector<uint8_t> bytes = Sandbox::readFile(item.path());
    std::string name;
    for (const fs::path& level : fs::relative(item.path(), root)) name += (name.empty() ? "" : "/") + PathBytes(level);
    files[name] = std::string(bytes.begin(), bytes.end());
  }
  return files;
}

nlohmann::json infoJson(const fs::path& scratch, const fs::path& archive) {
  DpkResult r = runDpk(scratch, {"info", archive.string(), "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << r.out;
  return doc;
}

std::vector<std::string> entryNames(const nlohmann::json& info) {
  std::vector<std::string> names;
  if (!info.contains("entries")) return names;
  for (const auto& entry : info["entries"]) {
    std::optional<std::string> name = NameText::fromJson(entry["name"].get<std::string>());
    EXPECT_TRUE(name);
    names.push_back(name.value_or(""));
  }
  return names;
}
