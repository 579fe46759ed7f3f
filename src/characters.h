// Character classes and case changes of single bytes, as the classic locale has them.
#ifndef CHARACTERS_H
#define CHARACTERS_H

#include <string>

// Classic-locale character classes of single bytes, whatever locale is in force.
inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
inline bool IsCapital(char c) {
    return c >= 'A' && c <= 'Z';
}
// White space as the classic locale's isspace sees it, which is what ">>" skips: it separates the
// tokens of every text and model file. Takes a byte or a stream buffer's character.
inline bool IsSpace(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The other case of a sentence-initial word: its first byte lower-cased, or capitalised, where it
// is a letter.
inline void LowerFirstByte(std::string& word) {
    if (!word.empty() && IsCapital(word[0])) word[0] = static_cast<char>(word[0] - 'A' + 'a');
}
inline void UpperFirstByte(std::string& word) {
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z')
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
}

#endif
