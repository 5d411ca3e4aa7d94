/*
 * Acts on other programs' windows over its own X connection: it sends them the messages a window
 * manager would send and reads back their pixels. Windows are named by their X ids and may vanish
 * at any moment, so X errors are ignored and the methods go by the return values of the calls,
 * with an empty pixel vector meaning that the window could not be read. XSync or XFlush pushes out
 * requests where a later step or another program depends on them.
 */
#include "tests/support/x_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace du::test {
namespace {

using Clock = std::chrono::steady_clock;

// A window that went away under a request is no reason to end the test program, which Xlib's
// default handler would do.
int ignoreError(Display*, XErrorEvent*) { return 0; }

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// Builds the WM_PROTOCOLS message shared by ping and close: format 32 selects the long array,
// which holds the protocol, the time stamp and the window. The window entry matters for the ping,
// whose answer is a copy of the message.
XEvent protocolMessage(Display* display, Window window, const char* protocol, long stamp) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(display, "WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(atom(display, protocol));
    event.xclient.data.l[1] = stamp;
    event.xclient.data.l[2] = static_cast<long>(window);
    return event;
}

}  // namespace

XScreen::XScreen() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) throw std::runtime_error("cannot open the X display");
    // The handler holds for the whole process, not just this display, and stays set after the
    // object goes.
    XSetErrorHandler(ignoreError);
}

XScreen::~XScreen() { XCloseDisplay(display_); }

XScreen::WindowId XScreen::id(const std::string& decimal) { return std::stoul(decimal); }

bool XScreen::announcesPing(WindowId window) {
    Atom* protocols = nullptr;
    int count = 0;
    // Zero also covers a window that has no such property or no longer exists.
    if (XGetWMProtocols(display_, window, &protocols, &count) == 0) return false;
    const bool found = std::find(protocols, protocols + count, atom(display_, "_NET_WM_PING")) !=
                       protocols + count;
    XFree(protocols);
    return found;
}

bool XScreen::ping(WindowId window, std::chrono::milliseconds timeout) {
    const Window root = DefaultRootWindow(display_);
    // The answer goes to the root window, where only a window manager or a listener of its
    // substructure sees it.
    XSelectInput(display_, root, SubstructureNotifyMask);
    // A fresh number for each ping: if ping 1 times out and its answer arrives during ping 2, its
    // stamp 1 does not match 2 and it is passed over.
    const long stamp = ++pings_;
    XEvent ping = protocolMessage(display_, window, "_NET_WM_PING", stamp);
    // With an empty event mask the X server delivers the event to the client that created the
    // window.
    XSendEvent(display_, window, False, NoEventMask, &ping);
    XFlush(display_);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Empties Xlib's own queue before polling, since events already read from the socket would
        // not wake poll(). Events that are not the awaited answer are dropped.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ClientMessage && event.xclient.window == root &&
                static_cast<Atom>(event.xclient.data.l[0]) == atom(display_, "_NET_WM_PING") &&
                event.xclient.data.l[1] == stamp) {
                return true;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Checked after the queue, so even a timeout of zero looks once at what has arrived.
        if (left.count() <= 0) return false;
        pollfd entry{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&entry, 1, static_cast<int>(std::min<long>(left.count(), 100)));
    }
}

void XScreen::requestClose(WindowId window) {
    XEvent close = protocolMessage(display_, window, "WM_DELETE_WINDOW", CurrentTime);
    XSendEvent(display_, window, False, NoEventMask, &close);
    // Nothing here waits for a reply, so without the flush the message could stay in Xlib's
    // buffer.
    XFlush(display_);
}

std::vector<char> XScreen::pixels(WindowId window) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, window, &attributes) == 0) return {};
    XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    // Copies whole lines with their padding: 400 bytes per line and 50 lines give 20000 bytes. The
    // copy is needed because XDestroyImage frees the data.
    std::vector<char> bytes(image->data,
                            image->data + static_cast<std::size_t>(image->bytes_per_line) *
                                              static_cast<std::size_t>(image->height));
    XDestroyImage(image);
    return bytes;
}

// Returns once two looks 100 ms apart are equal. A window that keeps changing gets 50 rounds,
// about five seconds, and then its latest pixels are returned.
std::vector<char> XScreen::settledPixels(WindowId window) {
    std::vector<char> last = pixels(window);
    for (int look = 0; look < 50; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<char> now = pixels(window);
        if (now == last) break;
        last = std::move(now);
    }
    return last;
}

std::vector<char> XScreen::coverAndUncover(WindowId window) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, window, &attributes) == 0) return {};
    const Window root = DefaultRootWindow(display_);
    int x = 0, y = 0;
    Window child;
    // The cover is a child of the root window, so the window's top left corner is needed in root
    // coordinates.
    XTranslateCoordinates(display_, window, root, 0, 0, &x, &y, &child);
    XSetWindowAttributes cover{};
    cover.override_redirect = True;  // no window manager places or frames it
    cover.background_pixel = 0xFF00FF;
    const Window coverWindow =
        XCreateWindow(display_, root, x, y, static_cast<unsigned>(attributes.width),
                      static_cast<unsigned>(attributes.height), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &cover);
    XMapRaised(display_, coverWindow);
    // Waits until the X server has handled the mapping, so that the pixels are read with the cover
    // in place.
    XSync(display_, False);
    const std::vector<char> covered = pixels(window);
    XDestroyWindow(display_, coverWindow);
    // The cover is gone on return, but the program may not have repainted yet; waitForPixels() can
    // wait for that.
    XSync(display_, False);
    return covered;
}

bool XScreen::waitForPixels(WindowId window, const std::vector<char>& expected,
                            std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Compared before the deadline is checked, so a timeout of zero still looks once. An empty
        // `expected` matches a window that cannot be read.
        if (pixels(window) == expected) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace du::test
