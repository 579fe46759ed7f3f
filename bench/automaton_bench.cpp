// Times the model's training road and its scoring on a corpus:
//   automaton_bench TRAIN.txt [TEST.txt]
// counts, normalises and prunes the training corpus, writes the trained model, reads it back
// into a new model, and scores every pair of candidates of neighbouring words of the test text
// (the training text when none is given) through the split scoring, as the decoder does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "Automaton.h"
#include "bench_support.h"
#include "functions.h"
#include "ostrel.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: automaton_bench TRAIN.txt [TEST.txt]" << std::endl;
        return 1;
    }
    algoParam.setDefaults();
    vout.setLevel(VerboseOutput::QUIET);

    auto start = std::chrono::steady_clock::now();
    std::vector<std::string> words;
    std::vector<std::string> tags;
    if (!ReadTaggedTextFromFile(argv[1], "/", words, tags)) return 1;
    const std::set<std::string> final_punctuation = {".", "?", "!", ";", ":", "..."};
    SentenceList sentence_words = VectorStringTokenize(words, final_punctuation);
    SentenceList sentence_tags = ImitateVectorStringTokenize(tags, sentence_words);
    std::printf("read %zu tokens: %.3f s\n", words.size(), SecondsSince(start));

    start = std::chrono::steady_clock::now();
    Automaton model;
    model.buildVLMM(sentence_words, sentence_tags, "");
    std::printf("train: %.3f s\n", SecondsSince(start));
    start = std::chrono::steady_clock::now();
    model.writeToFile("automaton_bench.data", false);
    std::printf("write: %.3f s\n", SecondsSince(start));

    start = std::chrono::steady_clock::now();
    Automaton loaded;
    loaded.readFromFile("automaton_bench.data");
    std::printf("read model: %.3f s\n", SecondsSince(start));
    start = std::chrono::steady_clock::now();
    Automaton copy = loaded;
    std::printf("copy model: %.3f s\n", SecondsSince(start));

    std::vector<std::string> text;
    if (argc > 2) {
        std::vector<std::string> ignored;
        ReadTaggedTextFromFile(argv[2], "/", text, ignored);
    } else {
        text = words;
    }
    std::vector<std::string> all_tags;
    for (auto it = copy.tagStatesBegin(); it != copy.tagStatesEnd(); ++it)
        all_tags.push_back(copy.tagState(it));

    start = std::chrono::steady_clock::now();
    // The history of each predecessor: the predecessor, then the first candidates of the words
    // before it, as a stand-in for the decoder's best path.
    std::vector<std::string> previous;
    std::vector<Automaton::TagKey> path(9);
    std::vector<Automaton::TagKey> history(10);
    Automaton::ScoringHistory prepared;
    std::vector<Automaton::ScoringCandidate> candidates;
    double checksum = 0;
    size_t pairs = 0;
    for (const std::string& word : text) {
        std::set<std::string> found = copy.getTagsForWord(word);
        std::vector<std::string> current(found.begin(), found.end());
        if (current.empty()) current = all_tags;
        candidates.resize(current.size());
        for (size_t c = 0; c < current.size(); ++c)
            copy.prepareCandidate(word, current[c], candidates[c]);
        for (const std::string& before : previous) {
            history[0] = copy.tagKey(before);
            std::copy(path.begin(), path.end(), history.begin() + 1);
            copy.prepareHistory(history.data(), history.size(), prepared);
            for (const Automaton::ScoringCandidate& candidate : candidates) {
                checksum += copy.transitionScore(prepared, candidate);
                ++pairs;
            }
        }
        if (!previous.empty()) {
            path.insert(path.begin(), copy.tagKey(previous[0]));
            path.pop_back();
        }
        previous.swap(current);
    }
    std::printf("score %zu pairs of %zu words: %.3f s (checksum %g)\n", pairs, text.size(),
                SecondsSince(start), checksum);
    std::remove("automaton_bench.data");
    return 0;
}
