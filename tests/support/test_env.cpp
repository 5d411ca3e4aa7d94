/*
 * Finds built programs and sources through folders fixed at compile time, makes scratch folders,
 * and moves whole files in and out as raw bytes. A file that cannot be opened throws, so a test
 * stops where its setup failed.
 */
#include "tests/support/test_env.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace du::test {

std::string binPath(const std::string& name) { return std::string(DU_BIN_DIR) + "/" + name; }
std::string sourcePath(const std::string& rel) { return std::string(DU_SOURCE_DIR) + "/" + rel; }

TempDir::TempDir() {
    // A random name; making the folder fails on a name already taken, so a clash is retried.
    std::random_device seed;
    std::mt19937_64 random((std::uint64_t{seed()} << 32) ^ seed());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = base / ("du-test-" + std::to_string(random() % 1000000000000));
        // False means the folder already exists; other errors, such as a base folder that does not
        // allow writing, throw and are not retried.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder in " + base.string());
}

TempDir::~TempDir() {
    const char* keep = std::getenv("DU_KEEP_TEMP");
    if (keep != nullptr && std::string(keep) == "1") return;
    std::error_code ignored;
    // The overload with an error code does not throw for file system errors; an exception leaving
    // a destructor would end the test program.
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << bytes;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    // An empty file only sets the fail state of `text`, and the result is an empty string.
    text << in.rdbuf();
    return text.str();
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace du::test
