// Times the context tree on a tagged corpus: counting, normalising, pruning, copying, writing
// and reading its section, and the tagger's query.
//
//   context_tree_bench CORPUS [--full]
//
// --full also folds and writes the whole counted tree, as saving a counted model does.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "ContextTree.h"
#include "bench_support.h"
#include "ostrel.h"

namespace {

typedef std::chrono::steady_clock Clock;

// Minor page faults of this process so far; callers subtract two readings to charge a phase with
// the faults it caused.
long PageFaults() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Peak resident set of this process; ru_maxrss is in kilobytes where getrusage reports it so, as
// on Linux, hence the division by 1024.
double PeakMegabytes() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// The section has no escape yet for the bytes it reserves, so tags that hold them are renamed
// here; otherwise the tree could not be read back.
std::string SectionSafeTag(std::string tag) {
    // Whole tags are matched first, then each reserved byte is spelled out, so "NN:x,y" becomes
    // "NNCOLONxCOMMAy" and a tag without such bytes passes unchanged.
    if (tag == ",") return "COMMA";
    if (tag == ".") return "FPUNC";
    if (tag == "(") return "PARENTHESES";
    std::string safe;
    for (char c : tag) {
        if (c == ':')
            safe += "COLON";
        else if (c == ',')
            safe += "COMMA";
        else if (c == ';')
            safe += "SEMI";
        else
            safe += c;
    }
    return safe;
}

// The corpus as tag ids in reading order; words counts only tokens of sentences that a closer
// ended.
struct Corpus {
    std::vector<std::vector<int> > sentences;  // tag ids of the tree
    std::vector<std::string> names;            // by tag id
    size_t words = 0;
};

// Interns every kept tag into the tree, so the tree and the corpus share ids; it fails only when
// the file cannot be opened, and tokens after the last closer never reach a sentence.
bool ReadCorpus(const char* path, ContextTree& tree, Corpus& corpus) {
    std::ifstream in(path);
    if (!in) return false;
    const std::set<std::string> closers = {".", "?", "!", ";", ":", "..."};
    std::vector<int> sentence;
    std::string token;
    while (in >> token) {
        // word/TAG tokens with one delimiter; the few others are skipped, as the reader does.
        size_t slash = token.find('/');
        // Skips "/NN" (slash first), "word/" (empty tag) and "a/b/NN" (a second slash).
        if (slash == 0 || slash == std::string::npos || slash + 1 == token.size() ||
            token.find('/', slash + 1) != std::string::npos)
            continue;
        std::string tag = SectionSafeTag(token.substr(slash + 1));
        int id = tree.internTag(tag);
        // A new name is recorded only when the returned id equals the count of names so far, which
        // keeps names indexed by id as long as fresh ids come out consecutively from zero.
        if (id == static_cast<int>(corpus.names.size())) corpus.names.push_back(tag);
        sentence.push_back(id);
        // The closer token itself stays in the sentence it ends, so "./." is the last tag of its
        // sentence.
        if (closers.count(token.substr(0, slash))) {
            corpus.words += sentence.size();
            corpus.sentences.push_back(sentence);
            sentence.clear();
        }
    }
    return true;
}

// One event per tag: the tag and up to order - 1 previous tags of its sentence, most recent
// first, as the tagging model counts them.
void CountCorpus(ContextTree& tree, const Corpus& corpus, int order) {
    // One buffer of order entries is reused; only the first length entries are handed over, e.g.
    // with order 3 the tag at t = 0 gives one entry and at t = 5 gives s[5], s[4], s[3].
    std::vector<int> event(static_cast<size_t>(order));
    for (const std::vector<int>& s : corpus.sentences) {
        for (size_t t = 0; t < s.size(); ++t) {
            size_t length = std::min(static_cast<size_t>(order), t + 1);
            for (size_t i = 0; i < length; ++i) event[i] = s[t - i];
            tree.addBranch(event.data(), length);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: context_tree_bench CORPUS [--full]" << std::endl;
        return 2;
    }
    // Only the exact second argument "--full" turns the full run on; anything else is ignored.
    const bool full = argc > 2 && std::strcmp(argv[2], "--full") == 0;
    algoParam.setDefaults();
    vout.setLevel(VerboseOutput::QUIET);

    ContextTree tree(algoParam.contextTree_density);
    Corpus corpus;
    if (!ReadCorpus(argv[1], tree, corpus)) {
        std::cerr << "cannot read " << argv[1] << std::endl;
        return 1;
    }
    std::printf("corpus: %zu words, %zu sentences, %d tags\n", corpus.words,
                corpus.sentences.size(), static_cast<int>(corpus.names.size()));

    if (full) {
        // The copy holds the interned tags but no counts yet, so counting into it leaves the main
        // tree untouched; its memory still counts towards the peak printed later.
        ContextTree whole(tree);
        auto start = Clock::now();
        CountCorpus(whole, corpus, algoParam.contextTree_max_order);
        std::ofstream out("/tmp/context_tree_bench_full.section");
        out.precision(15);
        whole.writeToFile(out);
        std::printf("full counted tree: count + fold + write %.3f s\n", SecondsSince(start));
    }

    // Each phase is bracketed by fault readings so that the printed figures are per phase, not
    // cumulative.
    long faults = PageFaults();
    auto start = Clock::now();
    CountCorpus(tree, corpus, algoParam.contextTree_max_order);
    const double count_time = SecondsSince(start);
    const long count_faults = PageFaults() - faults;
    faults = PageFaults();
    start = Clock::now();
    tree.normalizeProbabilities();
    const double normalise_time = SecondsSince(start);
    const long normalise_faults = PageFaults() - faults;
    faults = PageFaults();
    // Corpus size and mean sentence length are stored on the tree before pruning, e.g. 1000 words
    // in 40 sentences gives 25.
    tree.input_size = static_cast<int>(corpus.words);
    tree.average_sentence_size =
        static_cast<double>(corpus.words) / static_cast<double>(corpus.sentences.size());
    start = Clock::now();
    tree.prune();
    const double prune_time = SecondsSince(start);
    const long prune_faults = PageFaults() - faults;
    std::printf("count %.3f s, normalise %.3f s, prune %.3f s: together %.3f s\n", count_time,
                normalise_time, prune_time, count_time + normalise_time + prune_time);
    std::printf("page faults: count %ld, normalise %ld, prune %ld\n", count_faults,
                normalise_faults, prune_faults);
    std::printf("peak memory after building: %.1f MB\n", PeakMegabytes());

    start = Clock::now();
    ContextTree copy(tree);
    std::printf("copy %.4f s\n", SecondsSince(start));

    const char* path = "/tmp/context_tree_bench.section";
    start = Clock::now();
    {
        std::ofstream out(path);
        out.precision(15);
        tree.writeToFile(out);
    }
    std::printf("write %.4f s\n", SecondsSince(start));
    start = Clock::now();
    ContextTree loaded;
    {
        std::ifstream in(path);
        std::string marker;
        in >> marker;
        // The first token of the section is read off before readFromFile; anything other than
        // "TREE=" counts as a failed read.
        if (marker != "TREE=" || !loaded.readFromFile(in)) {
            std::cerr << "reading the section back failed" << std::endl;
            return 1;
        }
    }
    std::printf("read %.4f s\n", SecondsSince(start));
    std::remove(path);

    // Histories of ten tags, as the tagger builds them, from every position of the corpus.
    std::vector<int> histories;
    std::vector<int> candidates;
    for (const std::vector<int>& s : corpus.sentences)
        for (size_t t = 0; t < s.size(); ++t) {
            // Ten previous tags per position, most recent first, padded with the sentence's first
            // tag: at t = 2 the history is s[1], s[0], then s[0] eight more times.
            for (size_t i = 1; i <= 10; ++i) histories.push_back(i <= t ? s[t - i] : s[0]);
            candidates.push_back(s[t]);
        }
    const size_t queries = candidates.size();
    // Reused by every query so that matching does not allocate anew each time.
    std::vector<const ContextTree::node*> matched;
    double sum = 0;
    start = Clock::now();
    for (size_t q = 0; q < queries; ++q) {
        // Each query matches its own ten-tag history before asking for the candidate's
        // probability.
        loaded.matchHistory(&histories[q * 10], 10, matched);
        sum += loaded.sproutProbability(matched, candidates[q]);
    }
    const double match_time = SecondsSince(start);
    start = Clock::now();
    // One history is matched once and kept, so this loop times the probability lookup alone.
    loaded.matchHistory(&histories[0], 10, matched);
    for (size_t q = 0; q < queries; ++q) sum += loaded.sproutProbability(matched, candidates[q]);
    const double sprout_time = SecondsSince(start);
    // The string query takes its history as names, rebuilt from the ids for each query.
    std::deque<std::string> names(10);
    start = Clock::now();
    // A tenth of the queries, with the result scaled per query below.
    const size_t string_queries = queries / 10;
    for (size_t q = 0; q < string_queries; ++q) {
        for (size_t i = 0; i < 10; ++i) names[i] = corpus.names[histories[q * 10 + i]];
        sum += loaded.getSproutProbability(corpus.names[candidates[q]], names);
    }
    double string_time = SecondsSince(start);
    // Less the cost of filling the history with names.
    start = Clock::now();
    for (size_t q = 0; q < string_queries; ++q)
        for (size_t i = 0; i < 10; ++i) names[i] = corpus.names[histories[q * 10 + i]];
    // The second loop repeats only the name filling, and its time is subtracted to leave the
    // query's own cost.
    string_time -= SecondsSince(start);
    // The checksum is printed so that every computed probability is used.
    std::printf(
        "query (match 10 tags + probability) %.1f ns, probability alone %.1f ns, "
        "string query %.1f ns (checksum %g)\n",
        match_time / queries * 1e9, sprout_time / queries * 1e9, string_time / string_queries * 1e9,
        sum);
    std::printf("peak memory: %.1f MB\n", PeakMegabytes());
    return 0;
}
