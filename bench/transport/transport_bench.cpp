// Two commands for run.sh:
//   transport_bench make PATH MIB      writes a valid archive patch of about MIB MiB
//   transport_bench download HOST:PORT NAME
//                                      downloads NAME from the FTP server into
//                                      memory the way the patch pass does and
//                                      prints "bytes seconds peak_rss_kib"
//   transport_bench small HOST:PORT COUNT
//                                      downloads small0.bin ... small<COUNT-1>.bin
//                                      to files in the current directory over
//                                      one connection, as the pass fetches
//                                      packages, and prints "seconds"

#include <curl/curl.h>
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveBuilder.h"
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

int Make(const char* path, long mib) {
  constexpr size_t kEntrySize = 4u << 20;
  ArchiveBuilder builder;
  uint32_t seed = 12345;
  std::vector<uint8_t> content(kEntrySize);
  for (long i = 0; i < mib / 4 + (mib % 4 ? 1 : 0); ++i) {
    for (uint8_t& b : content) {
      seed = seed * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(seed >> 24);
    }
    // Stored deflate blocks: as large as the content and quick to make.
    ArchiveBuilder::Entry entry;
    entry.name = "data\\bench" + std::to_string(i) + ".bin";
    entry.realSize = static_cast<uint32_t>(content.size());
    uLongf length = compressBound(static_cast<uLong>(content.size()));
    entry.packed.resize(length);
    if (compress2(entry.packed.data(), &length, content.data(), static_cast<uLong>(content.size()), 0) != Z_OK) {
      return 1;
    }
    entry.packed.resize(length);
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

int Download(const char* host, const char* name) {
  ConnectedTransport ftp;
  if (!ftp.Connect(host)) return 1;
  auto start = std::chrono::steady_clock::now();
  bool ok = ftp.transport.DownloadArchivePatch(name);
  double seconds = SecondsSince(start);
  if (!ok || ftp.loaded.empty()) {
    std::fprintf(stderr, "download of %s failed\n", name);
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%u %.6f %ld\n", ftp.loaded[0]->source().size(), seconds, usage.ru_maxrss);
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
  if (argc == 4 && std::string(argv[1]) == "make") return Make(argv[2], std::atol(argv[3]));
  if (argc == 4 && std::string(argv[1]) == "download") return Download(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "small") return Small(argv[2], std::atol(argv[3]));
  std::fprintf(stderr, "usage: transport_bench make PATH MIB | download HOST:PORT NAME | small HOST:PORT COUNT\n");
  return 2;
}
