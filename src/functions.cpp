#include "functions.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

int StringIds::intern(const std::string& name) {
    auto inserted = m_ids.emplace(name, static_cast<int>(m_names.size()));
    if (inserted.second) m_names.push_back(name);
    return inserted.first->second;
}

std::vector<int> StringIds::idsByName() const {
    std::vector<int> ids(m_names.size());
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int>(i);
    // std::string compares with char_traits<char>, which orders bytes as unsigned values.
    std::sort(ids.begin(), ids.end(), [this](int a, int b) { return m_names[a] < m_names[b]; });
    return ids;
}

std::vector<int> StringIds::ranks() const {
    std::vector<int> order = idsByName();
    std::vector<int> rank(order.size());
    for (size_t i = 0; i < order.size(); ++i) rank[order[i]] = static_cast<int>(i);
    return rank;
}

void AppendDouble(std::string& out, double value, int precision) {
    char buffer[64];
    // to_chars in general format with a precision is specified as printf's %.*g, which is what
    // a stream with default float flags uses.
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    out.append(buffer, result.ptr);
}

double ParseDouble(const char* text) {
    const char* end = text + std::strlen(text);
    double value = 0.0;
    auto result = std::from_chars(text, end, value);
    // from_chars agrees with strtod on a whole plain decimal; anything else (signs, hex, partial
    // numbers, out-of-range values) goes to strtod itself.
    if (result.ec == std::errc() && result.ptr == end && *text != '\0') return value;
    return std::atof(text);
}

int ParseInt(const char* text) {
    // glibc's atoi is (int)strtol: out-of-range values are defined, not undefined.
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

namespace {

bool IsOneOf(char c, const char* bytes) {
    return c != '\0' && std::strchr(bytes, c) != nullptr;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte that the escape starting at text[i] stands for, or -1 when none starts there.
int EscapedByteAt(const std::string& text, size_t i, const char* reserved,
                  const char* reserved_in_runs) {
    if (text[i] != '%' || i + 2 >= text.size()) return -1;
    int high = HexDigitValue(text[i + 1]);
    int low = HexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return -1;
    char byte = static_cast<char>(high * 16 + low);
    if (byte == '%' || IsOneOf(byte, reserved) || IsOneOf(byte, reserved_in_runs))
        return static_cast<unsigned char>(byte);
    return -1;
}

}  // namespace

void AppendEscaped(std::string& out, const std::string& name, const char* reserved,
                   const char* reserved_in_runs) {
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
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

std::string Unescaped(const std::string& text, const char* reserved, const char* reserved_in_runs) {
    if (text.find('%') == std::string::npos) return text;
    std::string name;
    for (size_t i = 0; i < text.size(); ++i) {
        int byte = EscapedByteAt(text, i, reserved, reserved_in_runs);
        if (byte >= 0) {
            name += static_cast<char>(byte);
            i += 2;
        } else {
            name += text[i];
        }
    }
    return name;
}
