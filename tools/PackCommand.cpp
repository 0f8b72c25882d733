#include <cstdio>
#include <string>

#include "package/PackageFormat.h"
#include "package/PackageWriter.h"
#include "tools/DpkCommands.h"
#include "tools/FailureReport.h"

ExitStatus runPack(const CommandLine& line) {
  const std::string& dir = line.operands()[0];
  const std::string& outPath = line.operands()[1];
  const std::string extension = kPackageExtension;
  std::string fileName = std::filesystem::path(outPath).filename().string();
  // The client unpacks a file only when everything after the first '.' of
  // its name is "pgz"; any other name would be downloaded and left alone.
  size_t dot = fileName.find('.');
  if (dot == std::string::npos || dot == 0 || fileName.substr(dot) != extension) {
    return FailureReport::usage("the package name must be NAME.pgz with no other '.'", "pack");
  }
  if (!PackageWriter::WriteTree(dir, outPath, '\\')) {
    return FailureReport::fail("cannot pack " + FailureReport::printable(dir) + " into " +
                               FailureReport::printable(outPath));
  }
  std::printf("packed %s into %s\n", FailureReport::printable(dir).c_str(), FailureReport::printable(outPath).c_str());
  return ExitStatus::kSuccess;
}
