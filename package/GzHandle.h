#pragma once

#include <cstdio>
#include <memory>

#include <zlib.h>

// Owning handles for zlib gz streams and C stdio files. Code that must see
// the result of closing (a write that only fails at close) releases the
// pointer and closes it itself.
struct GzFileCloser {
  void operator()(gzFile_s* file) const { gzclose(file); }
};
using GzFilePtr = std::unique_ptr<gzFile_s, GzFileCloser>;

struct StdioFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using StdioFilePtr = std::unique_ptr<std::FILE, StdioFileCloser>;
