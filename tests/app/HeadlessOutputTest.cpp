#include "app/HeadlessOutput.h"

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
    output->Status("a.pgz - " + std::to_string(done * 100) + "/1000");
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
    output->Status("b.dpp - " + std::to_string(done) + "/3");
    now += HeadlessOutput::kPieceInterval;
  }
  EXPECT_EQ(Lines().size(), 3u);
}

TEST_F(OutputFixture, ATransferOfAnotherFileFlushesTheLastOne) {
  output->Status("a.dpp - 1/2");
  output->Status("a.dpp - 2/2");
  output->Status("b.dpp - 1/2");  // a local copy read right after: no event in between
  output->Line("box: Error | x");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"status: a.dpp - 1/2", "status: a.dpp - 2/2", "status: b.dpp - 1/2",
                                               "box: Error | x"}));
}

TEST_F(OutputFixture, HeldReportIsPrintedAtTheEnd) {
  output->Status("c.pgz - 1/2");
  output->Status("c.pgz - 2/2");
  output->Progress(100);
  output->Flush();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"status: c.pgz - 1/2", "status: c.pgz - 2/2", "progress: 100"}));
}

TEST(HeadlessOutput, RecognisesPieceReports) {
  uint64_t done = 0;
  uint64_t total = 0;
  EXPECT_TRUE(HeadlessOutput::ParsePieceReport("a - b.pgz - 12/345", &done, &total));
  EXPECT_EQ(done, 12u);
  EXPECT_EQ(total, 345u);
  for (const char* text : {"Finished patching!", "a.pgz: starting download...", "x - 1/", "x - /2", " - 1/2",
                           "x - 1/2 more", "x - -1/2"}) {
    EXPECT_FALSE(HeadlessOutput::ParsePieceReport(text, &done, &total)) << text;
  }
}

}  // namespace
