/*
 * Tests Win32ChildWindow::Create, which makes a child of a parent window in a named class with a
 * given cursor, style, rectangle, control id, procedure and owner pointer. RecordingProc finds the
 * owner through GWLP_USERDATA and logs every message it sees, so the tests can check which owner
 * each message reached. The fixture gives each test a hidden popup parent and destroys it
 * afterwards. The tests check that messages reach an owner only once creation has finished, that
 * the child's placement, style and cursor are as asked, and that a destroyed or null parent gives
 * no window.
 */
#include "ui/win32/Win32ChildWindow.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

constexpr wchar_t kTestClass[] = L"PatchClientTestChild";
// Messages from WM_APP upward are free for applications, so no system message is mistaken for the
// ping.
constexpr UINT kPing = WM_APP + 7;

// What a child's owner saw: every message its procedure was given.
struct Owner {
  std::vector<UINT> messages;
};

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The owner pointer is null until Create attaches it, so messages sent during creation are not
  // logged.
  auto* owner = reinterpret_cast<Owner*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (owner != nullptr) owner->messages.push_back(message);
  // WM_NCDESTROY is the last message a window gets. Clearing the pointer after logging it keeps
  // later calls away from an Owner that may already be gone.
  if (message == WM_NCDESTROY) ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

bool Saw(const Owner& owner, UINT message) {
  for (UINT m : owner.messages)
    if (m == message) return true;
  return false;
}

class Win32ChildWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // Without WS_VISIBLE the parent is never shown.
    parent_ = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override {
    // Destroying the parent also destroys any children still alive, such as b.
    if (parent_ != nullptr) ::DestroyWindow(parent_);
  }
  HWND parent_ = nullptr;
};

TEST_F(Win32ChildWindowTest, EachChildOfOneClassReachesItsOwnOwnerOnceMade) {
  Owner first, second;
  const RECT firstRect{10, 20, 110, 42};
  HWND a = Win32ChildWindow::Create(kTestClass, IDC_HAND, WS_VISIBLE, parent_, firstRect, 9090, &RecordingProc, &first);
  // The class exists now: the second window reuses it.
  HWND b = Win32ChildWindow::Create(kTestClass, IDC_HAND, 0, parent_, RECT{0, 0, 5, 5}, 1, &RecordingProc, &second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);

  // The creation's own messages went to DefWindowProc, not to the owner.
  EXPECT_FALSE(Saw(first, WM_NCCREATE));
  EXPECT_FALSE(Saw(first, WM_CREATE));
  ::SendMessageW(a, kPing, 0, 0);
  EXPECT_TRUE(Saw(first, kPing));
  EXPECT_FALSE(Saw(second, kPing));
  ::SendMessageW(b, kPing, 0, 0);
  EXPECT_TRUE(Saw(second, kPing));

  // Child, control id, place, size, the caller's style and the class's cursor.
  EXPECT_EQ(::GetParent(a), parent_);
  EXPECT_EQ(::GetDlgCtrlID(a), 9090);
  EXPECT_EQ(::GetDlgCtrlID(b), 1);
  RECT placed;
  ASSERT_TRUE(::GetWindowRect(a, &placed));
  ::MapWindowPoints(HWND_DESKTOP, parent_, reinterpret_cast<POINT*>(&placed), 2);
  EXPECT_EQ(std::make_pair(placed.left, placed.top), std::make_pair(firstRect.left, firstRect.top));
  EXPECT_EQ(std::make_pair(placed.right, placed.bottom), std::make_pair(firstRect.right, firstRect.bottom));
  const LONG_PTR styleA = ::GetWindowLongPtrW(a, GWL_STYLE);
  const LONG_PTR styleB = ::GetWindowLongPtrW(b, GWL_STYLE);
  EXPECT_NE(styleA & WS_CHILD, 0);
  EXPECT_NE(styleB & WS_CHILD, 0);
  EXPECT_NE(styleA & WS_VISIBLE, 0);
  // b was created with style 0, so WS_CHILD was added by Create and WS_VISIBLE was not.
  EXPECT_EQ(styleB & WS_VISIBLE, 0);
  EXPECT_EQ(reinterpret_cast<HCURSOR>(::GetClassLongPtrW(a, GCLP_HCURSOR)), ::LoadCursorW(nullptr, IDC_HAND));

  ::DestroyWindow(a);
  EXPECT_TRUE(Saw(first, WM_NCDESTROY));
  EXPECT_FALSE(Saw(second, WM_NCDESTROY));
}

TEST_F(Win32ChildWindowTest, NoParentWindowMakesNoChild) {
  // A window destroyed at once leaves a handle that no longer names a window.
  HWND gone = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(gone, nullptr);
  ::DestroyWindow(gone);
  Owner owner;
  EXPECT_EQ(Win32ChildWindow::Create(kTestClass, IDC_ARROW, 0, gone, RECT{0, 0, 5, 5}, 1, &RecordingProc, &owner),
            nullptr);
  EXPECT_EQ(Win32ChildWindow::Create(kTestClass, IDC_ARROW, 0, nullptr, RECT{0, 0, 5, 5}, 1, &RecordingProc, &owner),
            nullptr);
  // No window was made, so the procedure never ran.
  EXPECT_TRUE(owner.messages.empty());
}

}  // namespace
