#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Splits a record name (a Windows-style relative path; '\' and '/' both
// separate directories) into its components. Empty and "." components are
// dropped. Returns nothing when the name could lead outside the directory it
// is applied to: an absolute name (leading '/' or '\'), a drive prefix such
// as "C:", any ".." component, or a name with no component at all.
[[nodiscard]] std::optional<std::vector<std::string>> SplitRecordName(std::string_view name);
