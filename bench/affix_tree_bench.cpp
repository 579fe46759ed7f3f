// Times the affix tree on the word endings of a tagged corpus: counting, normalising, copying,
// writing its section at the model file's precision and reading it back.
// Usage: affix_tree_bench CORPUS [SCRATCH_FILE]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "AffixTree.h"
#include "bench_support.h"
#include "functions.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " CORPUS [SCRATCH_FILE]" << std::endl;
        return 2;
    }
    const std::string scratch = argc > 2 ? argv[2] : "/tmp/affix_tree_bench.section";
    std::ifstream corpus(argv[1]);
    if (!corpus) {
        std::cerr << "cannot read " << argv[1] << std::endl;
        return 1;
    }
    // The last half of each word's bytes, reversed, with the word's tag under its internal name.
    // Tags such as ",-hl" are left out: the section cannot hold a "," or ";" in a tag.
    std::vector<std::string> endings, tags;
    std::string token;
    while (corpus >> token) {
        const std::size_t slash = token.rfind('/');
        if (slash == std::string::npos || slash == 0) continue;
        const std::size_t n = std::max<std::size_t>(1, slash / 2);
        std::string ending = token.substr(slash - n, n);
        std::reverse(ending.begin(), ending.end());
        endings.push_back(std::move(ending));
        tags.push_back(token.substr(slash + 1));
    }
    ChangeConflictingTags(tags);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (tags[i].find_first_of(",;") != std::string::npos) continue;
        endings[kept] = std::move(endings[i]);
        tags[kept++] = std::move(tags[i]);
    }
    endings.resize(kept);
    tags.resize(kept);

    AffixTree tree;
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < endings.size(); ++i) tree.addBranch(endings[i], tags[i]);
    const double counting = SecondsSince(start);

    start = std::chrono::steady_clock::now();
    tree.normalizeProbabilities();
    const double normalising = SecondsSince(start);

    start = std::chrono::steady_clock::now();
    AffixTree copy(tree);
    const double copying = SecondsSince(start);

    start = std::chrono::steady_clock::now();
    {
        std::ofstream out(scratch);
        out.precision(15);
        if (!copy.writeToFile(out)) {
            std::cerr << "cannot write " << scratch << std::endl;
            return 1;
        }
    }
    const double writing = SecondsSince(start);

    start = std::chrono::steady_clock::now();
    AffixTree read;
    {
        std::ifstream in(scratch);
        std::string marker;
        in >> marker;
        if (!read.readFromFile(in)) {
            std::cerr << "cannot read back " << scratch << std::endl;
            return 1;
        }
    }
    const double reading = SecondsSince(start);
    std::remove(scratch.c_str());

    double checksum = 0;
    for (std::size_t i = 0; i < endings.size(); i += 97)
        checksum += read.getSproutProbability(tags[i], endings[i]);
    std::cout << "pairs counted: " << endings.size() << "\n"
              << "counting:      " << counting << " s\n"
              << "normalising:   " << normalising << " s\n"
              << "copying:       " << copying << " s\n"
              << "writing:       " << writing << " s\n"
              << "reading:       " << reading << " s\n"
              << "checksum:      " << checksum << std::endl;
    return 0;
}
