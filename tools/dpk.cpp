// dpk: the resource archive tool for publishers and for checking archives.

#include <string>
#include <vector>

#include "tools/CommandTable.h"
#include "tools/FailureReport.h"

int main(int argc, char** argv) {
  FailureReport::captureTrace();
  std::vector<std::string> args(argv + 1, argv + argc);
  return static_cast<int>(CommandTable::dispatch(args));
}
