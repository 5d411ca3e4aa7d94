// The modal boxes the program shows its user. Texts are ANSI bytes.
#pragma once

#include <string>

namespace du {

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // Warning icon, caption "Warning", one OK button.
    virtual void warning(const std::string& text) = 0;
    // The application's title as caption, one OK button.
    virtual void message(const std::string& text) = 0;
    // The application's standard error box.
    virtual void error(const std::string& text) = 0;
};

}  // namespace du
