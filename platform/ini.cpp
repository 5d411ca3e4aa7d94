/*
 * Parses INI text into a list of sections, each with its entries in file order, and answers
 * lookups by scanning that list. Loading a file reads it whole and hands the text to the parser.
 * The parser and the public queries share one section search, so they agree on which names are
 * equal.
 */
#include "platform/ini.h"

#include <fstream>
#include <sstream>

#include "common/bytes.h"

namespace platform {

namespace {

std::string_view trimSpaces(std::string_view s) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view unquote(std::string_view v) {
    // The length check keeps a lone quote character from matching itself as both ends.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

}  // namespace

IniFile IniFile::load(const std::string& path) {
    // Binary mode leaves any \r in place; trimSpaces later drops it from the line's end.
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

IniFile IniFile::parse(std::string_view text) {
    IniFile ini;
    Section* current = nullptr;
    std::size_t pos = 0;
    // Text ending in \n gives one more, empty line at pos == size; either way the last line sets
    // pos to size + 1, which ends the loop.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trimSpaces(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            // Without a closing bracket the rest of the line is the name, so "[ab" and "[ab]" both
            // give ab.
            const std::string_view name = trimSpaces(
                line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
            // A repeated section adds to the first one, where lookups find their keys first.
            current = const_cast<Section*>(ini.findSection(name));
            if (current == nullptr) {
                ini.sections_.push_back({std::string(name), {}});
                // push_back may move the sections, so the pointer is taken afresh after it.
                current = &ini.sections_.back();
            }
            continue;
        }
        if (current == nullptr) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // Only the first = splits, so a=b=c stores b=c under a. Trimming comes before unquoting,
        // so spaces inside the quotes survive.
        current->entries.push_back({std::string(trimSpaces(line.substr(0, eq))),
                                    std::string(unquote(trimSpaces(line.substr(eq + 1))))});
    }
    return ini;
}

const IniFile::Section* IniFile::findSection(std::string_view name) const {
    for (const auto& section : sections_) {
        if (du::equalsIgnoringAsciiCase(section.name, name)) return &section;
    }
    return nullptr;
}

bool IniFile::hasSection(std::string_view section) const { return findSection(section); }

const std::string* IniFile::findValue(std::string_view section, std::string_view key) const {
    if (const Section* s = findSection(section)) {
        for (const auto& entry : s->entries) {
            if (du::equalsIgnoringAsciiCase(entry.key, key)) return &entry.value;
        }
    }
    return nullptr;
}

bool IniFile::hasKey(std::string_view section, std::string_view key) const {
    return findValue(section, key) != nullptr;
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    const std::string* value = findValue(section, key);
    return value != nullptr ? *value : std::string(defaultValue);
}

}  // namespace platform
