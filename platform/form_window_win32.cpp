// The main window on Windows with the standard controls. Every text is ANSI bytes and goes
// through the "A" functions unchanged; only the layout's UTF-8 captions are converted.
#include <windows.h>

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <type_traits>

#include "platform/codepage.h"
#include "platform/form_window.h"

namespace platform {

namespace {

constexpr const char* kFormClass = "TFormDataUpload";
constexpr const char* kPanelClass = "TPanel";
constexpr UINT_PTR kTimerId = 1;
constexpr const char* kControlFace = "MS Sans Serif";
// The Kai face of Traditional Chinese Windows; a machine without it gets the system's choice
// for the Big5 character set.
constexpr const char* kKaiFaceUtf8 = "標楷體";
// How often the window handles its messages while the program waits, at most.
constexpr std::chrono::milliseconds kMessagesEvery{20};

// The user's clicks and keys in the client areas, ignored while a cycle runs. The frame's own
// messages (WM_NC...) and the system keys pass: the window can still be moved, minimised and
// closed (Alt+F4), and the close waits for the cycle's end.
bool isUserInput(UINT message) {
    const bool key = message >= WM_KEYFIRST && message <= WM_KEYLAST && message != WM_SYSKEYDOWN &&
                     message != WM_SYSKEYUP && message != WM_SYSCHAR && message != WM_SYSDEADCHAR;
    return key || (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST);
}

struct FontDeleter {
    void operator()(HFONT font) const { DeleteObject(font); }
};
using FontOwner = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

FontOwner makeFont(int height, const std::string& face, BYTE charset) {
    return FontOwner(CreateFontA(-height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset,
                                 OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                 DEFAULT_PITCH | FF_DONTCARE, face.c_str()));
}

// A panel: a raised bevel with its caption centred, parent of the controls placed on it.
LRESULT CALLBACK panelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_SETFONT:
            SetWindowLongPtrA(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(wParam));
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT rect;
            GetClientRect(hwnd, &rect);
            FillRect(dc, &rect, GetSysColorBrush(COLOR_BTNFACE));
            DrawEdge(dc, &rect, BDR_RAISEDINNER, BF_RECT);
            const int length = GetWindowTextLengthA(hwnd);
            if (length > 0) {
                std::string caption(static_cast<std::size_t>(length) + 1, '\0');
                GetWindowTextA(hwnd, caption.data(), length + 1);
                const auto font = reinterpret_cast<HFONT>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
                HGDIOBJ previous = font != nullptr ? SelectObject(dc, font) : nullptr;
                SetBkMode(dc, TRANSPARENT);
                SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
                DrawTextA(dc, caption.c_str(), length, &rect,
                          DT_CENTER | DT_VCENTER | DT_SINGLELINE);
                if (previous != nullptr) SelectObject(dc, previous);
            }
            EndPaint(hwnd, &ps);
            return 0;
        }
        default:
            return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

class Win32FormWindow final : public FormWindow {
  public:
    Win32FormWindow(const FormSpec& spec, std::string appTitle) : appTitle_(std::move(appTitle)) {
        registerClasses();
        const int x = (GetSystemMetrics(SM_CXSCREEN) - spec.outerWidth) / 2;
        const int y = (GetSystemMetrics(SM_CYSCREEN) - spec.outerHeight) / 2;
        hwnd_ = CreateWindowExA(0, kFormClass, ansiFromUtf8(spec.caption).c_str(),
                                WS_OVERLAPPEDWINDOW, x, y, spec.outerWidth, spec.outerHeight,
                                nullptr, nullptr, GetModuleHandleA(nullptr), this);
        if (hwnd_ == nullptr) return;
        layout(spec);
        ShowWindow(hwnd_, SW_SHOWNORMAL);
        UpdateWindow(hwnd_);
    }

    ~Win32FormWindow() override {
        if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    }

    bool created() const { return hwnd_ != nullptr; }

