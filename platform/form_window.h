// The main window as the program sees it: a few named controls, one timer and modal dialogs.
// Adapters: FLTK (a real window), Win32, and headless (no window; dialogs become lines on
// standard error). All texts crossing this interface are bytes in the ANSI code page.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A label is one line of text that the program sets and the user only reads.
enum class ControlKind { Panel, Edit, CheckBox, Label };
enum class Align { alNone, alTop, alClient, alBottom };

struct ControlSpec {
    std::string name;  // e.g. "ed_Masterbillid"
    ControlKind kind = ControlKind::Edit;
    std::string parent;  // a panel's name, or empty for the window
    Align align = Align::alNone;
    int left = 0, top = 0, width = 0, height = 0;  // height also for aligned panels
    std::string caption;                           // UTF-8, the program's own text
    bool kaiFont = false;                          // the large Kai-style caption font
    int fontHeight = 11;
};

struct FormSpec {
    std::string caption;
    int outerWidth = 0, outerHeight = 0;  // outer size, centred on the desktop
    std::vector<ControlSpec> controls;
};

class FormWindow {
  public:
    virtual ~FormWindow() = default;

    virtual std::string text(std::string_view control) const = 0;
    virtual void setText(std::string_view control, const std::string& ansi) = 0;
    virtual bool checked(std::string_view control) const = 0;
    virtual void setChecked(std::string_view control, bool value) = 0;

    // The window's one timer: while enabled, `onTimer` runs every `intervalMs` on the
    // window's thread. Changing the interval or enabling restarts the wait.
    virtual void setTimer(bool enabled, int intervalMs) = 0;
    virtual void setOnTimer(std::function<void()> onTimer) = 0;

    // Modal dialogs with one OK button. A warning shows the warning icon and the caption
    // "Warning"; a message and an error show the application's title.
    virtual void showWarning(const std::string& ansi) = 0;
    virtual void showMessage(const std::string& ansi) = 0;
    virtual void showError(const std::string& ansi) = 0;

    // A line for the person at the program that needs no answer. A window says it in a label
    // that the program sets itself, so this does nothing there; headless, where nothing is
    // shown, it is one line on standard error.
    virtual void note(const std::string& ansi) { (void)ansi; }

    // While busy (a cycle runs on the window's thread) the window handles its messages
    // whenever whileWaiting runs, but ignores the user's clicks and keys on its controls, and a
    // request to close it is only recorded (closeRequested): the cycle ends first.
    virtual void setBusy(bool busy) { (void)busy; }
    virtual bool closeRequested() const { return false; }
    // What the program runs while it waits (on the server, on the database): it handles the
    // window's pending messages (repaint, move, minimise, the window manager's ping) and
    // returns at once. Empty where there is no window to keep alive (headless).
    virtual std::function<void()> whileWaiting() { return {}; }

    virtual void close() = 0;
    // Closes as close() does, for a program that leaves work undone: headless, the run ends
    // with `status` and `ansiNote` as a line on standard error; a window just closes.
    virtual void closeUnfinished(int status, const std::string& ansiNote) {
        (void)status;
        (void)ansiNote;
        close();
    }
    // Runs the message loop until the window closes. Returns the process exit status: 0 when
    // the window was closed; headless, 1 when the timer stopped with the window still open
    // (a cycle ended early and nobody is there to close it).
    virtual int run() = 0;
};

// `handle` at most once every `interval`, however often the result is called: the waits call
// it many times a second, the database between every few hundred rows.
inline std::function<void()> atMostEvery(std::chrono::milliseconds interval,
                                         std::function<void()> handle) {
    return [interval, handle = std::move(handle),
            last = std::chrono::steady_clock::time_point{}]() mutable {
        const auto now = std::chrono::steady_clock::now();
        if (now - last < interval) return;
        last = now;
        handle();
    };
}

// A display was named (DISPLAY) but cannot be opened. The text is "Can't open display" and
// the display's name.
class DisplayError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The headless adapter when DATAUPLOAD_HEADLESS=1 or no display is named (DISPLAY unset or
// empty), else the platform's window; DisplayError when the named display cannot be opened.
std::unique_ptr<FormWindow> createFormWindow(const FormSpec& spec, const std::string& appTitle);

// Whether DATAUPLOAD_HEADLESS=1 asks for no window.
bool headlessRequested();

// A text the user asked for (--version, --help, --check), ANSI bytes: in a message box with
// `title` as caption on Windows, on standard output elsewhere or when headless.
void showInformation(const std::string& title, const std::string& ansiText);

std::unique_ptr<FormWindow> createHeadlessFormWindow(const FormSpec& spec,
                                                     const std::string& appTitle);

}  // namespace platform
