// Passes of the headless client against the loopback servers with a signed
// patch manifest: the server laid out by dpk publish, keys made and manifests
// signed by the minisign program, and every way the set can be tampered with.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/ArchiveBuilder.h"
#include "package/PackageWriter.h"
#include "tests/support/CommandRun.h"
#include "tests/support/LoopbackServers.h"
#include "tests/support/MinisignTool.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestData.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using RunResult = CommandResult;

// The stored level; 0 unless the state file holds exactly four bytes.
uint32_t RecordedLevel(const fs::path& path) {
  Bytes bytes = Sandbox::readFile(path);
  if (bytes.size() != 4) return 0;
  // Little-endian read: bytes {3,0,0,0} give 3. Only the top byte is cast first, because a uint8_t
  // promoted to int and shifted left by 24 could overflow a signed int; the lower three shifts fit
  // in an int.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
}

std::string ReadText(const fs::path& path) {
  Bytes bytes = Sandbox::readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Flips one byte in the middle of a file, keeping its size.
void Tamper(const fs::path& path) {
  Bytes bytes = Sandbox::readFile(path);
  // An ASSERT inside a void helper returns only from Tamper, so the calling test carries on after
  // an empty file.
  ASSERT_FALSE(bytes.empty());
  // XOR with a nonzero mask always changes the byte, whatever its value, so the file differs while
  // its size stays the same. For a one-byte file the index is 0.
  bytes[bytes.size() / 2] ^= 0x5A;
  Sandbox::writeFile(path, bytes);
}

// Prefix of the message-box line; ExpectStopped and the rollback test append the failure text to
// it.
const char kCaption[] = "box: Patch verification failed | ";

class ManifestPass : public testing::Test {
 protected:
  void SetUp() override {
    // The web folder and the FTP folder are both under one server root, and both loopback servers
    // are started on that root.
    server = box / "server";
    web = server / "dunpatch2";
    ftp = server / "pub" / "morvane" / "DunPatch";
    game = box / "game";
    sources = box / "sources";
    fs::create_directories(game);
    fs::create_directories(sources);
    // Baseline archive; ExpectStopped compares against this same image to show nothing was merged.
    Sandbox::writeFile(game / "ddata.dpk", ArchiveImage({{"base.txt", "base"}}));
    keys = MakeMinisignKeys(box.path(), "publisher");
    // An assertion failure in SetUp ends the test before its body runs.
    ASSERT_FALSE(keys.publicKeyLine.empty()) << "minisign -G failed (is minisign installed?)";

    Sandbox::writeFile(sources / "one.dpp", ArchiveImage({{"one.txt", "first"}}));
    // A package holding a directory record and a file under a backslash path; a good pass unpacks
    // it to game/data/two.bin, so the checks rebuild the same bytes from seed 7.
    ASSERT_TRUE(PackageWriter::WriteRecords(
        sources / "two.pgz", {PackageRecord::Directory("data"),
                              PackageRecord::File("data\\two.bin", RandomBytes(64 * 1024, 7)), PackageRecord::End()}));
    Bytes noise = RandomBytes(16 * 1024, 8);
    // three.dpp overwrites one.txt and adds a random three.bin.
    Sandbox::writeFile(sources / "three.dpp",
                       ArchiveImage({{"one.txt", "replaced"}, {"three.bin", std::string(noise.begin(), noise.end())}}));
  }

  // dpk publish of the named source files, then minisign -S on the manifest.
  void Publish(const std::vector<std::string>& names, bool legacy = false) {
    std::string command = Quote(DPK_BINARY) + " publish " + Quote(server.string());
    for (const std::string& name : names) command += " " + Quote((sources / name).string());
    // stderr is discarded; only the captured output is shown when the exit code is not zero.
    RunResult r = RunCommand(command + " 2>/dev/null");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // `legacy` chooses the signature kind; the first test runs both.
    ASSERT_TRUE(MinisignSign(keys, web / "patch_manifest.txt", legacy));
  }

  bool StartServers() {
    http = StartHttpServer(server);
    ftpServer = StartFtpServer(server);
    return http != nullptr && ftpServer != nullptr;
  }

  // One headless pass; `key` empty runs the client without a publisher key.
  RunResult Run(const std::string& key) {
    // The site host is the HTTP server as well, so every request stays on the loopback servers.
    std::string hosts = "web=" + http->hostPort() + ";ftp=" + ftpServer->hostPort() + ";site=" + http->hostPort();
    std::string command = "cd " + Quote(game.string()) + " && PATCHCLIENT_TEST_HOSTS=" + Quote(hosts);
    // With an empty key the variable is not set at all.
    if (!key.empty()) command += " PATCHCLIENT_TEST_PUBLISHER_KEY=" + Quote(key);
    // stdin from /dev/null keeps the headless client from waiting on input.
    return RunCommand(command + " " + Quote(PATCHCLIENT_TEST_EXE) + " --headless --compact=no </dev/null 2>/dev/null");
  }
  RunResult Run() { return Run(keys.publicKeyLine); }

  // The pass stopped with `text` on the status line and in the box, before
  // the archive or the level changed.
  void ExpectStopped(const RunResult& r, const std::string& text) {
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(r.Has("status: " + text)) << r.output;
    EXPECT_TRUE(r.Has(kCaption + text)) << r.output;
    // Level 0 here means the state file is absent or not exactly four bytes long.
    EXPECT_EQ(RecordedLevel(game / "dpatch.inf"), 0u);
    EXPECT_EQ(Sandbox::readFile(game / "ddata.dpk"), ArchiveImage({{"base.txt", "base"}}));
  }

  Sandbox box;
  fs::path server, web, ftp, game, sources;
  MinisignKeys keys;
  std::unique_ptr<LoopbackServer> http;
  std::unique_ptr<LoopbackServer> ftpServer;
};

TEST_F(ManifestPass, GoodSetPassesWithEitherSignatureKind) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    // Each round starts from an empty server and no saved level or serial, so all three patches
    // are applied again.
    fs::remove_all(server);
    fs::remove(game / "dpatch.inf");
    fs::remove(game / "dpatch.inf.serial");
    Publish({"one.dpp", "two.pgz", "three.dpp"}, legacy);
    ASSERT_TRUE(StartServers());
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.lines.back(), "status: Finished patching!");
    EXPECT_EQ(RecordedLevel(game / "dpatch.inf"), 3u);
    EXPECT_EQ(Sandbox::readFile(game / "data" / "two.bin"), RandomBytes(64 * 1024, 7));
    // One publish into an empty server gives serial 1; the rollback test publishes twice and gets
    // 2.
    EXPECT_EQ(ReadText(game / "dpatch.inf.serial"), "1\n");
    // Up to date: the manifest is still checked, and nothing else happens.
    r = Run();
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
}

