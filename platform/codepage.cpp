#include "platform/codepage.h"

#include <array>
#include <clocale>
#include <cwchar>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#include <langinfo.h>
#endif

namespace platform {

#ifdef _WIN32

// Only the character set follows the user's locale: numbers are written with "." whatever
// the locale's decimal separator.
void initLocale() { std::setlocale(LC_CTYPE, ""); }

namespace {
std::string convert(std::string_view in, UINT from, UINT to, DWORD toFlags, bool& ok) {
    ok = false;
    if (in.empty()) {
        ok = true;
        return {};
    }
    const int wlen = MultiByteToWideChar(from, from == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0,
                                         in.data(), int(in.size()), nullptr, 0);
    if (wlen <= 0) return std::string(in);
    std::wstring wide(static_cast<std::size_t>(wlen), L'\0');
    MultiByteToWideChar(from, 0, in.data(), int(in.size()), wide.data(), wlen);
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultPtr = to == CP_UTF8 ? nullptr : &usedDefault;
    const int len =
        WideCharToMultiByte(to, toFlags, wide.data(), wlen, nullptr, 0, nullptr, usedDefaultPtr);
    if (len <= 0) return std::string(in);
    std::string out(static_cast<std::size_t>(len), '\0');
    WideCharToMultiByte(to, toFlags, wide.data(), wlen, out.data(), len, nullptr, usedDefaultPtr);
    ok = !usedDefault;
    return out;
}
}  // namespace

std::string ansiFromUtf8(std::string_view utf8) {
    bool ok = false;
    // No best fit: a character the code page lacks keeps the text in UTF-8, as on Linux.
    std::string out = convert(utf8, CP_UTF8, CP_ACP, WC_NO_BEST_FIT_CHARS, ok);
    return ok ? out : std::string(utf8);
}

std::string utf8FromAnsi(std::string_view ansi) {
    bool ok = false;
    return convert(ansi, CP_ACP, CP_UTF8, 0, ok);
}

bool isAnsiLeadByte(unsigned char byte) { return IsDBCSLeadByteEx(CP_ACP, byte) != 0; }

#else

namespace {

const char* localeCharset() { return nl_langinfo(CODESET); }

// Converts with iconv; fails (returns false) on any byte that does not convert.
bool convert(std::string_view in, const char* from, const char* to, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.assign(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1) || srcLeft != 0) return false;
    out.resize(out.size() - dstLeft);
    return true;
}

}  // namespace

// Only the character set follows the user's locale: numbers are written with "." whatever
// the locale's decimal separator.
void initLocale() { std::setlocale(LC_CTYPE, ""); }

std::string ansiFromUtf8(std::string_view utf8) {
    std::string out;
    return convert(utf8, "UTF-8", localeCharset(), out) ? out : std::string(utf8);
}

std::string utf8FromAnsi(std::string_view ansi) {
    std::string out;
    if (convert(ansi, localeCharset(), "UTF-8", out)) return out;
    // Convert piece by piece so one bad byte does not hide the rest of the text.
    out.clear();
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < ansi.size()) {
        std::size_t len = std::mbrlen(ansi.data() + i, ansi.size() - i, &state);
        std::string piece;
        if (len == 0) len = 1;
        if (len > ansi.size() - i ||
            !convert(ansi.substr(i, len), localeCharset(), "UTF-8", piece)) {
            state = std::mbstate_t{};
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out += piece;
        i += len;
    }
    return out;
}

bool isAnsiLeadByte(unsigned char byte) {
    // A byte leads a double-byte character when an ASCII byte can complete it, as in Big5,
    // GBK or Shift-JIS; in UTF-8 no ASCII byte continues a character. The table is made
    // once for each character set the locale names.
    static std::string tableCharset;
    static std::array<bool, 256> table{};
    const char* charset = localeCharset();
    if (tableCharset != charset) {
        tableCharset = charset;
        for (unsigned b = 0; b < 256; ++b) {
            table[b] = false;
            for (unsigned trail = 0x40; b >= 0x80 && trail <= 0x7E && !table[b]; ++trail) {
                const char pair[2] = {static_cast<char>(b), static_cast<char>(trail)};
                std::mbstate_t state{};
                table[b] = std::mbrlen(pair, 2, &state) == 2;
            }
        }
    }
    return table[byte];
}

#endif

}  // namespace platform
