/*
 * Turns transfer counts into the progress bar's whole percent and the status line's "NAME -
 * DONE/TOTAL" text.
 */
#include "platform/TransferProgress.h"

#include <charconv>

#include "platform/StatusText.h"

float TransferProgress::Percent() const {
  // Done 1 of 3 gives 33.33, truncated to 33; done 250 of 200 gives 125.
  double percent = expected == 0 ? 100.0 : static_cast<double>(done) * 100.0 / static_cast<double>(expected);
  return static_cast<float>(static_cast<uint64_t>(percent));
}

std::string TransferStatusLine(const TransferProgress& progress) {
  // 20 digits hold any 64-bit count.
  char done[24];
  char expected[24];
  char* doneEnd = std::to_chars(done, done + sizeof done, progress.done).ptr;
  char* expectedEnd = std::to_chars(expected, expected + sizeof expected, progress.expected).ptr;
  std::string line;
  // The 4 bytes are " - " and the '/'.
  line.reserve(progress.name.size() + 4 + static_cast<size_t>((doneEnd - done) + (expectedEnd - expected)));
  line.append(progress.name);
  line.append(" - ");
  line.append(done, doneEnd);
  line.push_back('/');
  line.append(expected, expectedEnd);
  // Most lines fit and are returned without the cut.
  if (line.size() < kStatusTextBytes) return line;
  return FitText(line, kStatusTextBytes);
}
