#include "resources/strings/StringTable.h"

#include "resources/strings/TableLookup.h"

namespace {

// The texts made of question marks are stored as question marks and shown as
// such. Id 11 does not exist.
constexpr TableString kTable[] = {
    {6, "Error"},
    {7, "MV ????"},
    {8, "Data.dpk ??? ?? ? ????. MV? ?? ??? ????."},
    {9, "Data.dpk ??? ???????. MV? ?? ???? ????."},
    {10, "???? ?? ????."},
    {12, "????"},
    {13, "????"},
    {14, "Error"},
    {15, "?? ??? ?? ????. ??? ??? ????."},
    {16, "Connecting to patch server..."},
    {17, "???? ??? ?? ?????."},
    {18, "Error"},
    {19, "Cannot connect to the ftp server."},
    {20, "Finished downloading patches."},
    {21, "Finished patching!"},
    {22, "????"},
    {23, "%s: starting download..."},
    {24, "%s: ERROR, not a dpp or pgz file!"},
    {25, "%s ?? ?? ??? ??????."},
    {26, "%s ??? ??? ???."},
    {27, "%s ?? ??? ???."},
    {28, "?? ?? ??"},
    {29, "%s ??? ????."},
    {30, "%s ?? ???"},
    {31, "?? ?? ??"},
    {32, "리소스 취합에 필요한 하드 디스크 공간이 부족합니다."},
    {33, "800메가 이상을 확보하시고 다시 실행해 주십시오."},
    {34, "20% 이상 공간이 낭비되고 있습니다. 팩을 새로 만드시겠습니까..?"},
    // Transfers that break or stand still (each "%s" takes a file name).
    {35, "%s: resuming the transfer..."},
    {36, "%s: waiting for the server..."},
    // The signed patch manifest (each "%s" takes a file name).
    {40, "%s: the signed patch manifest could not be fetched."},
    {41, "%s: the patch manifest's signature is not valid."},
    {42, "%s: signed by a key this client does not trust."},
    {43, "%s: the patch list does not match the signed manifest."},
    {44, "%s: older than the patch manifest already accepted (rollback refused)."},
    {45, "%s is not in the signed patch manifest."},
    {46, "%s does not match the signed patch manifest (size or SHA-256)."},
    {47, "%s: the patch manifest is malformed."},
    {48, "%s: the last accepted manifest serial cannot be read or recorded."},
    {49, "Patch verification failed"},
    // The window's notice pane without a browser control.
    {50, "Notice (click to open in the browser):"},
};

}  // namespace

size_t LoadTableString(uint32_t id, char* buffer, size_t size) { return CopyTableString(kTable, id, buffer, size); }

std::vector<uint32_t> StringTableIds() {
  std::vector<uint32_t> ids;
  for (const TableString& entry : kTable) ids.push_back(entry.id);
  return ids;
}
