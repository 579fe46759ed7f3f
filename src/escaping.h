// The escapes of the bytes that names may not hold in the model file.
#ifndef ESCAPING_H
#define ESCAPING_H

#include <string>
#include <string_view>

// Names in the model file are written with "%" and two upper-case hexadecimal digits in place of
// each byte of `reserved` (the bytes that would break the reading of that place) and of each byte
// of `reserved_in_runs` that stands next to the same byte; a "%" becomes "%25" only where the two
// bytes after it would otherwise read as such an escape (the code of one of those bytes, or 25).
// Unescaped decodes exactly these sequences, given the same bytes; a name without any of them
// is written as it is.
void AppendEscaped(std::string& out, std::string_view name, const char* reserved,
                   const char* reserved_in_runs = "");
std::string Unescaped(std::string_view text, const char* reserved,
                      const char* reserved_in_runs = "");

#endif
