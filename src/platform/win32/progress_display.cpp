// The progress window on Windows: the boxes' caption and font, a line that
// says what the update does, the file in hand, a bar and a Cancel button,
// on the taskbar, laid out for the screen's DPI and again when it moves to
// a screen of another. It is made hidden at once, so that it can hold off
// a shutdown whenever the commit runs, and shown when the view says.
#include "platform/progress_display.h"

#include <windows.h>
#include <commctrl.h>

#include "platform/win32/work_thread_handle.h"

namespace platform {
namespace {

constexpr wchar_t kClassName[] = L"QuorvaneUpdateProgress";
enum Control { kStatus = 100, kFile, kBar };

// The layout at 96 DPI, in pixels: client size, margin, rows, button.
constexpr int kWidth = 380, kHeight = 124, kMargin = 12, kRow = 18, kBarHeight = 16;
constexpr int kButtonWidth = 88, kButtonHeight = 26;

int Scaled(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

UINT ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const UINT dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSY));
  ReleaseDC(nullptr, screen);
  return dpi;
}

}  // namespace

struct ProgressDisplay::Handle {
  HWND window = nullptr;
  HFONT font = nullptr;
  UINT dpi = USER_DEFAULT_SCREEN_DPI;
  bool cancelAsked = false;
  bool holdingShutdown = false;
  std::wstring shutdownReason;
  ProgressLines shown;

  // The boxes' font (the system's message font) at `newDpi`, and every
  // control placed for it.
  void Layout(UINT newDpi) {
    const UINT systemDpi = ScreenDpi();
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(newDpi),
                                            static_cast<int>(systemDpi));
    HFONT newFont = CreateFontIndirectW(&metrics.lfMessageFont);
    dpi = newDpi;
    const int width = Scaled(kWidth, dpi), margin = Scaled(kMargin, dpi), row = Scaled(kRow, dpi);
    struct Place {
      int id, x, y, w, h;
    } places[] = {
        {kStatus, margin, margin, width - 2 * margin, row},
        {kFile, margin, margin + row + Scaled(4, dpi), width - 2 * margin, row},
        {kBar, margin, margin + 2 * row + Scaled(12, dpi), width - 2 * margin, Scaled(kBarHeight, dpi)},
        {IDCANCEL, width - margin - Scaled(kButtonWidth, dpi), Scaled(kHeight - kMargin - kButtonHeight, dpi),
         Scaled(kButtonWidth, dpi), Scaled(kButtonHeight, dpi)},
    };
    for (const Place& place : places) {
      HWND control = GetDlgItem(window, place.id);
      SetWindowPos(control, nullptr, place.x, place.y, place.w, place.h, SWP_NOZORDER | SWP_NOACTIVATE);
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(newFont), TRUE);
    }
    if (font != nullptr) DeleteObject(font);
    font = newFont;
  }

  void HoldShutdown(bool hold) {
    if (hold == holdingShutdown) return;
    holdingShutdown = hold;
    if (hold) {
      ShutdownBlockReasonCreate(window, shutdownReason.c_str());
    } else {
      ShutdownBlockReasonDestroy(window);
    }
  }
};

namespace {

LRESULT CALLBACK ProgressWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* handle = reinterpret_cast<ProgressDisplay::Handle*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL && handle != nullptr) handle->cancelAsked = true;
      return 0;
    case WM_CLOSE:
      // Closing is a cancel; the window goes when the update has ended.
      if (handle != nullptr) handle->cancelAsked = true;
      return 0;
    case WM_QUERYENDSESSION:
      return handle == nullptr || !handle->holdingShutdown;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      if (handle != nullptr) handle->Layout(HIWORD(wParam));
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

