// Any bytes as a model file: reading never crashes, and a model that reads back is written, read
// and written again to the same file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "AlgoViterbi.h"
#include "Automaton.h"
#include "ostrel.h"

namespace {

std::string TempName(const char* what) {
    return "/tmp/ostrel-fuzz-" + std::to_string(getpid()) + "-" + what;
}

void Write(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    algoParam.setDefaults();
    vout.setLevel(VerboseOutput::QUIET);
    const std::string input = TempName("in");
    const std::string first = TempName("first");
    const std::string second = TempName("second");
    Write(input, data, size);
    Automaton model;
    if (model.readFromFile(input)) {
        // A model that reads back must tag without reading anything that does not exist.
        AlgoViterbi decoder(model);
        decoder.run2({"The", "x", "runs", ".", "12", "and", "Zq"});
        if (model.writeToFile(first, false)) {
            Automaton again;
            if (!again.readFromFile(first) || !again.writeToFile(second, false) ||
                Read(first) != Read(second))
                __builtin_trap();
        }
    }
    std::remove(input.c_str());
    std::remove(first.c_str());
    std::remove(second.c_str());
    return 0;
}
