// The main window on X11 with FLTK. FLTK speaks UTF-8; the program's texts are ANSI bytes,
// converted here for display and back when read.
#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/fl_ask.H>
#include <FL/x.H>

#include <chrono>
#include <map>
#include <thread>

#include "platform/codepage.h"
#include "platform/form_window.h"

namespace platform {

namespace {

// The window manager adds the frame: the client area is the outer size less a 4-pixel border
// on each side and a 26-pixel caption, as on the stores' machines.
constexpr int kFrameWidth = 8;
constexpr int kFrameHeight = 34;
constexpr Fl_Font kKaiFont = FL_FREE_FONT;
constexpr int kDialogFontSize = 14;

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
    FltkFormWindow(const FormSpec& spec, std::string appTitle)
        : appTitle_(utf8FromAnsi(appTitle)) {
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
    }

    ~FltkFormWindow() override { Fl::remove_timeout(onTick, this); }

    // A text set by the program comes back byte for byte while the user has not changed it,
    // even where the code page has no character for a byte.
    std::string text(std::string_view control) const override {
        const auto it = inputs_.find(std::string(control));
        if (it == inputs_.end()) return {};
        const Input& input = it->second;
        return input.shown == input.widget->value() ? input.ansi
                                                    : ansiFromUtf8(input.widget->value());
    }
    void setText(std::string_view control, const std::string& ansi) override {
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

    void setTimer(bool enabled, int intervalMs) override {
        Fl::remove_timeout(onTick, this);
        enabled_ = enabled;
        intervalMs_ = intervalMs;
        if (enabled_) Fl::add_timeout(intervalMs_ / 1000.0, onTick, this);
    }
    void setOnTimer(std::function<void()> onTimer) override { onTimer_ = std::move(onTimer); }

    void showWarning(const std::string& ansi) override {
        fl_message_title("Warning");
        fl_alert("%s", utf8FromAnsi(ansi).c_str());
    }
    void showMessage(const std::string& ansi) override {
        fl_message_title(appTitle_.c_str());
        fl_message("%s", utf8FromAnsi(ansi).c_str());
    }
    void showError(const std::string& ansi) override {
        fl_message_title(appTitle_.c_str());
        fl_alert("%s", utf8FromAnsi(ansi).c_str());
    }

    void close() override { window_->hide(); }

    int run() override {
        Fl::run();
        return 0;
    }

private:
    static void onTick(void* self) {
        auto* window = static_cast<FltkFormWindow*>(self);
        // Like a repeating timer: the next tick is due unless the handler stops or re-arms it.
        Fl::repeat_timeout(window->intervalMs_ / 1000.0, onTick, self);
        if (window->onTimer_) window->onTimer_();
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
    std::map<std::string, Fl_Check_Button*> checks_;
    std::function<void()> onTimer_;
    bool enabled_ = false;
    int intervalMs_ = 0;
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
