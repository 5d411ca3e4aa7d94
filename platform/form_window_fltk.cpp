// The main window on X11 with FLTK. FLTK speaks UTF-8; the program's texts are ANSI bytes,
// converted here for display and back when read.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <chrono>
#include <map>
#include <thread>

#include "platform/box_text.h"
#include "platform/codepage.h"
#include "platform/form_window.h"
#include "platform/stop_signals.h"

namespace platform {

namespace {

// The window manager adds the frame: the client area is the outer size less a 4-pixel border
// on each side and a 26-pixel caption, as on the stores' machines.
constexpr int kFrameWidth = 8;
constexpr int kFrameHeight = 34;
constexpr Fl_Font kKaiFont = FL_FREE_FONT;
constexpr int kDialogFontSize = 14;
// How often the window handles its messages while the program waits, at most.
constexpr std::chrono::milliseconds kMessagesEvery{20};

// How often the window looks whether a stop signal came.
constexpr double kSignalCheckSeconds = 0.1;

// The user's clicks and keys, ignored on the main window while a cycle runs.
bool isUserInput(int event) {
    switch (event) {
        case FL_PUSH:
        case FL_RELEASE:
        case FL_DRAG:
        case FL_MOUSEWHEEL:
        case FL_KEYDOWN:
        case FL_KEYUP:
        case FL_SHORTCUT:
        case FL_PASTE:
        case FL_DND_ENTER:
        case FL_DND_DRAG:
        case FL_DND_LEAVE:
        case FL_DND_RELEASE:
            return true;
        default:
            return false;
    }
}

// FLTK draws a label in one font, without falling back to another for missing glyphs: the
// Chinese captions and the Big5 texts in the fields need a font that has them.
bool hasNonAscii(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

class FltkFormWindow final : public FormWindow {
  public:
    FltkFormWindow(const FormSpec& spec, std::string appTitle) : appTitle_(utf8FromAnsi(appTitle)) {
        watchStopSignals();
        Fl::set_font(kKaiFont, "AR PL UKai TW");
        // The boxes speak Chinese too, and answer with "OK" as the stores' boxes do.
        fl_message_font(kKaiFont, kDialogFontSize);
        fl_close = "OK";
        const int w = spec.outerWidth - kFrameWidth;
        const int h = spec.outerHeight - kFrameHeight;
        window_ = std::make_unique<Fl_Double_Window>((Fl::w() - spec.outerWidth) / 2,
                                                     (Fl::h() - spec.outerHeight) / 2, w, h);
        window_->copy_label(spec.caption.c_str());
        window_->labelsize(11);
        window_->end();
        layout(spec, w, h);
        window_->show();
        announcePing();
        // FLTK's hooks are global; there is one main window.
        current_ = this;
        Fl::event_dispatch(dispatch);
        Fl::add_system_handler(onXEvent, this);
        Fl::add_timeout(kSignalCheckSeconds, onSignalCheck, this);
    }

    ~FltkFormWindow() override {
        Fl::remove_timeout(onSignalCheck, this);
        Fl::remove_timeout(onTick, this);
        Fl::remove_system_handler(onXEvent);
        Fl::event_dispatch(nullptr);
        current_ = nullptr;
    }

    // A text set by the program comes back byte for byte while the user has not changed it,
    // even where the code page has no character for a byte.
    std::string text(std::string_view control) const override {
        if (const auto label = labels_.find(std::string(control)); label != labels_.end())
            return label->second.ansi;
        const auto it = inputs_.find(std::string(control));
        if (it == inputs_.end()) return {};
        const Input& input = it->second;
        return input.shown == input.widget->value() ? input.ansi
                                                    : ansiFromUtf8(input.widget->value());
    }
    void setText(std::string_view control, const std::string& ansi) override {
        if (const auto label = labels_.find(std::string(control)); label != labels_.end()) {
            setLabel(label->second, ansi);
            return;
        }
        const auto it = inputs_.find(std::string(control));
        if (it == inputs_.end()) return;
        it->second.ansi = ansi;
        it->second.shown = utf8FromAnsi(ansi);
        it->second.widget->value(it->second.shown.c_str());
    }
    bool checked(std::string_view control) const override {
        const auto it = checks_.find(std::string(control));
        return it != checks_.end() && it->second->value() != 0;
    }
    void setChecked(std::string_view control, bool value) override {
        const auto it = checks_.find(std::string(control));
        if (it != checks_.end()) it->second->value(value ? 1 : 0);
    }

    void setBusy(bool busy) override { busy_ = busy; }
    bool closeRequested() const override { return closeRequested_; }
    std::function<void()> whileWaiting() override {
        return atMostEvery(kMessagesEvery, [] {
            Fl::check();
            // What the messages just read damaged (a window uncovered) is drawn now, not at the
            // next turn.
            Fl::flush();
        });
    }

    void setTimer(bool enabled, int intervalMs) override {
        Fl::remove_timeout(onTick, this);
        enabled_ = enabled;
        intervalMs_ = intervalMs;
        if (enabled_) Fl::add_timeout(intervalMs_ / 1000.0, onTick, this);
    }
    void setOnTimer(std::function<void()> onTimer) override { onTimer_ = std::move(onTimer); }

    // After a stop signal no box waits for an answer: each is answered OK at once, as
    // without a window, so that the cycle runs to its end.
    void showWarning(const std::string& ansi) override {
        if (stopSignal() != 0) return;
        fl_message_title("Warning");
        fl_alert("%s", boxText(utf8FromAnsi(ansi)).c_str());
    }
    void showMessage(const std::string& ansi) override {
        if (stopSignal() != 0) return;
        fl_message_title(appTitle_.c_str());
        fl_message("%s", boxText(utf8FromAnsi(ansi)).c_str());
    }
    void showError(const std::string& ansi) override {
        if (stopSignal() != 0) return;
        fl_message_title(appTitle_.c_str());
        fl_alert("%s", boxText(utf8FromAnsi(ansi)).c_str());
    }

    void close() override { window_->hide(); }

    // 128 and the signal's number when a stop signal ended it.
    int run() override {
        Fl::run();
        return stopSignal() != 0 ? 128 + stopSignal() : 0;
    }

  private:
    struct Label {
        Fl_Box* widget = nullptr;
        std::string ansi;  // what the program set
    };

    // The window manager may ping a window that says it answers pings, to learn whether the
    // program still handles its messages: FLTK announces only WM_DELETE_WINDOW, so the
    // window announces _NET_WM_PING too and answers it (onXEvent).
    void announcePing() {
        wmProtocols_ = XInternAtom(fl_display, "WM_PROTOCOLS", False);
        netWmPing_ = XInternAtom(fl_display, "_NET_WM_PING", False);
        Atom protocols[] = {XInternAtom(fl_display, "WM_DELETE_WINDOW", False), netWmPing_};
        XSetWMProtocols(fl_display, fl_xid(window_.get()), protocols, 2);
    }

    // The answer to a ping is the same message sent back to the root window.
    static int onXEvent(void* event, void* self) {
        const auto& xevent = *static_cast<const XEvent*>(event);
        const auto& window = *static_cast<const FltkFormWindow*>(self);
        if (xevent.type != ClientMessage || xevent.xclient.message_type != window.wmProtocols_ ||
            static_cast<Atom>(xevent.xclient.data.l[0]) != window.netWmPing_) {
            return 0;
        }
        XEvent answer = xevent;
        answer.xclient.window = RootWindow(fl_display, fl_screen);
        XSendEvent(fl_display, answer.xclient.window, False,
                   SubstructureNotifyMask | SubstructureRedirectMask, &answer);
        XFlush(fl_display);
        return 1;
    }

    // While a cycle runs, the main window takes no input and keeps a close for later; its
    // dialogs, other windows, take theirs.
    static int dispatch(int event, Fl_Window* target) {
        FltkFormWindow* self = current_;
        if (self != nullptr && self->busy_ && target == self->window_.get()) {
            if (event == FL_CLOSE) {
                self->closeRequested_ = true;
                return 1;
            }
            if (isUserInput(event)) return 0;
        }
        return Fl::handle_(event, target);
    }

    static void onTick(void* self) {
        auto* window = static_cast<FltkFormWindow*>(self);
        // Like a repeating timer: the next tick is due unless the handler stops or re-arms it.
        Fl::repeat_timeout(window->intervalMs_ / 1000.0, onTick, self);
        if (window->onTimer_ && !window->busy_) {
            window->inTick_ = true;
            window->onTimer_();
            window->inTick_ = false;
        }
    }

    // Runs from the message loop, and from the waits of a cycle: a box open at the signal is
    // answered, and the window closes once no cycle runs.
    static void onSignalCheck(void* self) {
        auto* window = static_cast<FltkFormWindow*>(self);
        Fl::repeat_timeout(kSignalCheckSeconds, onSignalCheck, self);
        if (stopSignal() == 0) return;
        for (Fl_Window* shown = Fl::first_window(); shown != nullptr;) {
            Fl_Window* next = Fl::next_window(shown);
            if (shown != window->window_.get()) shown->hide();
            shown = next;
        }
        if (!window->busy_ && !window->inTick_) {
            Fl::remove_timeout(onTick, self);
            Fl::remove_timeout(onSignalCheck, self);
            window->window_->hide();
        }
    }

    void layout(const FormSpec& spec, int w, int h) {
        std::map<std::string, Fl_Group*> panels;
        int top = 0;
        int bottom = h;
        for (const auto& c : spec.controls) {
            if (c.kind != ControlKind::Panel) continue;
            int y = 0, height = c.height;
            if (c.align == Align::alTop) {
                y = top;
                top += height;
            } else if (c.align == Align::alBottom) {
                bottom -= height;
                y = bottom;
            }
            if (c.align != Align::alClient) {
                panels[c.name] = addPanel(c, 0, y, w, height);
            }
        }
        for (const auto& c : spec.controls) {
            if (c.kind == ControlKind::Panel && c.align == Align::alClient) {
                panels[c.name] = addPanel(c, 0, top, w, bottom - top);
            }
        }
        for (const auto& c : spec.controls) {
            if (c.kind == ControlKind::Panel) continue;
            Fl_Group* parent = panels.count(c.parent) ? panels[c.parent] : window_.get();
            const int x = parent->x() + c.left;
            const int y = parent->y() + c.top;
            parent->begin();
            if (c.kind == ControlKind::Edit) {
                auto* input = new Fl_Input(x, y, c.width, c.height);
                input->textsize(c.fontHeight + 1);
                input->textfont(kKaiFont);
                inputs_[c.name].widget = input;
            } else if (c.kind == ControlKind::Label) {
                auto* box = new Fl_Box(x, y, c.width, c.height);
                box->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
                box->labelsize(c.fontHeight + 1);
                box->labelfont(kKaiFont);
                labels_[c.name].widget = box;
            } else {
                auto* check = new Fl_Check_Button(x, y, c.width, c.height);
                check->copy_label(c.caption.c_str());
                check->labelsize(c.fontHeight + 1);
                if (hasNonAscii(c.caption)) check->labelfont(kKaiFont);
                checks_[c.name] = check;
            }
            parent->end();
        }
    }

    // FLTK reads "@" as the start of a symbol and "&" as a shortcut mark; the program's text
    // shows them as they are. A line wider than its label ends in "..." where it is cut, as a
    // Win32 label with SS_ENDELLIPSIS does: what a line says first stays whole.
    static void setLabel(Label& label, const std::string& ansi) {
        label.ansi = ansi;
        std::string utf8 = utf8FromAnsi(ansi);
        fl_open_display();  // the text is measured in the display's font
        fl_font(label.widget->labelfont(), label.widget->labelsize());
        const double room = label.widget->w() - 2 * Fl::box_dx(label.widget->box());
        if (fl_width(utf8.c_str()) > room) {
            const std::string ellipsis = "...";
            const double ellipsisWidth = fl_width(ellipsis.c_str());
            while (!utf8.empty() && fl_width(utf8.c_str()) + ellipsisWidth > room) {
                // Back to the start of the last character: UTF-8 continuation bytes are 10xxxxxx.
                std::size_t end = utf8.size() - 1;
                while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
                utf8.resize(end);
            }
            utf8 += ellipsis;
        }
        std::string shown;
        for (const char c : utf8) {
            if (c == '@' || c == '&') shown += c;
            shown += c;
        }
        label.widget->copy_label(shown.c_str());
        label.widget->redraw();
    }

    Fl_Group* addPanel(const ControlSpec& c, int x, int y, int w, int h) {
        window_->begin();
        auto* panel = new Fl_Group(x, y, w, h);
        panel->box(FL_UP_BOX);
        panel->end();
        if (!c.caption.empty()) {
            panel->copy_label(c.caption.c_str());
            panel->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
            panel->labelsize(c.fontHeight);
            if (c.kaiFont || hasNonAscii(c.caption)) panel->labelfont(kKaiFont);
        }
        window_->end();
        return panel;
    }

    std::string appTitle_;
    std::unique_ptr<Fl_Double_Window> window_;
    struct Input {
        Fl_Input* widget = nullptr;
        std::string ansi;   // what the program set
        std::string shown;  // the same as the widget shows it
    };
    std::map<std::string, Input> inputs_;
    std::map<std::string, Label> labels_;
    std::map<std::string, Fl_Check_Button*> checks_;
    std::function<void()> onTimer_;
    bool enabled_ = false;
    int intervalMs_ = 0;
    bool busy_ = false;
    bool inTick_ = false;  // the timer's handler runs (a cycle, and the boxes after it)
    bool closeRequested_ = false;
    Atom wmProtocols_ = None;
    Atom netWmPing_ = None;
    static inline FltkFormWindow* current_ = nullptr;
};

}  // namespace

// An X server resets when its last client disconnects (Xvfb without -noreset does), and a
// connection attempt during the reset fails; a probe that connected and disconnected before
// the real connection caused exactly that. So the display is opened once, handed to FLTK, and
// a failed attempt is tried again for a moment before the display counts as unavailable.
Display* openDisplay() {
    constexpr int kAttempts = 20;
    for (int attempt = 1;; ++attempt) {
        if (Display* display = XOpenDisplay(nullptr)) return display;
        if (attempt == kAttempts) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::unique_ptr<FormWindow> createScreenFormWindow(const FormSpec& spec,
                                                   const std::string& appTitle) {
    Display* display = openDisplay();
    if (display == nullptr) {
        throw DisplayError(std::string("Can't open display: ") + XDisplayName(nullptr));
    }
    fl_open_display(display);
    return std::make_unique<FltkFormWindow>(spec, appTitle);
}

}  // namespace platform
