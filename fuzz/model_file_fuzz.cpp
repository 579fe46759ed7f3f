// Any bytes as a model file: reading never crashes, and a model that reads back in either form is
// written in that form, read and written again to the same file.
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
    // Each form as the program reads and writes it: a trained model is written trained, a
    // counted one counted.
    for (const Automaton::Form form : {Automaton::TRAINED_FORM, Automaton::COUNTED_FORM}) {
        Automaton model;
        if (!model.readFromFile(input, form)) continue;
        const bool counts = form == Automaton::COUNTED_FORM;
        // A model that reads back must tag without reading anything that does not exist.
        AlgoViterbi decoder(model);
        decoder.run2({"The", "x", "runs", ".", "12", "and", "Zq"});
        if (model.writeToFile(first, counts)) {
            Automaton again;
            if (!again.readFromFile(first, form) || !again.writeToFile(second, counts) ||
                Read(first) != Read(second))
                __builtin_trap();
        }
    }
    std::remove(input.c_str());
    std::remove(first.c_str());
    std::remove(second.c_str());
    return 0;
}
