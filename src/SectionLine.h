// The lines of both tree sections of the model file, and the loop that reads them.
#ifndef SECTIONLINE_H
#define SECTIONLINE_H

#include <cstddef>
#include <ios>
#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TokenReader.h"

// One line of a tree section (the context tree's or the affix tree's), split at the bytes of its
// format but not yet applied, so that a malformed line changes nothing: the depth of its node
// id, its count, the first part of each child entry, and each sprout entry's tag with its value.
// The fields stay, for what a format holds behind the sprouts. A depth and a child count are
// whole numbers in digits alone, a count and a sprout value decimal numbers, each filling its
// piece; the last two are never negative and always finite, since no tree counts or divides so.
// The level position of a node id and the numbers of the child entries are not read.
struct SectionLine {
    // What separates the pieces of a line. Sprout entries end with ";" and split at "," in both
    // formats.
    struct Syntax {
        const char* field;       // between two fields
        size_t fields;           // how many fields a line has
        const char* child;       // after each child entry
        const char* child_part;  // between the two parts of a child entry
    };
    int depth = 0;
    double count = 0;
    std::vector<std::string_view> fields;
    std::vector<std::string_view> children;
    std::vector<std::pair<std::string_view, double> > sprouts;

    // 0 when the line is well formed, else the number of its message: 1 another number of
    // fields or a count that is no count, 2 an empty node id, 3 a depth that is no depth or a
    // node id below the root without two pieces, 4 a child count that is no number or not the
    // number of child entries, 5 a child entry without two parts, 6 a sprout entry without two
    // parts or with a value that is no count or probability.
    int parse(std::string_view line, const Syntax& syntax);

  private:
    std::vector<std::string_view> m_pieces, m_parts;
};

// The loop of a tree section's reader: one line a token, numbered from 1 in
// `reader.line_number`, up to the end of the stream or to the token `next_marker` (nullptr for
// none) that opens the next section, which is left for the stream's next reader. Each line is
// parsed (0, or the number of its message for reader.fail) into reader.line, then placed
// (reader.readRoot for depth 0, reader.readNode otherwise); at the end reader.finish checks the
// whole. True when the section is complete.
template <class SectionReader>
bool ReadSectionLines(std::istream& infile, const char* next_marker, SectionReader& reader) {
    TokenReader tokens(*infile.rdbuf());
    std::string_view token;
    for (;;) {
        ++reader.line_number;
        if (!tokens.next(token)) {
            infile.setstate(std::ios::eofbit);
            return reader.finish();
        }
        if (next_marker && token == next_marker) {
            // A stream that can neither take the marker back nor return to it fails, so that its
            // next reader never takes a line for the marker.
            if (!tokens.unread()) infile.setstate(std::ios::failbit);
            return reader.finish();
        }
        const int error = reader.parse(token);
        if (error != 0) return reader.fail(error);
        if (!(reader.line.depth == 0 ? reader.readRoot() : reader.readNode())) return false;
    }
}

#endif
