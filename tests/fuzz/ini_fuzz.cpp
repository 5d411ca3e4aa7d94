// The INI reader on any file content: the settings files and the connection profile file
// are written by hand at the stores.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ini.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using du::fuzz::check;
    const std::string_view text = du::fuzz::asText(data, size);
    const platform::IniFile ini = platform::IniFile::parse(text);

    // What the program reads, plus a default that no file can hold.
    const std::string_view unset = "\x01unset";
    for (const auto& [section, key] : {std::pair<const char*, const char*>{"set", "host"},
                                       {"set", "password"},
                                       {"privite", "stockid"},
                                       {"Quorvel", "Database"}}) {
        const std::string value = ini.readString(section, key, unset);
        if (value == unset) continue;
        check(ini.hasSection(section), "a key was found in a section that is not there");
        check(value.size() <= size, "a value is longer than the file");
        // Spaces around a value are dropped; only quotes can keep them.
        const bool quoted = text.find("\"" + value + "\"") != std::string::npos ||
                            text.find("'" + value + "'") != std::string::npos;
        check(quoted || value.empty() || (!isSpace(value.front()) && !isSpace(value.back())),
              "an unquoted value keeps spaces at an end");
        check(value.find('\n') == std::string::npos, "a value runs over a line end");
    }
    return 0;
}