HWND CreateChild(HWND parent, const wchar_t* className, DWORD style, int id) {
  return CreateWindowExW(0, className, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

ProgressDisplay::ProgressDisplay(const std::wstring& caption, const std::wstring& cancelWord,
                                 const std::wstring& shutdownReason)
    : handle_(new Handle) {
  handle_->shutdownReason = shutdownReason;
  // The common controls are loaded here rather than imported: an import
  // would be looked for beside the program, where a planted DLL could wait,
  // before the entry point restricts loading to System32. The manifest
  // makes this the version 6 library.
  if (HMODULE library = LoadLibraryW(L"comctl32.dll")) {
    using Initialise = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    const auto initialise = reinterpret_cast<Initialise>(
        reinterpret_cast<void*>(GetProcAddress(library, "InitCommonControlsEx")));
    const INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    if (initialise != nullptr) initialise(&controls);
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = ProgressWindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, L"APP");
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kClassName;
  RegisterClassExW(&windowClass);

  // Centred in the work area, as the boxes are, at the screen's DPI.
  const UINT dpi = ScreenDpi();
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT frame{0, 0, Scaled(kWidth, dpi), Scaled(kHeight, dpi)};
  AdjustWindowRectEx(&frame, style, FALSE, WS_EX_APPWINDOW);
  RECT workArea{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  HWND window = CreateWindowExW(WS_EX_APPWINDOW, kClassName, caption.c_str(), style,
                                (workArea.left + workArea.right - width) / 2,
                                (workArea.top + workArea.bottom - height) / 2, width, height, nullptr, nullptr,
                                instance, nullptr);
  handle_->window = window;
  if (window == nullptr) return;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(handle_));
  CreateChild(window, L"STATIC", SS_LEFT | SS_NOPREFIX, kStatus);
  CreateChild(window, L"STATIC", SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, kFile);
  SendMessageW(CreateChild(window, PROGRESS_CLASSW, 0, kBar), PBM_SETRANGE32, 0, 1000);
  CreateChild(window, L"BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, IDCANCEL);
  SetDlgItemTextW(window, IDCANCEL, cancelWord.c_str());
  handle_->Layout(dpi);
}

ProgressDisplay::~ProgressDisplay() {
  if (handle_->window != nullptr) {
    handle_->HoldShutdown(false);
    DestroyWindow(handle_->window);
  }
  if (handle_->font != nullptr) DeleteObject(handle_->font);
  delete handle_;
}

void ProgressDisplay::Show(const ProgressLines& lines) {
  HWND window = handle_->window;
  if (window == nullptr) return;
  handle_->HoldShutdown(lines.holdShutdown);
  // A window not yet shown is not drawn either.
  if (!lines.visible) return;
  ProgressLines& shown = handle_->shown;
  // Only what changed is set again, so that the texts do not flicker.
  if (lines.status != shown.status) SetDlgItemTextW(window, kStatus, lines.status.c_str());
  if (lines.file != shown.file) SetDlgItemTextW(window, kFile, lines.file.c_str());
  if (lines.permille != shown.permille) SendDlgItemMessageW(window, kBar, PBM_SETPOS, lines.permille, 0);
  EnableWindow(GetDlgItem(window, IDCANCEL), lines.cancellable);
  EnableMenuItem(GetSystemMenu(window, FALSE), SC_CLOSE, lines.cancellable ? MF_ENABLED : MF_GRAYED);
  shown = lines;
  if (!IsWindowVisible(window)) {
    ShowWindow(window, SW_SHOWNORMAL);
    SetForegroundWindow(window);
  }
}

DisplayEvent ProgressDisplay::Wait(const WorkThread& work, unsigned milliseconds) {
  const HANDLE thread = work.handle_->thread;
  const DWORD start = GetTickCount();
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // The dialog keys: Esc and Enter press Cancel, as in the boxes.
      if (handle_->window != nullptr && IsDialogMessageW(handle_->window, &message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (handle_->cancelAsked) {
      handle_->cancelAsked = false;
      return DisplayEvent::kCancel;
    }
    const DWORD passed = GetTickCount() - start;
    if (passed >= milliseconds) return work.Ended() ? DisplayEvent::kWorkEnded : DisplayEvent::kTimeout;
    if (thread == nullptr) return DisplayEvent::kWorkEnded;
    if (MsgWaitForMultipleObjects(1, &thread, FALSE, milliseconds - passed, QS_ALLINPUT) == WAIT_OBJECT_0) {
      return DisplayEvent::kWorkEnded;
    }
  }
}

bool BringProgressToFront() {
  HWND window = FindWindowW(kClassName, nullptr);
  if (window == nullptr || !IsWindowVisible(window)) return false;
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
  return true;
}

}  // namespace platform
