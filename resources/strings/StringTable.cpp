#include "resources/strings/StringTable.h"

#include <cstring>

namespace {

struct TableString {
  uint32_t id;
  const char* text;
};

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
};

}  // namespace

size_t LoadTableString(uint32_t id, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  for (const TableString& entry : kTable) {
    if (entry.id != id) continue;
    size_t length = std::strlen(entry.text);
    if (length > size - 1) length = size - 1;
    std::memcpy(buffer, entry.text, length);
    buffer[length] = '\0';
    return length;
  }
  return 0;
}
