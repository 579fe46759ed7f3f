// Numbers of the model files, the reports and the options: written and read as the streams and
// the C library write and read them, without their cost, and counted exactly.
#ifndef NUMBERS_H
#define NUMBERS_H

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

// Adds `count` (a whole number) increments of 1 to `value`: at once where that is exact (a whole
// value, as counting leaves it, with the sum below 2^53), one at a time otherwise, so that the
// rounding is that of single increments. A count of 0 leaves the value as it is.
inline void AddCount(double& value, double count) {
    if (count == 0) return;
    if (value == std::floor(value) && std::fabs(value) + count < 9007199254740992.0) {
        value += count;
        return;
    }
    for (double i = 0; i < count; ++i) value += 1.0;
}

// Appends the decimal text of `value`, as a stream writes it, without the cost of a stream.
inline void AppendInt(std::string& out, long long value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Appends `value` exactly as an output stream in its default (general) floating-point format
// with the given precision writes it, without the cost of a stream.
void AppendDouble(std::string& out, double value, int precision);

// The value that the standard atof and atoi give for `text` (a NUL-terminated string), with a
// faster path for plain decimal numbers.
double ParseDouble(const char* text);
int ParseInt(const char* text);
// The same for a piece of a longer token, through a reused buffer that gives it its NUL.
double PieceToDouble(std::string_view piece, std::string& scratch);
int PieceToInt(std::string_view piece, std::string& scratch);

// The number at the start of `text` as a stream's ">>" reads one in the classic locale: the
// longest prefix that forms a number (a sign and decimal digits for an int; a sign, digits, a
// point and an exponent for a double) is converted, and what follows it is left for the next
// read. The result is the length of that prefix, or 0 where ">>" fails: the text does not begin
// with a number, or the number lies outside the range of its type.
size_t ReadIntPrefix(std::string_view text, int& value);
size_t ReadDoublePrefix(std::string_view text, double& value);

// The whole of `text` as a count: decimal digits alone, from 0 to 2147483647. False, with `value`
// unchanged, for anything else (a sign, a point, another byte, a larger number, no digit).
bool ReadCount(std::string_view text, int& value);

// The whole of `text` as a number in decimal notation, as the model files write one: an optional
// "-", digits with an optional point, an optional exponent. False, with `value` unchanged, for
// anything else (nothing, hexadecimal, "inf" or "nan", text behind the number, a number beyond
// the range of a double). One too small reads as strtod reads it: 0 or a subnormal.
bool ReadDecimal(std::string_view text, double& value);

// Whether the digits that begin `text` hold one other than 0, however many there are: whether the
// number at its start is not 0 (none at all, as in "x" or "-5", counts as 0).
bool LeadingNumberIsNotZero(std::string_view text);

#endif
