// The piece file reads back what it wrote, whatever another program does to the file by its
// name meanwhile: a file renamed over it is not read, a change made in place (where the system
// lets it be made) is found before the last bytes are handed over, and the digest that finds
// it is the same however the bytes were cut.
#include "memory/piece_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "memory/running_digest.h"
#include "tests/support/test_env.h"

namespace platform {
namespace {

// Bytes of every value, in a length that is no multiple of the digest's stripe.
std::string sampleBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return bytes;
}

// Known answers of XXH64 with seed 0, as its reference library gives them.
TEST(RunningDigest, KnownAnswersAndTheSameHoweverTheBytesAreCut) {
    const struct {
        std::string bytes;
        std::uint64_t digest;
    } known[] = {
        {"", 0xEF46DB3751D8E999ULL},
        {"a", 0xD24EC4F1A98C6E5BULL},
        {"abc", 0x44BC2CF5AD770999ULL},
        {"0123456789abcdefghijklmnopqrstuvwxyz!", 0xDDE9D7F125DE8F22ULL},
    };
    for (const auto& k : known) {
        RunningDigest digest;
        digest.add(k.bytes);
        EXPECT_EQ(digest.value(), k.digest) << k.bytes;
    }

    const std::string bytes = sampleBytes(10000);
    RunningDigest whole;
    whole.add(bytes);
    for (const std::size_t piece : {1, 7, 31, 32, 33, 4096}) {
        RunningDigest cut;
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            cut.add(std::string_view(bytes).substr(at, piece));
        EXPECT_EQ(cut.value(), whole.value()) << piece;
        EXPECT_EQ(cut.size(), bytes.size());
    }
    // One byte changed anywhere, in a whole stripe or in the held tail, changes the digest.
    for (const std::size_t at : {std::size_t{0}, std::size_t{4999}, bytes.size() - 1}) {
        std::string changed = bytes;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        RunningDigest other;
        other.add(changed);
        EXPECT_NE(other.value(), whole.value()) << at;
    }
    whole.reset();
    EXPECT_EQ(whole.value(), 0xEF46DB3751D8E999ULL) << "reset: the digest of nothing";
}

// Reads the file in pieces of `piece` bytes until it ends or the reader throws, calling
// `between` once after the first piece; what was handed over is returned.
struct ReadBack {
    std::string bytes;
    std::optional<std::string> changed;  // the FileChanged's text
};

ReadBack readBack(const PieceFile& file, std::size_t piece, const std::function<void()>& between) {
    PieceReader reader(file);
    ReadBack out;
    std::string buffer(piece, '\0');
    bool first = true;
    try {
        while (const std::size_t got = reader.read(buffer.data(), buffer.size())) {
            out.bytes.append(buffer, 0, got);
            if (first) between();
            first = false;
        }
    } catch (const FileChanged& e) {
        out.changed = e.what();
    }
    return out;
}

// Overwrites `size` bytes at `offset` of the file by its name, as an editor or another program
// would; false when the system refuses to open it for writing.
bool writeInPlace(const std::string& name, long offset, const std::string& bytes) {
    std::FILE* file = std::fopen(name.c_str(), "r+b");
    if (file == nullptr) return false;
    std::fseek(file, offset, SEEK_SET);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return true;
}

TEST(PieceFile, WhatIsReadBackIsWhatWasWrittenWhateverIsDoneToItsName) {
    constexpr std::size_t kPiece = 64 * 1024;
    const std::string written = sampleBytes(5 * kPiece + 123);
    const struct {
        const char* what;
        // Done by name once the first piece was read; where the system lets it be done.
        std::function<bool(const std::string& name, const std::string& dir)> tamper;
        // Where it reaches the bytes read, the reader finds the change (else it reads what was
        // written).
        bool found;
    } cases[] = {
        {"another copy renamed over its name",
         [&](const std::string& name, const std::string& dir) {
             const std::string other = dir + "/other.txt";
             du::test::writeFile(other, std::string(written.size(), 'x'));
             std::error_code error;
             std::filesystem::rename(other, name, error);
             return !error;
         },
         false},
        {"removed",
         [](const std::string& name, const std::string&) { return std::remove(name.c_str()) == 0; },
         false},
        {"a byte not yet read changed in place",
         [](const std::string& name, const std::string&) {
             return writeInPlace(name, static_cast<long>(3 * kPiece), "9");
         },
         true},
        {"the last byte changed in place",
         [&](const std::string& name, const std::string&) {
             return writeInPlace(name, static_cast<long>(written.size() - 1), "9");
         },
         true},
        {"a byte already read changed in place",
         [](const std::string& name, const std::string&) { return writeInPlace(name, 10, "9"); },
         false},
    };
    for (const bool placed : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (placed ? ", in place" : ", temporary"));
            du::test::TempDir dir;
            PieceFile file(dir.file("possql.txt"));
            for (std::size_t at = 0; at < written.size(); at += 10000)
                file.write(std::string_view(written).substr(at, 10000));
            if (placed) file.putInPlace();
            bool done = false;
            const ReadBack read =
                readBack(file, kPiece, [&] { done = c.tamper(file.name(), dir.path()); });
#ifdef _WIN32
            // The bytes are read back from a private twin: a change to the file by its name
            // never reaches them. Once in place the file is held by nobody: another copy of the
            // program may replace it, anyone write it.
            const bool reachesTheBytesRead = false;
            if (placed) {
                EXPECT_TRUE(done) << "the name is free once the file is in place";
            }
#else
            // The bytes are read back through the handle of the file written: a change made in
            // place reaches them, and is found.
            const bool reachesTheBytesRead = c.found;
            EXPECT_TRUE(done) << "this system lets it be done";
#endif
            if (done && reachesTheBytesRead) {
                ASSERT_TRUE(read.changed.has_value()) << "not found";
                EXPECT_NE(read.changed->find(file.name()), std::string::npos) << *read.changed;
                EXPECT_EQ(read.bytes.size(), 5 * kPiece) << "the last piece is not handed over";
            } else {
                EXPECT_FALSE(read.changed.has_value()) << *read.changed;
                EXPECT_TRUE(read.bytes == written) << "what was written, whole";
            }
        }
    }
}

}  // namespace
}  // namespace platform
