#include "platform/TransferProgress.h"

#include <charconv>

#include "platform/StatusText.h"

float TransferProgress::Percent() const {
  double percent = expected == 0 ? 100.0 : static_cast<double>(done) * 100.0 / static_cast<double>(expected);
  return static_cast<float>(static_cast<uint64_t>(percent));
}

std::string TransferStatusLine(const TransferProgress& progress) {
  char numbers[48];
  char* end = numbers;
  end = std::to_chars(end, numbers + sizeof numbers, progress.done).ptr;
  *end++ = '/';
  end = std::to_chars(end, numbers + sizeof numbers, progress.expected).ptr;
  std::string line;
  line.reserve(progress.name.size() + 3 + static_cast<size_t>(end - numbers));
  line.append(progress.name);
  line.append(" - ");
  line.append(numbers, end);
  if (line.size() < kStatusTextBytes) return line;
  return FitText(line, kStatusTextBytes);
}
