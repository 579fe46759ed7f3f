// Splitting one line of a tree section.
#include "SectionLine.h"

#include <cmath>

#include "functions.h"
#include "numbers.h"

namespace {

// What a tree may hold as a count or a sprout value: nan, an infinity or a negative number never
// comes of counting or of dividing counts.
bool IsTreeValue(double value) {
    return std::isfinite(value) && value >= 0;
}

}  // namespace

int SectionLine::parse(std::string_view line, const Syntax& syntax) {
    SplitPieces(line, syntax.field, fields);
    if (fields.size() != syntax.fields) return 1;
    SplitPieces(fields[0], ".", m_pieces);
    if (m_pieces.empty()) return 2;
    if (!ReadCount(m_pieces[0], depth)) return 3;
    if (depth != 0 && m_pieces.size() != 2) return 3;
    if (!ReadDecimal(fields[1], count) || !IsTreeValue(count)) return 1;
    int child_count = 0;
    if (!ReadCount(fields[2], child_count)) return 4;
    SplitPieces(fields[3], syntax.child, m_pieces);
    if (m_pieces.size() != static_cast<size_t>(child_count)) return 4;
    children.clear();
    for (std::string_view entry : m_pieces) {
        SplitPieces(entry, syntax.child_part, m_parts);
        if (m_parts.size() != 2) return 5;
        children.push_back(m_parts[0]);
    }
    SplitPieces(fields[4], ";", m_pieces);
    sprouts.clear();
    for (std::string_view entry : m_pieces) {
        SplitPieces(entry, ",", m_parts);
        if (m_parts.size() != 2) return 6;
        double value = 0;
        if (!ReadDecimal(m_parts[1], value) || !IsTreeValue(value)) return 6;
        sprouts.emplace_back(m_parts[0], value);
    }
    return 0;
}
