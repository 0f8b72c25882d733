#pragma once

#include <string_view>

// Whether a patch file is an archive patch: the text after the first '.' of
// its name is exactly "dpp" (case-sensitive, nothing after it). a.dpp is one;
// a.b.dpp, a.DPP, a.dpp.bak and a name without '.' are not, and are handled
// as resource packages.
inline bool IsArchivePatchName(std::string_view name) {
  size_t dot = name.find('.');
  return dot != std::string_view::npos && name.substr(dot + 1) == "dpp";
}
