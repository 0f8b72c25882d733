// dpk publish: the server tree the client expects, a patch list that only
// grows, and a manifest whose hashes a tool we did not write agrees with.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "manifest/PatchManifest.h"
#include "session/ServiceConfig.h"
#include "tests/support/MinisignTool.h"
#include "tests/support/Sandbox.h"
#include "tests/tools/DpkRunner.h"

namespace fs = std::filesystem;

namespace {

// Keeps the bytes unchanged, so comparisons see line ends and a missing final newline exactly as
// written.
std::string ReadText(const fs::path& path) {
  std::vector<uint8_t> bytes = Sandbox::readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// `sha256sum` of coreutils, as the independent digest.
std::string Sha256Sum(const fs::path& file) {
  // Single quotes keep the shell from splitting the path at spaces or expanding it.
  std::string command = "sha256sum '" + file.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[256] = {};
  // Only the first line is read: the digest, two spaces, then the name. With no output, fgets
  // returns null and the text is empty.
  std::string text = std::fgets(line, sizeof line, pipe) ? line : "";
  ::pclose(pipe);
  // A SHA-256 digest is 32 bytes, 64 hex digits; substr on a shorter or empty string just returns
  // what there is.
  return text.substr(0, 64);
}

class DpkPublish : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh sandbox holding three input patches, and takes its web and FTP folder
    // layout from the compiled-in service configuration rather than hard-coding it.
    ServiceConfig config = SelectServiceConfig(kCompiledServiceType, kCompiledRegion);
    server = box / "server";
    // webDir and ftpDir start with a separator that substr(1) drops; joining an absolute path with
    // / would replace server and leave the sandbox.
    web = server / config.webDir.substr(1);
    ftp = server / config.ftpDir.substr(1);
    list = web / config.patchListFile;
    manifest = web / PatchManifest::kFileName;
    Sandbox::writeFile(box / "one.dpp", std::string("first patch"));
    Sandbox::writeFile(box / "two.pgz", std::string("second patch, a package"));
    Sandbox::writeFile(box / "three.dpp", std::string("third"));
  }

  DpkResult publish(std::vector<std::string> args) {
    // Every call publishes into the same server directory, so later calls in a test build on the
    // list and manifest the earlier ones left.
    args.insert(args.begin(), {"publish", server.string()});
    return runDpk(box.path(), args);
  }

  // Every manifest line checked against the list and sha256sum.
  void expectManifestMatches(uint64_t serial) {
    std::string error;
    auto parsed = PatchManifest::Parse(ReadText(manifest), &error);
    // ASSERT in a void helper returns only from the helper, so the calling test goes on after a
    // manifest that fails to parse.
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->serial, serial);
    EXPECT_EQ(parsed->listSize, fs::file_size(list));
    // The digests come from sha256sum, not from the tool's own hashing, so an error in both cannot
    // cancel out.
    EXPECT_EQ(HexOf(parsed->listSha256), Sha256Sum(list));
    for (const ManifestFile& file : parsed->files) {
      EXPECT_EQ(file.size, fs::file_size(ftp / file.name)) << file.name;
      EXPECT_EQ(HexOf(file.sha256), Sha256Sum(ftp / file.name)) << file.name;
    }
  }

  Sandbox box;
  fs::path server, web, ftp, list, manifest;
};

