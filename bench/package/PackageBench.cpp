// Applies a package of many small files and extracts a gzip tarball of the
// same files with tar, in the same run and on the same disk, and prints both
// times and their ratio. Exit status 1 when the ratio exceeds the limit.
//
//   package_bench [--files N] [--mib M] [--runs R] [--limit X]

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "package/PackageUnpacker.h"
#include "package/PackageWriter.h"
#include "platform/StatusReporter.h"

namespace {

namespace fs = std::filesystem;

// Every message text is the bare "%s" format, and status, progress and transfer reports are
// dropped so they add nothing to the timed Apply; only message boxes reach stderr, so a failure
// still explains itself.
class QuietReporter : public StatusReporter {
 public:
  const char* MessageText(MessageId) override { return "%s"; }
  void SetStatusText(const std::string&) override {}
  void SetProgress(float) override {}
  void ReportTransfer(const TransferProgress&) override {}
  void ShowMessageBox(const std::string& caption, const std::string& text) override {
    std::fprintf(stderr, "box: %s | %s\n", caption.c_str(), text.c_str());
  }
};

// Uses steady_clock, so changes to the wall clock during a run cannot skew a timing.
double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Game-like content: runs of text that compress well mixed with noise that
// does not, about 2:1 overall.
void generateTree(const fs::path& root, int files, size_t totalBytes) {
  // A fixed seed makes every run generate the same tree, so results from separate runs compare.
  std::mt19937_64 random(42);
  // Integer division; main keeps files at least 1. Example: 64 MiB over 10000 files gives 6710
  // bytes.
  const size_t perFile = totalBytes / static_cast<size_t>(files);
  const int perDirectory = 100;
  std::vector<char> content;
  for (int i = 0; i < files; ++i) {
    // Files fill dirN in blocks of 100, and within each block every ten consecutive files share
    // one of sub0 to sub9.
    const fs::path dir = root / ("dir" + std::to_string(i / perDirectory)) / ("sub" + std::to_string((i / 10) % 10));
    fs::create_directories(dir);
    // Sizes vary around the mean so files are not all alike.
    const size_t size = perFile / 2 + random() % (perFile + 1);
    content.resize(size);
    for (size_t at = 0; at < size;) {
      // Runs are 64 to 255 bytes, cut short at the end of the file.
      const size_t run = std::min<size_t>(size - at, 64 + random() % 192);
      if (random() % 2 == 0) {
        // The phrase is 21 characters long, so k % 21 repeats it.
        for (size_t k = 0; k < run; ++k) content[at + k] = "sprite frame palette "[k % 21];
      } else {
        for (size_t k = 0; k < run; ++k) content[at + k] = static_cast<char>(random());
      }
      at += run;
    }
    std::ofstream(dir / ("file" + std::to_string(i) + ".spr"), std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
  }
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  // A signal or abnormal end gives -1, so callers treat it like any non-zero exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int files = 10000;
  size_t mib = 64;
  int runs = 3;
  double limit = 1.5;
  // Options are read as key and value pairs; unknown keys are skipped and a key with no value is
  // ignored. A value that is not a number gives 0 from atoi, and the max lifts that to 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--files")
      files = std::max(1, std::atoi(argv[i + 1]));
    else if (key == "--mib")
      mib = static_cast<size_t>(std::max(1, std::atoi(argv[i + 1])));
    else if (key == "--runs")
      runs = std::max(1, std::atoi(argv[i + 1]));
    else if (key == "--limit")
      limit = std::atof(argv[i + 1]);
  }

  // mkdtemp rewrites the XXXXXX inside the buffer, so pattern then holds the real directory name.
  std::string pattern = (fs::temp_directory_path() / "package-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  const fs::path work = pattern;
  const fs::path source = work / "source";
  generateTree(source, files, mib * 1024 * 1024);
  if (!PackageWriter::WriteTree(source, work / "bench.pgz")) {
    std::fprintf(stderr, "cannot write the package\n");
    return 2;
  }
  // Built from the same source tree, so both methods extract the same files; the paths are
  // single-quoted for the shell.
  if (run("tar -czf '" + (work / "bench.tar.gz").string() + "' -C '" + source.string() + "' .") != 0) {
    std::fprintf(stderr, "cannot write the tarball\n");
    return 2;
  }

  QuietReporter reporter;
  PackageUnpacker unpacker(reporter);
  // Starts far above any real time, so the first run always sets the best.
  double bestApply = 1e9;
  double bestTar = 1e9;
  const fs::path start = fs::current_path();
  for (int r = 0; r < runs; ++r) {
    const fs::path applyDir = work / ("apply" + std::to_string(r));
    const fs::path tarDir = work / ("tar" + std::to_string(r));
    fs::create_directories(applyDir);
    fs::create_directories(tarDir);
    // Each run gets its own copy, so work/bench.pgz stays for later runs and for the size report.
    fs::copy_file(work / "bench.pgz", applyDir / "bench.pgz");

    // Apply gets a bare file name, so the working directory is switched for the call and restored
    // before any early return.
    fs::current_path(applyDir);
    auto begin = std::chrono::steady_clock::now();
    const bool applied = unpacker.Apply("bench.pgz", IntermediateFile::kRemove);
    bestApply = std::min(bestApply, seconds(begin));
    fs::current_path(start);
    if (!applied) {
      std::fprintf(stderr, "Apply failed\n");
      return 2;
    }

    begin = std::chrono::steady_clock::now();
    if (run("tar -xzf '" + (work / "bench.tar.gz").string() + "' -C '" + tarDir.string() + "'") != 0) {
      std::fprintf(stderr, "tar -xzf failed\n");
      return 2;
    }
    bestTar = std::min(bestTar, seconds(begin));
    // Clearing both directories stops disk use growing across runs, and each run extracts into
    // empty directories.
    fs::remove_all(applyDir);
    fs::remove_all(tarDir);
  }

  // Above 1 means Apply is slower than tar; 0.9 s against 0.6 s gives 1.5, which still passes the
  // default limit.
  const double ratio = bestApply / bestTar;
  std::printf("package apply: %d files, %zu MiB, package %.1f MiB, tarball %.1f MiB\n", files, mib,
              static_cast<double>(fs::file_size(work / "bench.pgz")) / 1048576.0,
              static_cast<double>(fs::file_size(work / "bench.tar.gz")) / 1048576.0);
  std::printf("  Apply     %.3f s (best of %d)\n", bestApply, runs);
  std::printf("  tar -xzf  %.3f s (best of %d)\n", bestTar, runs);
  std::printf("  ratio     %.2f (limit %.2f): %s\n", ratio, limit, ratio <= limit ? "ok" : "TOO SLOW");
  fs::remove_all(work);
  // Exit 0 within the limit and 1 over it; set-up failures return 2 earlier.
  return ratio <= limit ? 0 : 1;
}
