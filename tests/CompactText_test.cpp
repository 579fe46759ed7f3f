/*
 * Checks CompactText, which stores a sequence of strings with each distinct string held once under
 * an id, and TaggedCorpus, which pairs word and tag sequences and cuts them into sentences. The
 * first test covers shared ids, filtering by position, truncation, release and tag renaming that
 * merges names. The second compares CutIntoSentences with the lists built by VectorStringTokenize
 * and ImitateVectorStringTokenize, then keeps sentences by a per-sentence mask.
 */
#include "CompactText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "functions.h"
#include "support.h"

namespace {

using Words = std::vector<std::string>;

TEST(CompactText, HoldsEachStringOnceAndReadsLikeASequence) {
    // Five entries but three distinct strings, the empty one among them, so equal strings share
    // one id.
    CompactText text = Compact({"the", "dog", "the", "", "dog"});
    EXPECT_EQ(text.size(), 5u);
    EXPECT_EQ(text.names().size(), 3);
    EXPECT_EQ(text.id(0), text.id(2));
    EXPECT_EQ(Strings(text), (Words{"the", "dog", "the", "", "dog"}));
    // keepIf tests positions, not strings: indices 0, 2 and 4 survive, giving the, the, dog.
    text.keepIf([](size_t i) { return i % 2 == 0; });
    EXPECT_EQ(Strings(text), (Words{"the", "the", "dog"}));
    text.truncate(1);
    EXPECT_EQ(Strings(text), Words{"the"});
    // release drops the names as well as the entries, so the name count goes back to 0.
    text.release();
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.names().size(), 0);

    // Strings that a renaming makes equal become one.
    CompactText tags = Compact({"COMMA", ",", "FPUNC", "NN", "(", "COMMA"});
    // COMMA and "," both become ",", so the six entries now hold four names: ",", ".", "NN" and
    // "(".
    UpdateTags(tags);
    EXPECT_EQ(Strings(tags), (Words{",", ",", ".", "NN", "(", ","}));
    EXPECT_EQ(tags.names().size(), 4);
    // Every "," comes back as COMMA, "." as FPUNC and "(" as PARENTHESES.
    ChangeConflictingTags(tags);
    EXPECT_EQ(Strings(tags), (Words{"COMMA", "COMMA", "FPUNC", "NN", "PARENTHESES", "COMMA"}));
}

// The driver's sentences: cut as VectorStringTokenize and ImitateVectorStringTokenize cut the
// words and tags, and selected sentence by sentence.
TEST(TaggedCorpus, CutsAsTheSentenceListsAndKeepsChosenSentences) {
    const std::set<std::string> closers{".", "?"};
    const Words cases[] = {{"The", "dog", ".", "It", "runs", "?", "Yes"},
                           {".", "."},
                           {},
                           {"no", "closer"},
                           {"a", ".", "b", "?", "c", "."}};
    // The cases include a text made only of closers, an empty text, a text without a closer and
    // one ending in a closer. Tags T0, T1, ... name their word's position, so a cut that misaligns
    // tags and words shows up.
    for (const Words& words : cases) {
        Words tags;
        for (size_t i = 0; i < words.size(); ++i) tags.push_back("T" + std::to_string(i));
        TaggedCorpus corpus;
        corpus.words = Compact(words);
        corpus.tags = Compact(tags);
        CutIntoSentences(corpus, closers);
        const SentenceList word_sentences = VectorStringTokenize(words, closers);
        const SentenceList tag_sentences = ImitateVectorStringTokenize(tags, word_sentences);
        // Sentence s covers positions sentenceBegin(s) up to, but not including, sentenceEnd(s).
        ASSERT_EQ(corpus.sentences(), word_sentences.size()) << Show(words);
        SentenceList cut_words, cut_tags;
        for (size_t s = 0; s < corpus.sentences(); ++s) {
            cut_words.emplace_back();
            cut_tags.emplace_back();
            for (size_t i = corpus.sentenceBegin(s); i < corpus.sentenceEnd(s); ++i) {
                cut_words.back().push_back(corpus.words[i]);
                cut_tags.back().push_back(corpus.tags[i]);
            }
        }
        EXPECT_EQ(cut_words, word_sentences) << Show(words);
        EXPECT_EQ(cut_tags, tag_sentences) << Show(words);
        EXPECT_EQ(corpus.words.size(), corpus.tags.size());
    }

    TaggedCorpus corpus;
    corpus.words = Compact({"a", ".", "b", "c", "?", "d", "."});
    corpus.tags = Compact({"A", "P", "B", "C", "Q", "D", "P"});
    CutIntoSentences(corpus, closers);
    // One flag per sentence: of "a .", "b c ?" and "d ." only the second is kept, and
    // sentence_ends then holds its exclusive end, 3.
    corpus.keepSentences({0, 1, 0});
    EXPECT_EQ(Strings(corpus.words), (Words{"b", "c", "?"}));
    EXPECT_EQ(Strings(corpus.tags), (Words{"B", "C", "Q"}));
    EXPECT_EQ(corpus.sentence_ends, std::vector<size_t>{3});
    // Dropping the only sentence leaves both sequences empty.
    corpus.keepSentences({0});
    EXPECT_EQ(corpus.sentences(), 0u);
    EXPECT_TRUE(corpus.words.empty() && corpus.tags.empty());
}

}  // namespace