TEST_F(DpkPublish, LaysOutTheServerAndOnlyEverAppends) {
  DpkResult r = publish({(box / "one.dpp").string(), (box / "two.pgz").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Numbers start at 1 and follow the order of the arguments; the line with the manifest path ends
  // the output.
  EXPECT_EQ(r.out, "published 1 one.dpp\npublished 2 two.pgz\nmanifest serial 1: " + manifest.string() + "\n");
  // Without --sign the run still succeeds, but it warns on stderr that the manifest is not signed.
  EXPECT_NE(r.err.find("not signed"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(web / "patch_allow.txt"), "allow\n");
  EXPECT_EQ(ReadText(list), "1 one.dpp\n2 two.pgz\n");
  EXPECT_EQ(ReadText(ftp / "two.pgz"), "second patch, a package");
  EXPECT_TRUE(fs::exists(server / "gamenotice" / "Dunmere.html"));
  EXPECT_TRUE(fs::exists(server / "gamenotice" / "ServerClose.html"));
  expectManifestMatches(1);
  // The serial line opens the manifest text, exactly "serial 1" and a newline.
  ASSERT_EQ(ReadText(manifest).substr(0, 9), "serial 1\n");

  // A hand-made line without a final line end, with a higher number and a
  // sub-number: kept byte for byte, and the next number follows it.
  Sandbox::writeFile(list, ReadText(list) + "7 two.pgz 1");
  // A notice edited between runs must come through the next publication untouched.
  Sandbox::writeFile(server / "gamenotice" / "Dunmere.html", std::string("the publisher's notice"));
  r = publish({(box / "three.dpp").string(), "--deny", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << r.out;
  EXPECT_EQ(doc["serial"], 2);
  EXPECT_EQ(doc["signed"], false);
  // The list now ends with number 7, so three.dpp gets 8 rather than 3, which would be the line
  // count plus one.
  EXPECT_EQ(doc["published"][0]["number"], 8);
  EXPECT_EQ(doc["published"][0]["sha256"], Sha256Sum(box / "three.dpp"));
  // A line end is added after the hand-made "7 two.pgz 1" before the new line, and every earlier
  // byte stays as it was.
  EXPECT_EQ(ReadText(list), "1 one.dpp\n2 two.pgz\n7 two.pgz 1\n8 three.dpp\n");
  EXPECT_EQ(ReadText(web / "patch_allow.txt").substr(0, 4), "deny");
  EXPECT_EQ(ReadText(server / "gamenotice" / "Dunmere.html"), "the publisher's notice");
  expectManifestMatches(2);

  // Without --allow or --deny the allow file stays as it is.
  Sandbox::writeFile(box / "four.dpp", std::string("4"));
  // four.dpp makes serial 3. A bare --allow with no files still writes a new manifest, which
  // reaches serial 4.
  ASSERT_EQ(publish({(box / "four.dpp").string()}).status, 0);
  EXPECT_EQ(ReadText(web / "patch_allow.txt").substr(0, 4), "deny");
  ASSERT_EQ(publish({"--allow"}).status, 0);
  EXPECT_EQ(ReadText(web / "patch_allow.txt"), "allow\n");
  expectManifestMatches(4);
}

TEST_F(DpkPublish, RefusesWithoutTouchingTheServer) {
  ASSERT_EQ(publish({(box / "one.dpp").string()}).status, 0);
  const std::string listBefore = ReadText(list);
  const std::string manifestBefore = ReadText(manifest);
  fs::create_directories(box / "again");
  // Different content under the name one.dpp, which is already published: the refusal must come
  // from the name alone.
  Sandbox::writeFile(box / "again" / "one.dpp", std::string("other bytes under a published name"));
  Sandbox::writeFile(box / "has space.dpp", std::string("x"));

  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"a name already in the list", {(box / "again" / "one.dpp").string()}, 1},
      {"a name twice", {(box / "two.pgz").string(), (box / "two.pgz").string()}, 1},
      {"white space in a name", {(box / "has space.dpp").string()}, 1},
      {"a missing file", {(box / "missing.dpp").string()}, 1},
      {"a directory", {box.path().string()}, 1},
      {"--allow with --deny", {(box / "two.pgz").string(), "--allow", "--deny"}, 2},
      {"a secret key that is not one", {(box / "two.pgz").string(), "--sign", (box / "one.dpp").string()}, 1},
  };
  // Every refusal must leave the list, the manifest and the FTP folder as the first publication
  // left them. A usage error (--allow with --deny) exits 2; the others exit 1.
  for (const auto& c : cases) {
    DpkResult r = publish(c.args);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_EQ(ReadText(list), listBefore) << c.what;
    EXPECT_EQ(ReadText(manifest), manifestBefore) << c.what;
    EXPECT_FALSE(fs::exists(ftp / "two.pgz")) << c.what;
  }

  // A listed file gone from the FTP folder cannot be pinned by a manifest.
  fs::remove(ftp / "one.dpp");
  // The missing file is one.dpp, not the one being published, yet the whole run fails and names
  // it.
  DpkResult r = publish({(box / "two.pgz").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("one.dpp"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(list), listBefore);
}

TEST_F(DpkPublish, SignsSoThatMinisignVerifies) {
  MinisignKeys keys = MakeMinisignKeys(box.path(), "publisher");
  // An empty public key line means the minisign tool could not make keys.
  ASSERT_FALSE(keys.publicKeyLine.empty()) << "minisign -G failed";
  DpkResult r = publish({(box / "one.dpp").string(), "--sign", keys.secretKey.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // With a key there is no "not signed" warning, nor any other stderr output.
  EXPECT_TRUE(r.err.empty()) << r.err;
  EXPECT_TRUE(MinisignVerifies(keys, manifest));
  // The next publication without a key removes the signature it made stale.
  ASSERT_EQ(publish({(box / "two.pgz").string()}).status, 0);
  // Left in place, the old signature would belong to the previous manifest.
  EXPECT_FALSE(fs::exists(web / PatchManifest::kSignatureFileName));
  // Signing the new manifest by hand verifies, so the unsigned manifest is still in a form
  // minisign accepts.
  ASSERT_TRUE(MinisignSign(keys, manifest));
  EXPECT_TRUE(MinisignVerifies(keys, manifest));
}

}  // namespace
