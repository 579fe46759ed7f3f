// Choosing sentences of a compact corpus.
#include "CompactText.h"

// Marks each token of every kept sentence, then compacts words and tags by the same marks so they
// stay side by side; `keep` needs one entry per sentence.
void TaggedCorpus::keepSentences(const std::vector<char>& keep) {
    std::vector<char> kept_token(words.size(), 0);
    std::vector<size_t> ends;
    size_t kept = 0;
    for (size_t s = 0; s < sentences(); ++s) {
        if (!keep[s]) continue;
        for (size_t i = sentenceBegin(s); i < sentenceEnd(s); ++i) kept_token[i] = 1;
        kept += sentenceEnd(s) - sentenceBegin(s);
        // Ends are running totals of kept lengths: keeping sentences of 3 and 2 tokens gives ends
        // 3 and 5.
        ends.push_back(kept);
    }
    words.keepIf([&](size_t i) { return kept_token[i] != 0; });
    tags.keepIf([&](size_t i) { return kept_token[i] != 0; });
    sentence_ends.swap(ends);
}
