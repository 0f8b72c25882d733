// Writes the seed inputs of the fuzz targets, made with the project's own
// builders: fuzz_make_corpus OUTPUT_DIR creates OUTPUT_DIR/<target>/<seed>.
// The committed corpus under fuzz/corpus came from this program.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/ArchiveBuilder.h"
#include "package/PackageRecord.h"
#include "package/PackageWriter.h"

namespace fs = std::filesystem;

namespace {

// Output root, set once by main before any seed function runs; every path that Put and
// PackageSeeds build starts here.
fs::path gOut;

// Creates the target's subdirectory and writes the seed whole. A file that cannot be opened is
// skipped without a message, and write or close errors are not checked. An empty vector still
// leaves an empty seed file.
void Put(const std::string& target, const std::string& seed, const std::vector<uint8_t>& bytes) {
  fs::create_directories(gOut / target);
  FILE* f = std::fopen((gOut / target / seed).c_str(), "wb");
  if (f == nullptr) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void PutText(const std::string& target, const std::string& seed, const std::string& text) {
  Put(target, seed, std::vector<uint8_t>(text.begin(), text.end()));
}

// The result of build is discarded, so the caller gets whatever build left in image.
std::vector<uint8_t> Archive(uint32_t version, const std::vector<ArchiveBuilder::Entry>& entries) {
  ArchiveBuilder builder(version);
  for (const auto& e : entries) builder.add(e);
  std::vector<uint8_t> image;
  (void)builder.build(image);
  return image;
}

void ArchiveSeeds() {
  using B = ArchiveBuilder;
  // The same five entries are written at each of four versions, and each image seeds both archive
  // targets.
  const std::vector<B::Entry> mixed = {
      B::deflated("data/a.txt", std::string(300, 'a')),
      B::deflated("data/new.spr", std::string("a new sprite")),
      B::deflated("data/map.gnd", std::string("head ciphered"), 0x04),
      B::deflated("data/tex.bmp", std::string(600, 'x'), 0x02),
      B::deflated("folder", std::string()),
  };
  for (uint32_t version : {0x100u, 0x101u, 0x103u, 0x200u}) {
    char name[32];
    // For example, 0x103 gives the seed name "version-103"; 32 bytes is ample for any 32-bit value
    // in hex.
    std::snprintf(name, sizeof name, "version-%x", version);
    const auto image = Archive(version, mixed);
    Put("fuzz_archive_open", name, image);
    Put("fuzz_archive_merge", name, image);
  }
  Put("fuzz_archive_open", "empty-v2", Archive(0x200, {}));
  // A patch that replaces a name of the fuzz base archive in another case
  // and names one twice.
  Put("fuzz_archive_merge", "replace-and-duplicate",
      Archive(0x200, {B::deflated("DATA/A.TXT", std::string("replaced")),
                      B::deflated("data/a.txt", std::string("second copy loses")),
                      B::deflated("data/c.bmp", std::string(50, 'z'), 0x02)}));
  // The entry's data is placed at offset 4000 while the table is put at offset 100, ahead of it.
  // The seed is written only when build accepts this layout.
  ArchiveBuilder gapped;
  auto far = B::deflated("data/far.txt", std::string("far away"));
  far.dataOffset = 4000;
  gapped.add(far);
  gapped.setTableOffset(100);
  std::vector<uint8_t> image;
  if (gapped.build(image)) Put("fuzz_archive_open", "table-before-data", image);
}

void PatchListSeeds() {
  PutText("fuzz_patch_list", "plain", "1 a.dpp\n2 b.pgz\n3 c.dpp 1\n3 c2.dpp 0\n");
  // Covers leading spaces, a CRLF ending, a negative number, 4294967296 (one past the largest
  // 32-bit unsigned value), 2147483647, a blank line, a line starting with #, and a number with no
  // name.
  PutText("fuzz_patch_list", "odd", "  7 x.dpp\r\n-5 neg.dpp\n4294967296 big.dpp\n2147483647 max.dpp\n\n#x\n9\n");
  PutText("fuzz_patch_list", "long-line", "10 " + std::string(300, 'n') + ".dpp 2\n11 after.dpp\n");
}

void PackageSeeds() {
  // An encoding that fails becomes an empty stream, so that seed is just its mode byte.
  auto encode = [](const std::vector<PackageRecord>& records) {
    auto stream = PackageWriter::EncodeRecords(records);
    return stream ? *stream : std::vector<uint8_t>{};
  };
  // Every package seed starts with one mode byte (0, 1 or 2 here), followed by its payload.
  auto withMode = [](uint8_t mode, std::vector<uint8_t> bytes) {
    bytes.insert(bytes.begin(), mode);
    return bytes;
  };
  const auto normal = encode({PackageRecord::Directory("data"), PackageRecord::Directory("data\\sub"),
                              PackageRecord::File("data\\sub\\f.txt", std::string("content")),
                              PackageRecord::File("top.txt", std::string("top")), PackageRecord::End()});
  Put("fuzz_package_unpack", "records", withMode(0, normal));
  Put("fuzz_package_unpack", "gzip", withMode(1, normal));
  const auto escapes = encode({PackageRecord::File("..\\escape.txt", std::string("no")),
                               PackageRecord::File("planted\\through-link.txt", std::string("no")),
                               PackageRecord::Directory("planted\\newdir"), PackageRecord::End()});
  Put("fuzz_package_unpack", "escapes", withMode(0, escapes));
  // Declared values that disagree with the data: a size of 1000 for three bytes of content, and a
  // length override of 200.
  PackageRecord shortFile = PackageRecord::File("short.txt", std::string("abc"));
  shortFile.sizeOverride = 1000;
  PackageRecord badLength = PackageRecord::File("len.txt", std::string("x"));
  badLength.lengthOverride = 200;
  Put("fuzz_package_unpack", "damaged", withMode(0, encode({badLength, shortFile})));
  // A real gzip file, given as the package itself.
  const fs::path temp = gOut / "package.tmp.pgz";
  if (PackageWriter::WriteCompressed(temp, normal)) {
    FILE* f = std::fopen(temp.c_str(), "rb");
    // Brace initialisation gives a one-byte vector holding the mode byte 2, not two zero bytes.
    std::vector<uint8_t> bytes{2};
    int c;
    while (f != nullptr && (c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    if (f != nullptr) std::fclose(f);
    fs::remove(temp);
    Put("fuzz_package_unpack", "package-file", bytes);
  }
}

void TransportSeeds() {
  // Includes a size above 2^32 (4294967297), a directory, a symlink, a name with a space, and
  // 1.dpp listed twice.
  PutText("fuzz_ftp_listing", "unix",
          "-rw-r--r--   1 ftp ftp       1234 Jan 01 12:00 1.dpp\r\n"
          "-rw-r--r--   1 ftp ftp 4294967297 Jan 01 2020 big file.pgz\r\n"
          "drwxr-xr-x   2 ftp ftp       4096 Jan 01 12:00 subdir\r\n"
          "lrwxrwxrwx   1 ftp ftp         11 Jan 01 12:00 link -> target.dpp\r\n"
          "-rw-r--r--   1 ftp ftp         10 Jan 01 12:00 1.dpp\r\n");
  PutText("fuzz_ftp_listing", "windows",
          "01-01-20  12:00PM                 1234 2.dpp\r\n"
          "01-01-20  12:00PM       <DIR>          folder\r\n"
          "01-01-20  12:00PM                   77 name with spaces.pgz\r\n");
  PutText("fuzz_ftp_listing", "total", "total 8\r\n-rw-r--r-- 1 a b 5 Jan 1 1999 ..\r\n");
  fs::create_directories(gOut / "fuzz_ftp_listing_parser");
  // The error_code overload keeps an existing copy from throwing when the corpus is regenerated;
  // that copy then fails without a message and the old file stays.
  for (const char* seed : {"unix", "windows", "total"}) {
    std::error_code ec;
    fs::copy_file(gOut / "fuzz_ftp_listing" / seed, gOut / "fuzz_ftp_listing_parser" / seed, ec);
  }
  // "1 a.dpp\n" is 8 bytes and "2 b" is 3, so the body matches Content-Length 11 exactly.
  PutText("fuzz_http_fetch", "ok", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\n1 a.dpp\n2 b");
  PutText("fuzz_http_fetch", "short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a little");
  PutText("fuzz_http_fetch", "no-length", "HTTP/1.0 200 OK\r\n\r\nbody until close");
  PutText("fuzz_http_fetch", "not-found", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ndeny");
  // Sends both chunked encoding and a Content-Length, while the short seed declares 100 bytes but
  // sends 13.
  PutText("fuzz_http_fetch", "chunked",
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  // The declared length is 2^64 - 1, the largest unsigned 64-bit value.
  PutText("fuzz_http_fetch", "huge-length", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\nx");
}

}  // namespace

// Exits with 2 when not given exactly one argument; gOut must be set before any seed function
// runs.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_corpus OUTPUT_DIR\n");
    return 2;
  }
  gOut = argv[1];
  ArchiveSeeds();
  PatchListSeeds();
  PackageSeeds();
  TransportSeeds();
  return 0;
}
