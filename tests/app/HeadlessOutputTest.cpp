#include "app/HeadlessOutput.h"

#include "platform/TransferProgress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Captures the output in memory and drives a hand-set clock.
class OutputFixture : public testing::Test {
 protected:
  void SetUp() override {
    file = open_memstream(&buffer, &size);
    output = std::make_unique<HeadlessOutput>(file, false, [this] { return now; });
  }
  void TearDown() override {
    output.reset();
    std::fclose(file);
    std::free(buffer);
  }
  // A transfer piece as the session hands it on: the numbers and the line.
  void Piece(const std::string& name, uint64_t done, uint64_t total) {
    TransferProgress progress{name, done, total};
    output->Transfer(progress, TransferStatusLine(progress));
  }
  std::vector<std::string> Lines() {
    std::fflush(file);
    std::vector<std::string> lines;
    std::string text(buffer, size);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* file = nullptr;
  std::chrono::steady_clock::time_point now{};
  std::unique_ptr<HeadlessOutput> output;
};

TEST_F(OutputFixture, TransferPiecesAreThinnedButTheLastIsAlwaysPrinted) {
  output->Status("a.pgz: starting download...");
  for (int done = 1; done <= 10; ++done) {
    Piece("a.pgz", done * 100, 1000);
    output->Progress(done * 10);
    now += 10ms;
  }
  output->Status("next step");
  output->Progress(0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"status: a.pgz: starting download...", "status: a.pgz - 100/1000",
                                               "progress: 10", "status: a.pgz - 1000/1000", "progress: 100",
                                               "status: next step", "progress: 0"}));
}

TEST_F(OutputFixture, PiecesFarApartAreAllPrinted) {
  for (int done = 1; done <= 3; ++done) {
    Piece("b.dpp", done, 3);
    now += HeadlessOutput::kPieceInterval;
  }
  EXPECT_EQ(Lines().size(), 3u);
}

TEST_F(OutputFixture, ATransferOfAnotherFileFlushesTheLastOne) {
  Piece("a.dpp", 1, 2);
  Piece("a.dpp", 2, 2);
  Piece("b.dpp", 1, 2);  // a local copy read right after: no event in between
  output->Line("box: Error | x");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"status: a.dpp - 1/2", "status: a.dpp - 2/2", "status: b.dpp - 1/2",
                                               "box: Error | x"}));
}

TEST_F(OutputFixture, HeldReportIsPrintedAtTheEnd) {
  Piece("c.pgz", 1, 2);
  Piece("c.pgz", 2, 2);
  output->Progress(100);
  output->Flush();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"status: c.pgz - 1/2", "status: c.pgz - 2/2", "progress: 100"}));
}

// Pieces are told apart from other statuses by how they arrive, never by
// their text: a name holding " - " is one transfer, and a plain status that
// reads like a piece report is printed at once like any other.
TEST_F(OutputFixture, PiecesAreKnownByTheirNumbersNotTheirText) {
  Piece("a - b.pgz", 12, 345);
  Piece("a - b.pgz", 13, 345);  // held: same transfer, too soon
  for (const char* text : {"x - 1/2", "a - b.pgz - 14/345", "Finished patching!"}) output->Status(text);
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"status: a - b.pgz - 12/345", "status: a - b.pgz - 13/345", "status: x - 1/2",
                                      "status: a - b.pgz - 14/345", "status: Finished patching!"}));
}

// On a terminal the bar takes the rate and the time left from the numbers.
TEST(HeadlessOutputTerminal, BarShowsRateAndTimeLeftFromTheNumbers) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* file = open_memstream(&buffer, &size);
  std::chrono::steady_clock::time_point now{};
  {
    HeadlessOutput output(file, true, [&] { return now; });
    TransferProgress progress{"big.dpp", 0, 4 << 20};
    for (uint64_t done = 1 << 20; done <= (2u << 20); done += 1 << 20) {
      now += 1s;
      progress.done = done;
      output.Transfer(progress, TransferStatusLine(progress));
      output.Progress(static_cast<int>(progress.Percent()));
    }
    output.Flush();
  }
  std::fclose(file);
  std::string text(buffer, size);
  std::free(buffer);
  // 2 MiB done 1 s after the transfer was first seen; 2 MiB left at that rate.
  EXPECT_NE(text.find("big.dpp - 2097152/4194304  2.0 MiB/s  0:01 left"), std::string::npos) << text;
}

}  // namespace
