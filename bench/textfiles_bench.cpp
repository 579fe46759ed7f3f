// Times the text-file road of a training run: reading a tagged corpus, cutting it into
// sentences, and writing it back flat and by sentence; as sequences of strings, and as the
// compact texts that the driver holds.
// Usage: textfiles_bench TRAIN_FILE [OUTPUT_FOLDER]
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "bench_support.h"
#include "functions.h"

// Each phase is timed on its own: the file is read, cut and written as sequences of strings, then
// again in the compact form, so both take the same input.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TRAIN_FILE [OUTPUT_FOLDER]\n", argv[0]);
        return 2;
    }
    // Output goes to /tmp unless a folder is given; both written files are removed at the end.
    const std::string out_dir = argc > 2 ? argv[2] : "/tmp";
    const std::set<std::string> closers{".", "?", "!", ";", ":", "..."};

    auto start = std::chrono::steady_clock::now();
    std::vector<std::string> words, tags;
    // A failed read ends the run with status 1 and no message of its own.
    if (!ReadTaggedTextFromFile(argv[1], "/", words, tags)) return 1;
    std::printf("read tagged: %zu tokens in %.3f s\n", words.size(), SecondsSince(start));

    start = std::chrono::steady_clock::now();
    SentenceList sentences = VectorStringTokenize(words, closers);
    // The tags are cut at the same boundaries as the words, giving one tag sentence per word
    // sentence.
    SentenceList tag_sentences = ImitateVectorStringTokenize(tags, sentences);
    std::printf("sentences: %zu in %.3f s\n", sentences.size(), SecondsSince(start));

    start = std::chrono::steady_clock::now();
    std::vector<std::string> untagged;
    if (!ReadUntaggedTextFromFile(argv[1], untagged)) return 1;
    std::printf("read untagged: %zu tokens in %.3f s\n", untagged.size(), SecondsSince(start));

    start = std::chrono::steady_clock::now();
    WriteTaggedTextToFile(out_dir + "/bench-flat.txt", "/", words, tags);
    std::printf("write flat: %.3f s\n", SecondsSince(start));

    start = std::chrono::steady_clock::now();
    WriteTaggedTextToFile(out_dir + "/bench-sentences.txt", "/", sentences, tag_sentences);
    std::printf("write sentences: %.3f s\n", SecondsSince(start));

    start = std::chrono::steady_clock::now();
    TaggedCorpus corpus;
    // The compact corpus is read afresh rather than filled from the vectors above, so its read is
    // timed in full.
    if (!ReadTaggedTextFromFile(argv[1], "/", corpus.words, corpus.tags)) return 1;
    std::printf("read tagged, compact: %zu tokens in %.3f s\n", corpus.words.size(),
                SecondsSince(start));

    start = std::chrono::steady_clock::now();
    // The sentences are marked inside the corpus itself; the count comes back from
    // corpus.sentences().
    CutIntoSentences(corpus, closers);
    std::printf("sentences, compact: %zu in %.3f s\n", corpus.sentences(), SecondsSince(start));

    start = std::chrono::steady_clock::now();
    CompactText compact_untagged;
    if (!ReadUntaggedTextFromFile(argv[1], compact_untagged)) return 1;
    std::printf("read untagged, compact: %zu tokens in %.3f s\n", compact_untagged.size(),
                SecondsSince(start));

    start = std::chrono::steady_clock::now();
    // Same file names as the string-form writes, so these overwrite them and the two forms write
    // equal-sized work.
    WriteTaggedTextToFile(out_dir + "/bench-flat.txt", "/", corpus.words, corpus.tags);
    std::printf("write flat, compact: %.3f s\n", SecondsSince(start));

    start = std::chrono::steady_clock::now();
    WriteTaggedTextToFile(out_dir + "/bench-sentences.txt", "/", corpus);
    std::printf("write sentences, compact: %.3f s\n", SecondsSince(start));
    std::remove((out_dir + "/bench-flat.txt").c_str());
    std::remove((out_dir + "/bench-sentences.txt").c_str());
    return 0;
}
