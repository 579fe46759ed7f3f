// Writing and reading names with escaped bytes.
#include "escaping.h"

#include <cstring>

namespace {

// The '\0' case is excluded because strchr would otherwise match the string's terminator.
bool IsOneOf(char c, const char* bytes) {
    return c != '\0' && std::strchr(bytes, c) != nullptr;
}

// Only upper-case digits are read, so "%2f" is never taken as an escape and stays as it is.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte that the escape starting at text[i] stands for, or -1 when none starts there.
int EscapedByteAt(std::string_view text, size_t i, const char* reserved,
                  const char* reserved_in_runs) {
    // An escape needs both of the bytes at i+1 and i+2.
    if (text[i] != '%' || i + 2 >= text.size()) return -1;
    int high = HexDigitValue(text[i + 1]);
    int low = HexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return -1;
    char byte = static_cast<char>(high * 16 + low);
    // Only the code of '%' or of a reserved byte counts as an escape, so "%41" stays as it is
    // unless 'A' is reserved. For example, with reserved " ", the name "%20" is written as
    // "%2520".
    if (byte == '%' || IsOneOf(byte, reserved) || IsOneOf(byte, reserved_in_runs))
        return static_cast<unsigned char>(byte);
    return -1;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view name, const char* reserved,
                   const char* reserved_in_runs) {
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        // A byte of reserved_in_runs is escaped only next to the same byte. For example, with "/",
        // "a//b" becomes "a%2F%2Fb" while "a/b" stays as it is.
        bool in_run = IsOneOf(c, reserved_in_runs) &&
                      ((i > 0 && name[i - 1] == c) || (i + 1 < name.size() && name[i + 1] == c));
        if (IsOneOf(c, reserved) || in_run ||
            (c == '%' && EscapedByteAt(name, i, reserved, reserved_in_runs) >= 0)) {
            unsigned char byte = static_cast<unsigned char>(c);
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
}

std::string Unescaped(std::string_view text, const char* reserved, const char* reserved_in_runs) {
    // A text without any '%' holds no escape and is copied unchanged.
    if (text.find('%') == std::string_view::npos) return std::string(text);
    std::string name;
    for (size_t i = 0; i < text.size(); ++i) {
        int byte = EscapedByteAt(text, i, reserved, reserved_in_runs);
        if (byte >= 0) {
            name += static_cast<char>(byte);
            // Steps past the two hex digits; the loop's own increment then passes the '%'.
            i += 2;
        } else {
            name += text[i];
        }
    }
    return name;
}
