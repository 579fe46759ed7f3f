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
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general,
                                precision);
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
