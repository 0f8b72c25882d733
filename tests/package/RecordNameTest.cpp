/*
 * Checks SplitRecordName, which turns a record name into its path components or refuses it. Both
 * separators split, and empty and "." components are dropped. Any ".." component, a leading
 * separator, a drive-letter prefix, or a name with no component left is refused, even when the
 * path would stay inside.
 */
#include "package/RecordName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Parts = std::vector<std::string>;

TEST(RecordName, SplitsOnBothSeparatorsAndRefusesEscapes) {
  struct Case {
    const char* name;
    bool safe;
    Parts parts;
  };
  const Case cases[] = {
      {"a.spr", true, {"a.spr"}},
      {"data\\sprite\\a.spr", true, {"data", "sprite", "a.spr"}},
      {"data/sprite\\a.spr", true, {"data", "sprite", "a.spr"}},
      {"data\\\\a.spr", true, {"data", "a.spr"}},
      {".\\data\\.\\a", true, {"data", "a"}},
      {"data\\", true, {"data"}},
      {"...", true, {"..."}},  // only ".." itself climbs
      {"a..b", true, {"a..b"}},
      {"ab:c", true, {"ab:c"}},  // a colon past the drive position is a plain character
      {"..", false, {}},
      {"..\\out", false, {}},
      {"../out", false, {}},
      {"a\\..\\b", false, {}},  // even when it would stay inside
      {"a/..", false, {}},
      {"\\abs", false, {}},
      {"/abs", false, {}},
      {"C:\\x", false, {}},
      {"c:x", false, {}},
      {"Z:", false, {}},
      {"", false, {}},
      {".", false, {}},
      {".\\", false, {}},
  };
  for (const auto& [name, safe, parts] : cases) {
    SCOPED_TRACE(name);
    // An empty result means the name is refused; the components are compared only for accepted
    // names.
    const auto split = SplitRecordName(name);
    ASSERT_EQ(split.has_value(), safe);
    if (safe) {
      EXPECT_EQ(*split, parts);
    }
  }
}

}  // namespace
