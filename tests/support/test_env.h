// Where the built programs and the sources are, and scratch folders for a test.
#pragma once

#include <string>

namespace du::test {

std::string binPath(const std::string& name);    // a program of build/bin
std::string sourcePath(const std::string& rel);  // a file of the source tree

// A new empty folder under the system's temporary folder, removed with everything in it
// when the object goes (kept when DU_KEEP_TEMP=1, for looking at a failure).
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

}  // namespace du::test
