// The trial server's log: one line per event on standard error, each line whole whichever
// worker writes it.
#pragma once

#include <string>

namespace trial {

void logLine(const std::string& line);

}  // namespace trial
