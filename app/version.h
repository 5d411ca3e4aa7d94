// The program's version as the build knows it, and the texts of --version and --help.
#pragma once

#include <string>

namespace du {

// "1.1.0 (commit 0123456789ab)", or "1.1.0" when the build did not know the commit.
std::string programVersion();

std::string versionText();  // "DataUpload 1.1.0 (commit ...)" and a line end
std::string helpText();     // how to start the program

}  // namespace du
