// The window without a screen: controls are plain values, the timer is a deadline on the
// only thread, and each dialog is one line on standard error, answered OK at once.
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "platform/form_window.h"
#include "platform/stop_signals.h"

namespace platform {

namespace {

class HeadlessFormWindow final : public FormWindow {
  public:
    explicit HeadlessFormWindow(const FormSpec& spec) {
        for (const auto& control : spec.controls) {
            if (control.kind == ControlKind::Edit || control.kind == ControlKind::Label)
                texts_[control.name];
            if (control.kind == ControlKind::CheckBox) checks_[control.name] = false;
        }
    }

    std::string text(std::string_view control) const override { return find(texts_, control); }
    void setText(std::string_view control, const std::string& ansi) override {
        slot(texts_, control) = ansi;
    }
    bool checked(std::string_view control) const override { return find(checks_, control); }
    void setChecked(std::string_view control, bool value) override {
        slot(checks_, control) = value;
    }

    void setTimer(bool enabled, int intervalMs) override {
        timerEnabled_ = enabled;
        intervalMs_ = intervalMs;
        due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs);
    }
    void setOnTimer(std::function<void()> onTimer) override { onTimer_ = std::move(onTimer); }

    void showWarning(const std::string& ansi) override { say("Warning", ansi); }
    void showMessage(const std::string& ansi) override { say("Message", ansi); }
    void showError(const std::string& ansi) override { say("Error", ansi); }
    void note(const std::string& ansi) override { writeLine(ansi); }

    void close() override { closed_ = true; }
    void closeUnfinished(int status, const std::string& ansiNote) override {
        writeLine(ansiNote);
        closedStatus_ = status;
        closed_ = true;
    }

    int run() override {
        watchStopSignals();
        while (!closed_) {
            if (stopSignal() != 0) return 128 + stopSignal();
            if (!timerEnabled_) return 1;
            const auto now = std::chrono::steady_clock::now();
            if (now < due_) {
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    due_ - now, std::chrono::milliseconds(50)));
                continue;
            }
            due_ = now + std::chrono::milliseconds(intervalMs_);
            if (onTimer_) onTimer_();
        }
        return closedStatus_;
    }

  private:
    template <class Map>
    static typename Map::mapped_type find(const Map& map, std::string_view name) {
        const auto it = map.find(std::string(name));
        return it == map.end() ? typename Map::mapped_type{} : it->second;
    }
    template <class Map>
    static typename Map::mapped_type& slot(Map& map, std::string_view name) {
        return map[std::string(name)];
    }

    static void say(const char* kind, const std::string& ansi) {
        writeLine(std::string(kind) + ": " + ansi);
    }

    // One line on standard error: line breaks inside the text become spaces.
    static void writeLine(const std::string& ansi) {
        std::string line;
        for (std::size_t i = 0; i < ansi.size(); ++i) {
            const char c = ansi[i];
            if (c == '\r' || c == '\n') {
                if (c == '\r' && i + 1 < ansi.size() && ansi[i + 1] == '\n') ++i;
                line += ' ';
            } else {
                line += c;
            }
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }

    std::map<std::string, std::string> texts_;
    std::map<std::string, bool> checks_;
    std::function<void()> onTimer_;
    bool timerEnabled_ = false;
    int intervalMs_ = 0;
    std::chrono::steady_clock::time_point due_{};
    bool closed_ = false;
    int closedStatus_ = 0;
};

}  // namespace

std::unique_ptr<FormWindow> createHeadlessFormWindow(const FormSpec& spec, const std::string&) {
    return std::make_unique<HeadlessFormWindow>(spec);
}

}  // namespace platform
