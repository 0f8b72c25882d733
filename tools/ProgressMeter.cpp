#include "tools/ProgressMeter.h"

#include <unistd.h>

#include <cstdio>

ProgressMeter::ProgressMeter(std::string label) : ProgressMeter(std::move(label), ::isatty(STDERR_FILENO) == 1) {}

ProgressMeter::ProgressMeter(std::string label, bool enabled) : label_(std::move(label)), enabled_(enabled) {}

ProgressMeter::~ProgressMeter() { finish(); }

void ProgressMeter::progress(uint32_t done, uint32_t total) { update(done, total); }

void ProgressMeter::update(uint64_t done, uint64_t total) {
  if (!enabled_) return;
  int permille = total == 0 ? 1000 : static_cast<int>((done > total ? total : done) * 1000 / total);
  // Redraw only when the figure shown changes: a merge of many small entries
  // would otherwise spend its time writing to the terminal.
  if (permille == lastPermille_) return;
  lastPermille_ = permille;
  std::fprintf(stderr, "\r%s %3d.%d%% (%llu of %llu)", label_.c_str(), permille / 10, permille % 10,
               static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressMeter::finish() {
  if (!drawn_) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  drawn_ = false;
  lastPermille_ = -1;
}
