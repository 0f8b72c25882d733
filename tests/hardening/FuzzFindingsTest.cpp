// Inputs the fuzzers found faults with, kept in the fuzz corpus; each is
// checked here as well so the ordinary (and the sanitizer) test run holds
// the fix.

#include <gtest/gtest.h>

#include "archive/MemoryArchiveFile.h"
#include "tests/hardening/HardeningFixtures.h"

namespace {

Bytes CorpusFile(const std::string& target, const std::string& name) {
  return Sandbox::readFile(std::filesystem::path(PATCH_FUZZ_CORPUS_DIR) / target / name);
}

// A version-1 table record whose name field is empty: the reader looked for
// the name's end in an empty buffer (memchr on a null pointer). The record
// must be refused as a name without an end.
TEST(FuzzFindings, EmptyNameFieldIsRefused) {
  for (const char* target : {"fuzz_archive_open", "fuzz_archive_merge"}) {
    Bytes image = CorpusFile(target, "regress-empty-name-field");
    ASSERT_FALSE(image.empty());
    MemoryArchiveFile archive;
    ASSERT_TRUE(archive.source().append(image.data(), image.size()));
    EXPECT_FALSE(archive.open());
    EXPECT_TRUE(archive.entries().empty());
  }
}

}  // namespace