TEST_F(ManifestPass, TamperedFilesStopThePass) {
  struct Case {
    const char* what;
    const char* file;  // in the FTP folder, or "list" for the patch list
    bool changeSize;
    std::string text;
  };
  const Case cases[] = {
      {"package, same size", "two.pgz", false, "two.pgz does not match the signed patch manifest (size or SHA-256)."},
      {"package, other size", "two.pgz", true, "two.pgz does not match the signed patch manifest (size or SHA-256)."},
      {"archive patch, same size", "one.dpp", false,
       "one.dpp does not match the signed patch manifest (size or SHA-256)."},
      {"patch list", "list", false, "patch2.txt: the patch list does not match the signed manifest."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(server);
    fs::remove_all(game / "data");
    for (const char* name : {"two.pgz", "patch2.txt"}) fs::remove(game / name);
    Publish({"one.dpp", "two.pgz"});
    // The patch list sits in the web folder, and packages and archive patches sit in the FTP
    // folder.
    fs::path target = std::string(c.file) == "list" ? web / "patch2.txt" : ftp / c.file;
    // Appending one byte changes the size; Tamper keeps the size, so only the hash can differ.
    if (c.changeSize) {
      Bytes bytes = Sandbox::readFile(target);
      bytes.push_back(0);
      Sandbox::writeFile(target, bytes);
    } else {
      Tamper(target);
    }
    ASSERT_TRUE(StartServers());
    RunResult r = Run();
    ExpectStopped(r, c.text);
    // Fails if the tampered package had been unpacked.
    EXPECT_FALSE(fs::exists(game / "data" / "two.bin")) << "nothing unpacked";
    EXPECT_FALSE(fs::exists(game / "two.pgz")) << "a rejected download is not kept";
  }
}

TEST_F(ManifestPass, TamperedArchivePatchAfterAGoodPackageLeavesArchiveAndLevel) {
  // two.pgz comes before three.dpp in the set, so it is applied before the bad file is reached.
  Publish({"two.pgz", "three.dpp"});
  Tamper(ftp / "three.dpp");
  ASSERT_TRUE(StartServers());
  RunResult r = Run();
  // The archive and the level still match the baseline even though one package was already
  // applied.
  ExpectStopped(r, "three.dpp does not match the signed patch manifest (size or SHA-256).");
  // The package before it matched the manifest, so it was applied.
  EXPECT_EQ(Sandbox::readFile(game / "data" / "two.bin"), RandomBytes(64 * 1024, 7));
}

TEST_F(ManifestPass, UntrustedOrMissingManifestsStopThePass) {
  Publish({"one.dpp"});
  ASSERT_TRUE(StartServers());

  MinisignKeys other = MakeMinisignKeys(box.path(), "other");
  // Re-signing with an unknown key replaces the .minisig, so the signature is well formed but from
  // the wrong signer.
  ASSERT_TRUE(MinisignSign(other, web / "patch_manifest.txt"));
  ExpectStopped(Run(), "patch_manifest.txt: signed by a key this client does not trust.");

  // The good signature is restored first, so the next step fails only because the manifest text
  // changed after signing.
  ASSERT_TRUE(MinisignSign(keys, web / "patch_manifest.txt"));
  std::string manifest = ReadText(web / "patch_manifest.txt");
  // The appended line has a 64-character hash field, so only the signature check can reject it.
  Sandbox::writeFile(web / "patch_manifest.txt", manifest + "9 extra.dpp 1 " + std::string(64, '0') + "\n");
  ExpectStopped(Run(), "patch_manifest.txt: the patch manifest's signature is not valid.");
  // The signed text is put back before the fetch cases.
  Sandbox::writeFile(web / "patch_manifest.txt", manifest);

  // The signature file goes first, while the manifest is still there, so the failure names the
  // .minisig.
  fs::remove(web / "patch_manifest.txt.minisig");
  ExpectStopped(Run(), "patch_manifest.txt.minisig: the signed patch manifest could not be fetched.");

  fs::remove(web / "patch_manifest.txt");
  ExpectStopped(Run(), "patch_manifest.txt: the signed patch manifest could not be fetched.");
  // No manifest was ever accepted in this test, so no serial file exists.
  EXPECT_FALSE(fs::exists(game / "dpatch.inf.serial"));
}

TEST_F(ManifestPass, LowerSerialThanAcceptedIsARollback) {
  Publish({"one.dpp"});
  // Saves the first set, which has serial 1; the second publish raises the server's serial to 2.
  const std::string oldList = ReadText(web / "patch2.txt");
  const std::string oldManifest = ReadText(web / "patch_manifest.txt");
  const std::string oldSignature = ReadText(web / "patch_manifest.txt.minisig");
  Publish({"two.pgz"});
  ASSERT_TRUE(StartServers());
  RunResult r = Run();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ReadText(game / "dpatch.inf.serial"), "2\n");
  // Snapshot taken after the good pass, to show the refused pass leaves the archive untouched.
  const Bytes archive = Sandbox::readFile(game / "ddata.dpk");

  // The server serves the older, correctly signed set again.
  Sandbox::writeFile(web / "patch2.txt", oldList);
  Sandbox::writeFile(web / "patch_manifest.txt", oldManifest);
  Sandbox::writeFile(web / "patch_manifest.txt.minisig", oldSignature);
  r = Run();
  EXPECT_EQ(r.exitCode, 1) << r.output;
  const std::string text = "patch_manifest.txt: older than the patch manifest already accepted (rollback refused).";
  EXPECT_TRUE(r.Has("status: " + text)) << r.output;
  EXPECT_TRUE(r.Has(kCaption + text)) << r.output;
  EXPECT_EQ(ReadText(game / "dpatch.inf.serial"), "2\n");
  // The level from the accepted second set is kept.
  EXPECT_EQ(RecordedLevel(game / "dpatch.inf"), 2u);
  EXPECT_EQ(Sandbox::readFile(game / "ddata.dpk"), archive);
}

TEST_F(ManifestPass, WithoutAKeyTheManifestIsIgnored) {
  Publish({"one.dpp", "two.pgz"});
  // Neither the manifest nor the files' hashes are looked at: a replaced
  // archive patch is merged, as clients without a key always did.
  Sandbox::writeFile(ftp / "one.dpp", ArchiveImage({{"one.txt", "replaced on the server"}}));
  // The manifest is unsigned and unparsable; a client with no key passes anyway.
  fs::remove(web / "patch_manifest.txt.minisig");
  Sandbox::writeFile(web / "patch_manifest.txt", std::string("not a manifest"));
  ASSERT_TRUE(StartServers());
  RunResult r = Run("");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // Both patches are applied, including the replaced one.dpp.
  EXPECT_EQ(RecordedLevel(game / "dpatch.inf"), 2u);
  EXPECT_FALSE(fs::exists(game / "patch_manifest.txt")) << "no manifest is fetched";
  // With no key, no serial is recorded.
  EXPECT_FALSE(fs::exists(game / "dpatch.inf.serial"));
}

}  // namespace