    std::string text(std::string_view control) const override {
        HWND edit = find(edits_, control);
        if (edit == nullptr) return {};
        const int length = GetWindowTextLengthA(edit);
        std::string out(static_cast<std::size_t>(length) + 1, '\0');
        out.resize(static_cast<std::size_t>(GetWindowTextA(edit, out.data(), length + 1)));
        return out;
    }
    void setText(std::string_view control, const std::string& ansi) override {
        if (HWND edit = find(edits_, control)) SetWindowTextA(edit, ansi.c_str());
    }
    bool checked(std::string_view control) const override {
        HWND box = find(checks_, control);
        return box != nullptr && SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
    }
    void setChecked(std::string_view control, bool value) override {
        if (HWND box = find(checks_, control)) {
            SendMessageA(box, BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }

    void setBusy(bool busy) override { busy_ = busy; }
    bool closeRequested() const override { return closeRequested_; }
    std::function<void()> whileWaiting() override {
        return atMostEvery(kMessagesEvery, [this] { handlePendingMessages(); });
    }

    void setTimer(bool enabled, int intervalMs) override {
        if (hwnd_ == nullptr) return;
        // Setting the timer again restarts its wait, as the program expects.
        if (enabled) {
            SetTimer(hwnd_, kTimerId, static_cast<UINT>(intervalMs), nullptr);
        } else {
            KillTimer(hwnd_, kTimerId);
        }
    }
    void setOnTimer(std::function<void()> onTimer) override { onTimer_ = std::move(onTimer); }

    void showWarning(const std::string& ansi) override {
        box(ansi, "Warning", MB_OK | MB_ICONWARNING);
    }
    void showMessage(const std::string& ansi) override { box(ansi, appTitle_, MB_OK); }
    void showError(const std::string& ansi) override { box(ansi, appTitle_, MB_OK | MB_ICONERROR); }

    void close() override {
        if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    }

    int run() override {
        MSG msg;
        while (hwnd_ != nullptr && GetMessageA(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        return 0;
    }

  private:
    // Windows answers "is it responding" by itself as long as the thread takes its messages:
    // this takes them, without waiting for more.
    void handlePendingMessages() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // For the message loop, once the cycle has returned to it.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            if (busy_ && isUserInput(msg.message)) continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }

    static void registerClasses() {
        HINSTANCE instance = GetModuleHandleA(nullptr);
        WNDCLASSEXA form{};
        form.cbSize = sizeof form;
        form.lpfnWndProc = formProc;
        form.hInstance = instance;
        form.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
        form.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
        form.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        form.lpszClassName = kFormClass;
        RegisterClassExA(&form);  // fails harmlessly when a second window registers again

        WNDCLASSEXA panel = form;
        panel.lpfnWndProc = panelProc;
        panel.hIcon = nullptr;
        panel.lpszClassName = kPanelClass;
        RegisterClassExA(&panel);
    }

    static LRESULT CALLBACK formProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            SetWindowLongPtrA(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<Win32FormWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (self == nullptr) return DefWindowProcA(hwnd, msg, wParam, lParam);
        switch (msg) {
            case WM_TIMER:
                if (wParam == kTimerId && !self->busy_) self->tick();
                return 0;
            case WM_CLOSE:
                if (!self->busy_) return DefWindowProcA(hwnd, msg, wParam, lParam);
                self->closeRequested_ = true;
                return 0;
            case WM_DESTROY:
                KillTimer(hwnd, kTimerId);
                SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
                self->hwnd_ = nullptr;
                PostQuitMessage(0);
                return 0;
            default:
                return DefWindowProcA(hwnd, msg, wParam, lParam);
        }
    }

    void tick() {
        if (!onTimer_) return;
        // An exception cannot unwind through the system's frames that called the window
        // procedure: it is shown in the error box, as the cycle shows its own errors.
        try {
            onTimer_();
        } catch (const std::exception& e) {
            showError(e.what());
        }
    }

    void box(const std::string& text, const std::string& caption, UINT type) {
        MessageBoxA(hwnd_, text.c_str(), caption.c_str(), type);
    }

    void layout(const FormSpec& spec) {
        RECT client;
        GetClientRect(hwnd_, &client);
        const int w = client.right;
        const int h = client.bottom;
        int top = 0;
        int bottom = h;
        std::map<std::string, HWND> panels;
        for (const auto& c : spec.controls) {
            if (c.kind != ControlKind::Panel || c.align == Align::alClient) continue;
            int y = 0;
            if (c.align == Align::alTop) {
                y = top;
                top += c.height;
            } else if (c.align == Align::alBottom) {
                bottom -= c.height;
                y = bottom;
            }
            panels[c.name] = addControl(c, kPanelClass, 0, 0, y, w, c.height, hwnd_);
        }
        for (const auto& c : spec.controls) {
            if (c.kind == ControlKind::Panel && c.align == Align::alClient) {
                panels[c.name] = addControl(c, kPanelClass, 0, 0, top, w, bottom - top, hwnd_);
            }
        }
        for (const auto& c : spec.controls) {
            const auto parent = panels.find(c.parent);
            HWND owner = parent == panels.end() ? hwnd_ : parent->second;
            if (c.kind == ControlKind::Edit) {
                edits_[c.name] = addControl(c, "EDIT", ES_AUTOHSCROLL, c.left, c.top, c.width,
                                            c.height, owner, WS_EX_CLIENTEDGE);
            } else if (c.kind == ControlKind::CheckBox) {
                checks_[c.name] = addControl(c, "BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, c.left,
                                             c.top, c.width, c.height, owner);
            } else if (c.kind == ControlKind::Label) {
                // Read and set as an edit is; "&" is shown, not taken as a shortcut mark.
                edits_[c.name] =
                    addControl(c, "STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_ENDELLIPSIS,
                               c.left, c.top, c.width, c.height, owner);
            }
        }
    }

    HWND addControl(const ControlSpec& c, const char* windowClass, DWORD style, int x, int y, int w,
                    int h, HWND parent, DWORD exStyle = 0) {
        HWND control =
            CreateWindowExA(exStyle, windowClass, ansiFromUtf8(c.caption).c_str(),
                            WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | style, x, y,
                            w, h, parent, nullptr, GetModuleHandleA(nullptr), nullptr);
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(fontFor(c)), FALSE);
        return control;
    }

    HFONT fontFor(const ControlSpec& c) {
        auto& slot = fonts_[{c.fontHeight, c.kaiFont}];
        if (!slot) {
            slot = c.kaiFont
                       ? makeFont(c.fontHeight, ansiFromUtf8(kKaiFaceUtf8), CHINESEBIG5_CHARSET)
                       : makeFont(c.fontHeight, kControlFace, DEFAULT_CHARSET);
        }
        return slot.get();
    }

    static HWND find(const std::map<std::string, HWND, std::less<>>& controls,
                     std::string_view name) {
        const auto it = controls.find(name);
        return it == controls.end() ? nullptr : it->second;
    }

    std::string appTitle_;
    // The destructor's body destroys the window, so its controls are gone before the fonts.
    std::map<std::pair<int, bool>, FontOwner> fonts_;
    HWND hwnd_ = nullptr;
    std::map<std::string, HWND, std::less<>> edits_;  // and the labels
    std::map<std::string, HWND, std::less<>> checks_;
    std::function<void()> onTimer_;
    bool busy_ = false;
    bool closeRequested_ = false;
};

}  // namespace

// Null when the window cannot be created: the caller then runs headless.
std::unique_ptr<FormWindow> createScreenFormWindow(const FormSpec& spec,
                                                   const std::string& appTitle) {
    auto window = std::make_unique<Win32FormWindow>(spec, appTitle);
    if (!window->created()) throw DisplayError("Can't open display: the window was not created");
    return window;
}

}  // namespace platform
