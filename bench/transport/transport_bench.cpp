// Two commands for run.sh:
//   transport_bench make PATH MIB [text]
//                                      writes a valid archive patch of about
//                                      MIB MiB (with "text", of compressed
//                                      text instead of stored noise)
//   transport_bench download HOST:PORT NAME [scan|after [BYTES_PER_SECOND]]
//                                      downloads NAME from the FTP server into
//                                      memory the way the patch pass does,
//                                      every entry checked as the pass checks
//                                      it, and prints "bytes seconds
//                                      peak_rss_kib check_seconds" (seconds
//                                      include the check; check_seconds is
//                                      the part of it left after the last
//                                      byte). With "after", the entries are
//                                      all inflated after the download on
//                                      one thread, as they used to be. A
//                                      rate limits the transfer, as a slower
//                                      link would.
//   transport_bench small HOST:PORT COUNT
//                                      downloads small0.bin ... small<COUNT-1>.bin
//                                      to files in the current directory over
//                                      one connection, as the pass fetches
//                                      packages, and prints "seconds"

#include <curl/curl.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/ArchiveBuilder.h"
#include "archive/EntryCheck.h"
#include "archive/MemoryArchiveFile.h"
#include "archive/WritableArchive.h"
#include "platform/StatusReporter.h"
#include "transport/CurlNetworkClient.h"
#include "transport/PatchTransport.h"

namespace {

// Keeps only the last status, as the status panel does.
class QuietReporter : public StatusReporter {
 public:
  const char* MessageText(MessageId) override { return "%s: starting download..."; }
  void SetStatusText(const std::string& text) override { last_ = text; }
  void SetProgress(float percent) override { percent_ = percent; }
  // Words the line as the session does, so the cost of every piece stays in.
  void ReportTransfer(const TransferProgress& progress) override {
    last_ = TransferStatusLine(progress);
    percent_ = progress.Percent();
  }
  void ShowMessageBox(const std::string&, const std::string&) override {}

 private:
  std::string last_;
  float percent_ = 0;
};

// Fills `content` with noise (incompressible) or with words drawn at random
// (compressible about as game text and tables are).
void Fill(std::vector<uint8_t>& content, bool words, uint32_t& seed) {
  static const char* const kWords[] = {"the ",  "sword ", "of ",    "ice ",  "map ",   "npc ", "quest ", "01 ",
                                       "0x3f ", "gold ",  "armor ", "door ", "water ", "\n",   "level ", "2 "};
  size_t at = 0;
  while (at < content.size()) {
    seed = seed * 1664525u + 1013904223u;
    if (!words) {
      content[at++] = static_cast<uint8_t>(seed >> 24);
      continue;
    }
    for (const char* c = kWords[seed >> 28]; *c != '\0' && at < content.size(); ++c) content[at++] = *c;
  }
}

// Entries of 4 MiB until the patch holds `mib` MiB of packed data: stored
// deflate blocks of noise (quick to make and to inflate), or with `words`,
// compressed text, whose inflation costs what a real patch's does.
int Make(const char* path, long mib, bool words) {
  constexpr size_t kEntrySize = 4u << 20;
  ArchiveBuilder builder;
  uint32_t seed = 12345;
  std::vector<uint8_t> content(kEntrySize);
  uint64_t packed = 0;
  for (long i = 0; packed < static_cast<uint64_t>(mib) << 20; ++i) {
    Fill(content, words, seed);
    ArchiveBuilder::Entry entry;
    entry.name = "data\\bench" + std::to_string(i) + ".bin";
    entry.realSize = static_cast<uint32_t>(content.size());
    uLongf length = compressBound(static_cast<uLong>(content.size()));
    entry.packed.resize(length);
    if (compress2(entry.packed.data(), &length, content.data(), static_cast<uLong>(content.size()), words ? 1 : 0) !=
        Z_OK) {
      return 1;
    }
    entry.packed.resize(length);
    packed += length;
    builder.add(std::move(entry));
  }
  std::vector<uint8_t> image;
  if (!builder.build(image)) return 1;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return out ? 0 : 1;
}

// The transport as the patch pass holds it, connected to the bench's FTP
// server and with its listing read.
struct ConnectedTransport {
  CurlNetworkClient net;
  QuietReporter reporter;
  std::vector<std::unique_ptr<MemoryArchiveFile>> loaded;
  WritableArchive mainArchive;
  PatchTransport transport{net, reporter, loaded, mainArchive};

  bool Connect(const char* host) {
    if (transport.OpenSession() && transport.ConnectFtp(host) && transport.ListDirectory() > 0) {
      return true;
    }
    std::fprintf(stderr, "cannot reach %s\n", host);
    return false;
  }
  ~ConnectedTransport() { transport.CloseSession(); }
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Download(const char* host, const char* name, bool checkAfter, uint64_t rate) {
  ConnectedTransport ftp;
  ftp.net.SetReceiveRateLimit(rate);
  if (!ftp.Connect(host)) return 1;
  double checkSeconds = 0;
  size_t damaged = 0;
  ftp.transport.SetArchivePatchCheck([&](const char*, MemoryArchiveFile& patch, const EntryCheckScanner* scanned) {
    auto begin = std::chrono::steady_clock::now();
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    damaged = checkAfter ? EntryCheck::DamagedEntries(patch).size()
                         : EntryCheck::DamagedEntriesShared(patch, threads, nullptr, scanned).size();
    checkSeconds = SecondsSince(begin);
    return damaged == 0;
  });
  auto start = std::chrono::steady_clock::now();
  bool ok = ftp.transport.DownloadArchivePatch(name);
  double seconds = SecondsSince(start);
  if (!ok || ftp.loaded.empty()) {
    std::fprintf(stderr, "download of %s failed\n", name);
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%u %.6f %ld %.6f\n", ftp.loaded[0]->source().size(), seconds, usage.ru_maxrss, checkSeconds);
  return 0;
}

// Many small files in a row show the cost of each transfer's set-up (the
// passive-mode exchange and the data connection), which a large file hides.
int Small(const char* host, long count) {
  ConnectedTransport ftp;
  if (!ftp.Connect(host)) return 1;
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    std::string name = "small" + std::to_string(i) + ".bin";
    if (!ftp.transport.DownloadToFile(name.c_str())) {
      std::fprintf(stderr, "download of %s failed\n", name.c_str());
      return 1;
    }
  }
  std::printf("%.6f\n", SecondsSince(start));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (argc == 4 && std::string(argv[1]) == "make") return Make(argv[2], std::atol(argv[3]), false);
  if (argc == 5 && std::string(argv[1]) == "make" && std::string(argv[4]) == "text") {
    return Make(argv[2], std::atol(argv[3]), true);
  }
  if (argc >= 4 && argc <= 6 && std::string(argv[1]) == "download") {
    const std::string mode = argc >= 5 ? argv[4] : "scan";
    const uint64_t rate = argc == 6 ? std::strtoull(argv[5], nullptr, 10) : 0;
    if (mode == "scan" || mode == "after") return Download(argv[2], argv[3], mode == "after", rate);
  }
  if (argc == 4 && std::string(argv[1]) == "small") return Small(argv[2], std::atol(argv[3]));
  std::fprintf(stderr,
               "usage: transport_bench make PATH MIB [text] | download HOST:PORT NAME [scan|after [BYTES_PER_SECOND]] "
               "| small HOST:PORT COUNT\n");
  return 2;
}
