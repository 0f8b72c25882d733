/*
 * Splits a command line at single spaces and drops the empty pieces, so " game  -x " gives "game"
 * and "-x".
 */
#include "platform/ProcessLauncher.h"

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> words;
  size_t position = 0;
  while (position < commandLine.size()) {
    size_t end = commandLine.find(' ', position);
    if (end == std::string::npos) end = commandLine.size();
    if (end > position) words.push_back(commandLine.substr(position, end - position));
    position = end + 1;
  }
  return words;
}
