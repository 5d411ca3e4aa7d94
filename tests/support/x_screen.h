// The X display of the window tests, used as a window manager uses it: it pings a window, asks
// it to close, covers it with another window and reads the pixels it shows.
#pragma once

#include <chrono>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace du::test {

class XScreen {
  public:
    using WindowId = unsigned long;

    // Opens DISPLAY; std::runtime_error when it cannot.
    XScreen();
    ~XScreen();
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    // A window id as xdotool prints it (decimal).
    static WindowId id(const std::string& decimal);

    // Whether the window lists _NET_WM_PING among its WM_PROTOCOLS: a window manager pings
    // only such windows.
    bool announcesPing(WindowId window);
    // Sends _NET_WM_PING as a window manager does and waits for the answer that the program
    // sends to the root window; false when none came within `timeout`.
    bool ping(WindowId window, std::chrono::milliseconds timeout);
    // WM_DELETE_WINDOW, as a window manager sends it when its close button is clicked.
    void requestClose(WindowId window);

    // The window's pixels as the screen shows them (empty when it is gone).
    std::vector<char> pixels(WindowId window);
    // The same once they have stopped changing (two looks a moment apart agree), or after
    // some seconds.
    std::vector<char> settledPixels(WindowId window);
    // Puts a window of one colour over the window and takes it away again, as another
    // program's window passing over it would; returns what the window showed while covered.
    std::vector<char> coverAndUncover(WindowId window);
    // Waits until the window shows `expected`; false when `timeout` passed first.
    bool waitForPixels(WindowId window, const std::vector<char>& expected,
                       std::chrono::milliseconds timeout);

  private:
    Display* display_;
    long pings_ = 0;
};

}  // namespace du::test
