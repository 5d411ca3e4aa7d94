// The program's boxes for tests that run its parts inside the test process: each box is kept
// as "Warning: ...", "Message: ..." or "Error: ...", and answered at once.
#pragma once

#include <string>
#include <vector>

#include "common/dialogs.h"

namespace du::test {

class RecordedDialogs : public Dialogs {
  public:
    void warning(const std::string& text) override { shown.push_back("Warning: " + text); }
    void message(const std::string& text) override { shown.push_back("Message: " + text); }
    void error(const std::string& text) override { shown.push_back("Error: " + text); }
    std::vector<std::string> shown;
};

}  // namespace du::test
