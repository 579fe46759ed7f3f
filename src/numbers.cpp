// Numbers to and from text.
#include "numbers.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "characters.h"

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

double PieceToDouble(std::string_view piece, std::string& scratch) {
    scratch.assign(piece);
    return ParseDouble(scratch.c_str());
}

int PieceToInt(std::string_view piece, std::string& scratch) {
    scratch.assign(piece);
    return ParseInt(scratch.c_str());
}

namespace {

size_t SignLength(std::string_view text) {
    return !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
}

}  // namespace

size_t ReadIntPrefix(std::string_view text, int& value) {
    const size_t first = SignLength(text);
    const bool negative = first == 1 && text[0] == '-';
    // The magnitude stops growing once it has left the range, so that it cannot wrap.
    const long long limit = negative ? 2147483648LL : 2147483647LL;
    long long magnitude = 0;
    size_t i = first;
    for (; i < text.size() && IsDigit(text[i]); ++i)
        if (magnitude <= limit) magnitude = magnitude * 10 + (text[i] - '0');
    if (i == first || magnitude > limit) return 0;
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return i;
}

size_t ReadDoublePrefix(std::string_view text, double& value) {
    // The stream takes a point only before the exponent, and an exponent only after a digit; an
    // exponent's sign is taken with it. A prefix without a digit in its mantissa, or with an
    // exponent without digits, is no number.
    size_t i = SignLength(text);
    bool mantissa_digits = false, point = false, exponent = false, exponent_digits = false;
    while (i < text.size()) {
        const char c = text[i];
        if (IsDigit(c)) {
            (exponent ? exponent_digits : mantissa_digits) = true;
        } else if (c == '.' && !point && !exponent) {
            point = true;
        } else if ((c == 'e' || c == 'E') && !exponent && mantissa_digits) {
            exponent = true;
            if (i + 1 < text.size() && (text[i + 1] == '+' || text[i + 1] == '-')) ++i;
        } else {
            break;
        }
        ++i;
    }
    if (!mantissa_digits || (exponent && !exponent_digits)) return 0;
    // from_chars takes no "+"; where it does not take the whole prefix (or reports a value out of
    // range, which it does for underflow too), strtod decides, as it does for the stream: only
    // an overflow fails.
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    const char* end = text.data() + i;
    auto result = std::from_chars(begin, end, value);
    if (result.ec == std::errc() && result.ptr == end) return i;
    const std::string prefix(text.substr(0, i));
    value = std::strtod(prefix.c_str(), nullptr);
    if (std::isinf(value)) return 0;
    return i;
}

bool ReadCount(std::string_view text, int& value) {
    // A number as ">>" reads one, without a sign and with nothing behind it.
    int count = 0;
    if (text.empty() || !IsDigit(text[0]) || ReadIntPrefix(text, count) != text.size())
        return false;
    value = count;
    return true;
}

bool ReadDecimal(std::string_view text, double& value) {
    // A number as ">>" reads one, filling the text; the files never write a "+".
    double read = 0.0;
    if (text.empty() || text[0] == '+' || ReadDoublePrefix(text, read) != text.size()) return false;
    value = read;
    return true;
}

bool LeadingNumberIsNotZero(std::string_view text) {
    for (char c : text) {
        if (!IsDigit(c)) return false;
        if (c != '0') return true;
    }
    return false;
}
