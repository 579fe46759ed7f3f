// Shared by every part of the tagger: the console writer that filters progress messages by
// verbosity, and the record of the algorithm settings given on the command line.
#ifndef OSTREL_H
#define OSTREL_H

#include <cstddef>
#include <cstdio>
#include <iostream>

struct VerboseOutput {
    // Fixed underlying types, so that any number stored in them is a defined value.
    enum Level : int { QUIET = 0, NORMAL = 1, VERBOSE = 2 };
    enum Priority : int { HIGH = 0, MEDIUM = 1, LOW = 2 };

    Level level;
    Priority output_priority;
    Priority allowed_priority;

    VerboseOutput() : level(NORMAL), output_priority(MEDIUM), allowed_priority(MEDIUM) {}

    void setLevel(Level x_level) {
        level = x_level;
        switch (x_level) {
            case QUIET:
                allowed_priority = HIGH;
                break;
            case NORMAL:
                allowed_priority = MEDIUM;
                break;
            case VERBOSE:
                allowed_priority = LOW;
                break;
            default:
                break;
        }
    }

    void setOutputPriority(Priority x_prior) { output_priority = x_prior; }

    // True when a message written now would reach standard output; callers test it before
    // building long listings that would not be shown.
    bool shows() const {
        return static_cast<int>(output_priority) <= static_cast<int>(allowed_priority);
    }

    template <class T>
    VerboseOutput& operator<<(T str_object) {
        if (shows()) std::cout << str_object;
        return *this;
    }

    VerboseOutput& operator<<(std::ostream& (*endl_obj)(std::ostream&)) {
        if (shows()) endl_obj(std::cout);
        return *this;
    }
};

// No constructor of its own: the static instance starts with every flag false and every number
// zero until the driver gives it its defaults.
struct AlgorithmicParameters {
    bool K_is_set;
    bool contextTree_density_is_set;
    bool contextTree_max_order_is_set;
    bool word_suffix_size_is_set;
    bool opened_tag_assigns_is_set;
    double K;
    int contextTree_density;
    int contextTree_max_order;
    double word_suffix_size;
    int opened_tag_assigns;

    // What the driver gives before it reads the options: no flag set and the default numbers.
    // K keeps what it holds, since it is read only while K_is_set is on.
    void setDefaults() {
        K_is_set = false;
        contextTree_density_is_set = false;
        contextTree_max_order_is_set = false;
        word_suffix_size_is_set = false;
        opened_tag_assigns_is_set = false;
        contextTree_density = 2;
        contextTree_max_order = 10;
        word_suffix_size = 0.55;
        opened_tag_assigns = 10;
    }

    void print() const {
        if (!K_is_set && !contextTree_density_is_set && !contextTree_max_order_is_set &&
            !word_suffix_size_is_set && !opened_tag_assigns_is_set) {
            std::cout << "[No Algorithmic Parameter Specified]" << std::endl;
            return;
        }
        std::cout << "[Algorithmic Parameters]" << std::endl;
        std::cout << "Context Tree parameters:" << std::endl;
        if (K_is_set) std::cout << "\tK = " << K << std::endl;
        if (contextTree_density_is_set)
            std::cout << "\tDensity = " << contextTree_density << std::endl;
        if (contextTree_max_order_is_set)
            std::cout << "\tMaximum order = " << contextTree_max_order << std::endl;
        if (word_suffix_size_is_set || opened_tag_assigns_is_set) {
            std::cout << "General tagger parameters:" << std::endl;
            if (word_suffix_size_is_set)
                std::cout << "\tWord suffix size = " << word_suffix_size << " * |word length|"
                          << std::endl;
            if (opened_tag_assigns_is_set)
                std::cout << "\tMinimum assigns for a tag to be opened = " << opened_tag_assigns
                          << std::endl;
        }
        std::cout << "[End Algorithmic Parameters]" << std::endl;
    }
};

extern VerboseOutput vout;
extern AlgorithmicParameters algoParam;

// What the reports print in place of a quotient whose denominator is zero, so that the text is
// the same on every platform and still reads as a number to scripts.
constexpr const char* UNDEFINED_QUOTIENT_TEXT = "nan";

// Console output of the long phases, through vout at the priority in force: a quotient, or the
// undefined text where its denominator is 0; the percentage done of a long loop after a carriage
// return, flushed so that it shows at once.
inline void WriteQuotient(double value, double denominator) {
    if (denominator == 0)
        vout << UNDEFINED_QUOTIENT_TEXT;
    else
        vout << value;
}

inline void WriteProgress(size_t percent) {
    vout << "\r" << percent << "%";
    std::cout.flush();
}

// The line between the listings of the trees' debug dumps.
constexpr const char* DUMP_RULE = "-----------------------------";

#endif
