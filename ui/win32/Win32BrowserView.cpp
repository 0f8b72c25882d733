/*
 * Hosts the system's WebBrowser ActiveX control in a child window of its own class, with Site
 * answering the container queries the control makes. Create initialises OLE on the calling thread,
 * makes the host window, creates the control, hands it the site, activates it in place and then
 * asks it for IWebBrowser2. If any step fails, Create calls Close, which undoes whatever exists in
 * reverse order and balances OleInitialize. Navigate goes through IWebBrowser2. PreTranslate turns
 * Escape and Enter into the parent's button command and offers other keys to the active object the
 * control registered through SetActiveObject.
 */
#include "ui/win32/Win32BrowserView.h"

#include <exdisp.h>
#include <ole2.h>

#include "ui/win32/WindowMessages.h"

namespace {

constexpr wchar_t kClassName[] = L"PatchClientBrowserHost";

// The static lambda runs once per process and caches its result, so a failed registration is never
// retried and every later Create fails at once.
bool RegisterHostClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // The host's own messages go to DefWindowProcW; the control draws in windows inside it, and
    // the host's WS_CLIPCHILDREN keeps the white class brush from painting over them.
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kClassName;
    return ::RegisterClassExW(&wc) != 0;
  }();
  return registered;
}

}  // namespace

// The container's side of the control: a client site, an in-place site and
// an in-place frame in one object, owned by the view (the reference count is
// kept for COM's sake; the view outlives every reference the control holds,
// because it closes the control before it goes).
class Win32BrowserView::Site : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame {
 public:
  // `host` is the pane window that GetWindow reports and whose client area becomes the control's
  // rectangle; `frame` is the main window, reported as hwndFrame.
  Site(HWND host, HWND frame) : host_(host), frame_(frame) {}
  virtual ~Site() = default;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // One object implements three interfaces, so each IID is answered with a cast to the matching
    // base; IOleWindow and IOleInPlaceUIWindow map to the bases that derive from them.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite))
      *out = static_cast<IOleClientSite*>(this);
    else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite))
      *out = static_cast<IOleInPlaceSite*>(this);
    else if (IsEqualIID(iid, IID_IOleInPlaceUIWindow) || IsEqualIID(iid, IID_IOleInPlaceFrame))
      *out = static_cast<IOleInPlaceFrame*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // Release never deletes: the view's unique_ptr owns the object, and the count stops at zero
  // rather than wrapping below it.
  ULONG STDMETHODCALLTYPE Release() override { return references_ > 0 ? --references_ : 0; }

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (for both the in-place site and the frame)
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override {
    if (out == nullptr) return E_POINTER;
    *out = host_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, RECT* position,
                                             RECT* clip, OLEINPLACEFRAMEINFO* info) override {
    if (frame == nullptr || document == nullptr || position == nullptr || clip == nullptr || info == nullptr)
      return E_POINTER;
    *frame = static_cast<IOleInPlaceFrame*>(this);
    // The frame pointer handed out is a new reference the control will release, so it is counted
    // here.
    AddRef();
    *document = nullptr;
    ::GetClientRect(host_, position);
    *clip = *position;
    info->cb = sizeof(OLEINPLACEFRAMEINFO);
    info->fMDIApp = FALSE;
    info->hwndFrame = frame_;
    // There is no accelerator table, which matches TranslateAccelerator below always answering
    // S_FALSE.
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleInPlaceUIWindow
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  // AddRef comes before Release, so setting the same object again never drops its last reference
  // before it is kept; a null object just clears the stored one.
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) override {
    if (object != nullptr) object->AddRef();
    if (active_ != nullptr) active_->Release();
    active_ = object;
    return S_OK;
  }

  // IOleInPlaceFrame
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
  // S_FALSE: the frame has no keys of its own to translate.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  // The control's active object, which gets the keys it translates itself
  // (Tab between links, Ctrl+C).
  IOleInPlaceActiveObject* Active() const { return active_; }
  // Releases the reference SetActiveObject took, in case the control never cleared it itself.
  void DropActive() {
    if (active_ != nullptr) active_->Release();
    active_ = nullptr;
  }

 private:
  HWND host_;
  HWND frame_;
  // Starts at 1 for the view's own hold on the object.
  ULONG references_ = 1;
  // Holds one reference of its own, released by SetActiveObject or DropActive.
  IOleInPlaceActiveObject* active_ = nullptr;
};

Win32BrowserView::Win32BrowserView() = default;

Win32BrowserView::~Win32BrowserView() { Close(); }

