// Any bytes as a tagged text, the first byte choosing the delimiter: reading never crashes, and
// the words and tags come in pairs.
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
    SentenceList sentences = VectorStringTokenize(words, std::set<std::string>{".", "?", "!"});
    ImitateVectorStringTokenize(tags, sentences);
    std::remove(path.c_str());
    return 0;
}
