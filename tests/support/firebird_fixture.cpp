#include "tests/support/firebird_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

#include "tests/support/loopback_firebird.h"
#include "tests/support/test_env.h"

namespace du::test {

platform::fb::ConnectParams embeddedParams(const std::string& path) {
    platform::fb::ConnectParams params;
    params.clientLibrary = kTestClientLibrary;
    params.database = path;
    params.user = kTestUser;
    // Embedded, the engine takes the user as it is named; a loopback server asks for this.
    params.password = kLoopbackDbPassword;
    params.forcedWrites = false;
    return params;
}

const std::string& sampleSchema() {
    static const std::string text = readFile(sourcePath("sample/schema.sql"));
    return text;
}

namespace {

std::string_view trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Where the text of a quote or comment starting at `pos` ends (one past its last character).
std::size_t skipQuoteOrComment(std::string_view script, std::size_t pos) {
    const char c = script[pos];
    if (c == '\'' || c == '"') {
        // A doubled quote inside stays inside; the quote ends at the first single one.
        std::size_t end = pos + 1;
        for (;;) {
            end = script.find(c, end);
            if (end == std::string_view::npos) return script.size();
            if (end + 1 < script.size() && script[end + 1] == c) {
                end += 2;
                continue;
            }
            return end + 1;
        }
    }
    if (script.substr(pos, 2) == "--") {
        const std::size_t end = script.find('\n', pos);
        return end == std::string_view::npos ? script.size() : end + 1;
    }
    if (script.substr(pos, 2) == "/*") {
        const std::size_t end = script.find("*/", pos + 2);
        return end == std::string_view::npos ? script.size() : end + 2;
    }
    return pos;
}

bool isComment(std::string_view script, std::size_t pos) {
    return script.substr(pos, 2) == "--" || script.substr(pos, 2) == "/*";
}

// Whether a piece of script holds more than comments and spaces.
bool holdsCode(std::string_view piece) {
    for (std::size_t pos = 0; pos < piece.size();) {
        if (isComment(piece, pos)) {
            pos = skipQuoteOrComment(piece, pos);
        } else if (trimmed(piece.substr(pos, 1)).empty()) {
            ++pos;
        } else {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> splitStatements(std::string_view script) {
    std::vector<std::string> statements;
    std::size_t start = 0;
    std::size_t pos = 0;
    const auto take = [&](std::size_t end) {
        const std::string_view statement = trimmed(script.substr(start, end - start));
        if (holdsCode(statement)) statements.emplace_back(statement);
    };
    while (pos < script.size()) {
        const std::size_t skipped = skipQuoteOrComment(script, pos);
        if (skipped != pos) {
            pos = skipped;
        } else if (script[pos] == ';') {
            take(pos);
            start = ++pos;
        } else {
            ++pos;
        }
    }
    take(script.size());
    return statements;
}

namespace {

// Where the database of the sample schema is kept for later test processes: a test program
// runs once per test, and making that database takes a good part of a second, while writing a
// copy takes a millisecond. The name holds a digest of the script, so an edited schema makes a
// new image.
std::filesystem::path imagePath(const std::string& script) {
    const std::size_t digest = std::hash<std::string>{}(script);
    char name[64];
    std::snprintf(name, sizeof name, "sample-%016zx-%zu.fdb", digest, script.size());
    return std::filesystem::temp_directory_path() / "du-firebird-images" / name;
}

std::string makeImage(const std::string& script) {
    const TempDir workspace;
    const std::string path = workspace.file("image.fdb");
    {
        auto connection = platform::fb::Connection::create(embeddedParams(path));
        for (const std::string& statement : splitStatements(script)) {
            connection->execute(statement);
        }
    }  // detached: the engine has written every page to the file
    return readFile(path);
}

// The bytes of a new database made from `script`.
const std::string& databaseImage(const std::string& script) {
    static std::mutex mutex;
    static std::map<std::string, std::string> images;
    const std::lock_guard lock(mutex);
    auto found = images.find(script);
    if (found != images.end()) return found->second;

    if (script != sampleSchema()) {
        return images.emplace(script, makeImage(script)).first->second;
    }
    const std::filesystem::path cached = imagePath(script);
    if (fileExists(cached.string())) {
        return images.emplace(script, readFile(cached.string())).first->second;
    }
    std::string image = makeImage(script);
    // Written aside and renamed: test processes running at once never see half an image.
    std::filesystem::create_directories(cached.parent_path());
    const std::string partial = cached.string() + "." + std::to_string(::getpid());
    writeFile(partial, image);
    std::filesystem::rename(partial, cached);
    return images.emplace(script, std::move(image)).first->second;
}

}  // namespace

std::string createDatabase(const std::string& folder, const std::string& script,
                           const std::string& fileName) {
    const std::string path = folder + "/" + fileName;
    if (fileExists(path)) throw std::runtime_error("database file already exists: " + path);
    writeFile(path, databaseImage(script));
    return path;
}

std::unique_ptr<platform::fb::Connection> openDatabase(const std::string& path) {
    return platform::fb::Connection::open(embeddedParams(path));
}

}  // namespace du::test
