// Requests to stop that come as signals: SIGTERM, SIGHUP (a closed terminal) and SIGINT
// (Ctrl-C); on Windows SIGINT and SIGTERM. The window adapters end the program after the running
// cycle, so that bills it sent are marked before the program goes; a second signal while the
// cycle still runs ends the process at once with 128 + the signal.
#pragma once

namespace platform {

// Starts taking the signals; once per process, later calls do nothing. On Linux it must run
// before the first database attachment (stop_signals.cpp says why).
void watchStopSignals();

// The first stop signal that came, or 0.
int stopSignal();

}  // namespace platform
