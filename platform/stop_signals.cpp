#include "platform/stop_signals.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>

#if !defined(_WIN32)
#include <signal.h>

#include <thread>
#endif

namespace platform {

namespace {

std::atomic<int> g_signal{0};

extern "C" void onStopSignal(int signo) {
    if (g_signal.exchange(signo) != 0) std::_Exit(128 + signo);
}

}  // namespace

#if defined(_WIN32)
void watchStopSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::signal(SIGINT, onStopSignal);
        std::signal(SIGTERM, onStopSignal);
    });
}
#else
// The Firebird client installs handlers of its own for SIGINT and SIGTERM when it first
// attaches, and they shut every attachment down: a cycle stopped that way loses its database
// half-way, after the server took the bills and before they are marked. So the stop signals
// are blocked in every thread (the engine's threads inherit the mask: this runs before the
// first attachment) and taken by one thread of our own; no library's handler ever sees them.
void watchStopSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        sigset_t signals;
        sigemptyset(&signals);
        for (const int signo : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signo);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        std::thread([signals] {
            for (;;) {
                int signo = 0;
                if (sigwait(&signals, &signo) == 0) onStopSignal(signo);
            }
        }).detach();
    });
}
#endif

int stopSignal() { return g_signal.load(); }

}  // namespace platform