// Each step checks its member first, so Close works after a partial Create and when called twice.
// The browser is stopped and released, then the object is closed without saving and detached from
// its site, then the site, the host window and last OLE go.
void Win32BrowserView::Close() {
  if (browser_ != nullptr) {
    browser_->Stop();
    browser_->Release();
    browser_ = nullptr;
  }
  if (object_ != nullptr) {
    object_->Close(OLECLOSE_NOSAVE);
    // Detaching the client site makes the control drop its site pointer before the site is
    // destroyed a few lines below.
    object_->SetClientSite(nullptr);
    object_->Release();
    object_ = nullptr;
  }
  if (site_) site_->DropActive();
  site_.reset();
  if (host_ != nullptr) ::DestroyWindow(host_);
  host_ = nullptr;
  // OleUninitialize runs only when this view's OleInitialize succeeded, which keeps the thread's
  // count balanced.
  if (oleReady_) ::OleUninitialize();
  oleReady_ = false;
}

bool Win32BrowserView::Create(HWND parent, const RECT& rect) {
  // A second Create on a live view fails rather than making a second pane.
  if (host_ != nullptr || !RegisterHostClass()) return false;
  // OleInitialize returns S_FALSE when the thread is already initialised; that still counts as
  // success here and still needs its OleUninitialize.
  const HRESULT ole = ::OleInitialize(nullptr);
  if (FAILED(ole)) return false;
  oleReady_ = true;
  parent_ = parent;
  host_ = ::CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, rect.left,
                            rect.top, rect.right - rect.left, rect.bottom - rect.top, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kControlId)), ::GetModuleHandleW(nullptr),
                            nullptr);
  // Close undoes the OLE initialisation that has already been recorded in oleReady_.
  if (host_ == nullptr) {
    Close();
    return false;
  }
  // The site is made before the control so that its pointer can be given to SetClientSite and
  // DoVerb.
  site_ = std::make_unique<Site>(host_, parent);
  IOleClientSite* clientSite = static_cast<IOleClientSite*>(site_.get());
  HRESULT result = ::CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                      reinterpret_cast<void**>(&object_));
  // Each step runs only if the one before succeeded, so `result` carries the first failure down to
  // the single check below.
  if (SUCCEEDED(result)) result = object_->SetClientSite(clientSite);
  if (SUCCEEDED(result)) {
    (void)::OleSetContainedObject(object_, TRUE);
    RECT client;
    ::GetClientRect(host_, &client);
    // In-place activation uses the host's client rectangle and the host as parent; during it the
    // control asks the site for its window context.
    result = object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, clientSite, 0, host_, &client);
  }
  if (SUCCEEDED(result)) result = object_->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser_));
  // The null check also covers a QueryInterface that reports success without giving an interface.
  if (FAILED(result) || browser_ == nullptr) {
    Close();
    return false;
  }
  // A file dropped on the page is never opened, and script errors on the
  // publisher's page never pop up boxes over the patch window.
  browser_->put_RegisterAsDropTarget(VARIANT_FALSE);
  browser_->put_Silent(VARIANT_TRUE);
  return true;
}

// A view that was never created, or was closed, ignores the call.
void Win32BrowserView::Navigate(const std::wstring& url) {
  if (browser_ == nullptr) return;
  // The BSTR is built from the explicit length rather than a terminator. If allocation fails, the
  // request is dropped silently.
  BSTR address = ::SysAllocStringLen(url.data(), UINT(url.size()));
  if (address == nullptr) return;
  // One VT_EMPTY variant stands for all four optional arguments: no flags, target frame, post data
  // or headers.
  VARIANT empty;
  ::VariantInit(&empty);
  browser_->Navigate(address, &empty, &empty, &empty, &empty);
  ::SysFreeString(address);
}

bool Win32BrowserView::PreTranslate(MSG& message) {
  // Only key messages (WM_KEYFIRST to WM_KEYLAST) are considered, and only those aimed at the host
  // or a window inside it; keys elsewhere in the main window are left for normal dispatch.
  if (host_ == nullptr || message.message < WM_KEYFIRST || message.message > WM_KEYLAST) return false;
  if (message.hwnd != host_ && !::IsChild(host_, message.hwnd)) return false;
  // Escape and Enter key-downs become the parent's button command: Enter sends kStartCommand (6)
  // and Escape sends kExitCommand (9). Returning true keeps the control from ever seeing them.
  if (message.message == WM_KEYDOWN && (message.wParam == VK_ESCAPE || message.wParam == VK_RETURN)) {
    ::SendMessageW(parent_, WindowMessages::kButtonCommand,
                   WPARAM(message.wParam == VK_RETURN ? kStartCommand : kExitCommand), 0);
    return true;
  }
  IOleInPlaceActiveObject* active = site_ ? site_->Active() : nullptr;
  // S_OK from the active object means it used the key, so the message must not be dispatched;
  // until the control has set an active object, every other key is dispatched normally.
  return active != nullptr && active->TranslateAccelerator(&message) == S_OK;
}
