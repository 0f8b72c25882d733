// Arbitrary bytes as an archive: open, then find and read every entry and
// inflate what it yields. Nothing may crash, and what open accepts must hold
// together: every listed entry is found under its own key, and a read hands
// back exactly the packed size as a plain entry.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/ArchiveEntry.h"
#include "archive/MemoryArchiveFile.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryArchiveFile archive;
  if (!archive.source().append(data, size) || !archive.open()) return 0;

  const std::vector<ArchiveEntry> entries = archive.entries();
  for (size_t i = 1; i < entries.size(); ++i) FUZZ_CHECK(!(entries[i].key < entries[i - 1].key));

  std::vector<uint8_t> packed;
  for (const ArchiveEntry& listed : entries) {
    ArchiveEntry found;
    FUZZ_CHECK(archive.findEntry(listed.key, &found));
    FUZZ_CHECK(found.key == listed.key);

    ArchiveEntry copy = listed;
    if (!archive.readEntry(copy, packed)) {
      // A failed read leaves the entry as it was.
      FUZZ_CHECK(copy.storedSize == listed.storedSize && copy.dataOffset == listed.dataOffset);
      continue;
    }
    FUZZ_CHECK(packed.size() == listed.packedSize);
    FUZZ_CHECK(copy.storedSize == copy.packedSize && copy.dataOffset == 0 && (copy.flags & ~1u) == 0);
    // The real size comes from the file: inflate only a bounded amount.
    size_t limit = listed.realSize < (1u << 20) ? listed.realSize : (1u << 20);
    (void)InflatedSize(packed.data(), packed.size(), limit);
  }
  return 0;
}
