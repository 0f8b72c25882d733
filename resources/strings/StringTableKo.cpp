// The Korean catalog. The program's table lost the Korean of several texts
// when it was stored: only one question mark per letter survived. Those texts
// are written out here from what each message says; every text that survived
// is taken from the program's table unchanged. A new message gets its Korean
// text here, in this one table.

#include "resources/strings/StringTable.h"
#include "resources/strings/TableLookup.h"

namespace {

constexpr TableString kKorean[] = {
    {7, "MV 업데이트"},
    {8, "Data.dpk 파일을 열 수 없습니다. MV를 다시 설치해 주십시오."},
    {9, "Data.dpk 파일이 손상되었습니다. MV를 다시 설치해 주십시오."},
    {10, "리소스 팩을 갱신하는 중입니다."},
    {12, "알림"},
    {13, "확인"},
    {15, "서버에 연결하지 못했습니다. 잠시 후 다시 실행해 주십시오."},
    {17, "패치 서버에 연결할 수 없습니다."},
    {22, "오류"},
    {25, "%s 패키지를 적용하지 못했습니다."},
    {26, "%s 압축을 푸는 중입니다."},
    {27, "%s 패키지를 푸는 중입니다."},
    {28, "패키지 열기 실패"},
    {29, "%s 폴더를 만드는 중입니다."},
    {30, "%s 파일을 쓰는 중입니다."},
    {31, "파일 쓰기 실패"},
    {35, "%s 전송을 끊긴 곳부터 다시 받는 중입니다."},
    {36, "%s 서버의 응답을 기다리는 중입니다."},
    {50, "공지 (클릭하면 브라우저에서 열립니다):"},
};

}  // namespace

size_t LoadKoreanString(uint32_t id, char* buffer, size_t size) {
  size_t length = CopyTableString(kKorean, id, buffer, size);
  return length != 0 ? length : LoadTableString(id, buffer, size);
}
