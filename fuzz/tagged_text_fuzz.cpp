// Any bytes as a tagged text, the first byte choosing the delimiter: reading never crashes, the
// words and tags come in pairs, and the compact reader and sentence cutting give what the
// readers and cutters of string sequences give.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "functions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const delimiters[] = {"/", "_", "::", "//"};
    if (size == 0) return 0;
    const std::string delimiter = delimiters[data[0] % 4];
    const std::string path = "/tmp/ostrel-fuzz-text-" + std::to_string(getpid());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    std::vector<std::string> words, tags;
    if (!ReadTaggedTextFromFile(path, delimiter, words, tags) || words.size() != tags.size())
        __builtin_trap();
    const std::set<std::string> closers{".", "?", "!"};
    SentenceList sentences = VectorStringTokenize(words, closers);
    SentenceList tag_sentences = ImitateVectorStringTokenize(tags, sentences);
    TaggedCorpus corpus;
    if (!ReadTaggedTextFromFile(path, delimiter, corpus.words, corpus.tags)) __builtin_trap();
    if (corpus.words.size() != words.size() || corpus.tags.size() != tags.size()) __builtin_trap();
    for (size_t i = 0; i < words.size(); ++i)
        if (corpus.words[i] != words[i] || corpus.tags[i] != tags[i]) __builtin_trap();
    CutIntoSentences(corpus, closers);
    if (corpus.sentences() != sentences.size()) __builtin_trap();
    for (size_t s = 0; s < sentences.size(); ++s) {
        const size_t begin = corpus.sentenceBegin(s);
        if (corpus.sentenceEnd(s) - begin != sentences[s].size()) __builtin_trap();
        for (size_t i = 0; i < sentences[s].size(); ++i)
            if (corpus.words[begin + i] != sentences[s][i] ||
                corpus.tags[begin + i] != tag_sentences[s][i])
                __builtin_trap();
    }
    std::remove(path.c_str());
    return 0;
}
