// The English catalog: every message in English. A new message gets its
// English text here, in this one table; one whose stored text is English
// already (the signed manifest's, 40 to 49, and the notice pane's caption, 50)
// is read from the program's table.

#include "resources/strings/StringTable.h"
#include "resources/strings/TableLookup.h"

namespace {

constexpr TableString kEnglish[] = {
    {6, "Error"},
    {7, "MV update"},
    {8, "Data.dpk cannot be opened. Please install MV again."},
    {9, "Data.dpk is damaged. Please install MV again."},
    {10, "Updating the resource archive."},
    {12, "Notice"},
    {13, "Confirm"},
    {14, "Error"},
    {15, "Cannot connect to the server. Please try again later."},
    {16, "Connecting to patch server..."},
    {17, "Cannot connect to the patch server."},
    {18, "Error"},
    {19, "Cannot connect to the ftp server."},
    {20, "Finished downloading patches."},
    {21, "Finished patching!"},
    {22, "Error"},
    {23, "%s: starting download..."},
    {24, "%s: cannot obtain this patch file."},
    {25, "%s: the package cannot be applied."},
    {26, "%s: decompressing the package..."},
    {27, "%s: unpacking the package..."},
    {28, "Cannot open the package"},
    {29, "%s: making a folder..."},
    {30, "%s: writing a file..."},
    {31, "Cannot write the resources"},
    {32, "There is not enough disk space to gather the resources."},
    {33, "Free at least 800 MB and run the program again."},
    {34, "More than 20 percent of the archive is wasted space. Rebuild it now?"},
    {35, "%s: resuming the transfer where it stopped..."},
    {36, "%s: waiting for the server..."},
};

}  // namespace

size_t LoadEnglishString(uint32_t id, char* buffer, size_t size) {
  size_t length = CopyTableString(kEnglish, id, buffer, size);
  return length != 0 ? length : LoadTableString(id, buffer, size);
}
