// INI files read by the rules of the Windows profile functions: section and key names
// compared without regard to ASCII case, spaces around names and values dropped, a value in
// matching quotes loses them, the first occurrence of a section or key wins, and a missing
// file, section or key gives the default.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

class IniFile {
  public:
    // Reads the whole file at once; a file that cannot be read is an empty INI.
    static IniFile load(const std::string& path);
    static IniFile parse(std::string_view text);

    std::string readString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    bool hasSection(std::string_view section) const;
    bool hasKey(std::string_view section, std::string_view key) const;

  private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    const Section* findSection(std::string_view name) const;
    const std::string* findValue(std::string_view section, std::string_view key) const;
    std::vector<Section> sections_;
};

}  // namespace platform
