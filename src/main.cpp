// The command-line driver: reads the options and runs the tagger.
#include <cstring>
#include <iostream>
#include <set>
#include <string>

#include "functions.h"
#include "ostrel.h"

VerboseOutput vout;
AlgorithmicParameters algoParam;

struct args_t {
    bool train_file;
    bool test_file;
    bool test_file_not_tagged;
    std::string train_file_name;
    std::string test_file_name;
    bool save_trained_chain_file;
    std::string save_trained_chain_file_name;
    bool load_trained_chain_file;
    std::string load_trained_chain_file_name;
    bool save_counted_chain_file;
    std::string save_counted_chain_file_name;
    bool load_counted_chain_file;
    std::string load_counted_chain_file_name;
    bool save_splitted_corpus_file;
    std::string save_splitted_corpus_file_name;
    bool select_part_of_train_corpus;
    double part_of_train_corpus = 0;  // meaningful only while its flag is set
    int size = 0;
    bool corpus_file;
    std::string corpus_file_name;
    double divide_corpus_in_train_and_test;
    std::string delimiter;
    std::set<std::string> final_punctuation_symbols;
};

void init(args_t& xargs) {
    xargs.train_file = false;
    xargs.test_file = false;
    xargs.test_file_not_tagged = false;
    xargs.save_trained_chain_file = false;
    xargs.load_trained_chain_file = false;
    xargs.save_counted_chain_file = false;
    xargs.load_counted_chain_file = false;
    xargs.save_splitted_corpus_file = false;
    xargs.select_part_of_train_corpus = false;
    xargs.corpus_file = false;
    xargs.divide_corpus_in_train_and_test = 0.75;
    xargs.delimiter = "/";
    xargs.save_splitted_corpus_file_name = "";
    xargs.load_trained_chain_file_name = "trained.data";
    xargs.final_punctuation_symbols = {".", "?", "!", ";", ":", "..."};

    algoParam.K_is_set = false;
    algoParam.contextTree_density_is_set = false;
    algoParam.contextTree_max_order_is_set = false;
    algoParam.word_suffix_size_is_set = false;
    algoParam.opened_tag_assigns_is_set = false;
    algoParam.contextTree_density = 2;
    algoParam.contextTree_max_order = 10;
    algoParam.word_suffix_size = 0.55;
    algoParam.opened_tag_assigns = 10;

    vout.setLevel(VerboseOutput::NORMAL);
}

void print_try(const char* bin) {
    std::cout << "Try `" << bin << " --help` for more information" << std::endl;
}

void print_help() {
    std::cout
        << "VLMC-based Part-Of-Speech Tagger:\n"
           "\n"
           "-trn FILE\t\tuse FILE as the training corpus (FILE must be tagged);\n"
           "-tag FILE\t\ttag the text in FILE (FILE must be tagged),\n"
           "         \t\t  save resulting tagged text in \"FILE.tagged\"\n"
           "         \t\t  (default: do not tag anything);\n"
           "-utag FILE\t\ttag the text in FILE (FILE must NOT be tagged)\n"
           "         \t\t  save resulting tagged text in \"FILE.tagged\"\n"
           "         \t\t  (default: do not tag anything);\n"
           "-corpus FILE\t\tspecify a corpus FILE to use (FILE must be tagged)\n"
           "            \t\t  the training and testing corpus are obtained from\n"
           "            \t\t  this one, according to '-pcorpus' option;\n"
           "            \t\t  save resulting tagged text in \"FILE.test.tagged\"\n"
           "-pcorpus NUMBER\t\trandomly divide NUMBER*100% of the corpus for training and the "
           "remaining for testing\n"
           "               \t\t  (NUMBER must be in the interval [0,1] (default: 0.75))\n"
           "               \t\t  (only appliable if '-corpus' option is specified);\n"
           "-scorpus [FILE]\t\tsave the training and testing corpus to FILE.training\n"
           "               \t\t  and FILE.testing, respectively;\n"
           "               \t\t  if FILE is not specified, the file specified by the\n"
           "               \t\t  '-corpus' option is used;\n"
           "               \t\t  (only appliable if '-corpus' option is specified);\n"
           "\n"
           "[OPTIONS] can be the following:\n"
           "\n"
           "-s FILE \t\tsave trained model to FILE;\n"
           "-l FILE \t\tload trained model from FILE;\n"
           "        \t\t  these options can be used to avoid the execution of the training "
           "phase;\n"
           "        \t\t  (so, if '-trn' option is specified, it is ignored);\n"
           "-sc FILE\t\tsave accumulated model to FILE;\n"
           "-lc FILE\t\tload accumulated model from FILE;\n"
           "        \t\t  these options can be used when you want to add new information to a\n"
           "        \t\t  previous execution of the tagger, generally when you got a new "
           "corpus;\n"
           "        \t\t  (so, the training phase has to be executed);\n"
           "-ptrn NUMBER\t\trandomly select only a percentage of the training corpus for use\n"
           "            \t\t  (NUMBER must be in the interval [0,1] (default: 1));\n"
           "-delim CHAR \t\tset the CHARacter dividing the pair <word>CHAR<tag> in the corpus "
           "file;\n"
           "-q | -v     \t\tquiet (-q) or verbose (-v) mode;\n"
           "\n"
           "Algorithmic [OPTIONS]:\n"
           "-K NUMBER   \t\tspecify the Context Tree prunning constant;\n"
           "-density NUMBER\t\tspecify the minimum NUMBER of times a sequence must happen\n"
           "            \t\t  in the corpus in order to appear in the context tree;\n"
           "-order NUMBER\t\tspecify the maximum order of the variable length Markov chain;\n"
           "-opentag NUMBER\t\tspecify the minimum NUMBER of distinct occurences of words with "
           "a tag\n"
           "               \t\t  for this tag to be considered an opened tag;\n"
           "-suffix NUMBER\t\tspecify the part of a word to consider as its suffix\n"
           "              \t\t  (NUMBER in [0,1] (default: 11/20));\n"
           "\n"
           "Report bugs to <bugs@ostrel.example.org>."
        << std::endl;
}

void print_usage(const char* bin, bool flag_try) {
    std::cout << "usage: " << bin
              << " (-trn FILE [-tag FILE | -utag FILE]) | (-corpus FILE [-pcorpus NUMBER]) "
                 "[OPTIONS]"
              << std::endl;
    if (flag_try)
        print_try(bin);
    else
        print_help();
}

namespace {

// An option error: one line naming the program and the fault, then the Try line.
void print_option_error(const char* bin, const std::string& message) {
    std::cout << bin << ": " << message << std::endl;
    print_try(bin);
}

// The options that take a value from the next argument (-scorpus takes one only optionally).
bool takes_value(const char* option) {
    static const char* const names[] = {
        "-trn", "-tag", "-utag", "-ptrn", "-corpus",  "-pcorpus", "-delim",   "-s",
        "-l",   "-sc",  "-lc",   "-K",    "-density", "-order",   "-opentag", "-suffix"};
    for (const char* name : names)
        if (std::strcmp(option, name) == 0) return true;
    return false;
}

// Stores the value of a value-taking option; false after writing the error of a value that the
// rest of the run cannot work with.
bool store_value(const char* bin, const char* option, const char* value, args_t& xargs) {
    auto is = [option](const char* name) { return std::strcmp(option, name) == 0; };
    if (is("-trn")) {
        xargs.train_file = true;
        xargs.train_file_name = value;
    } else if (is("-tag") || is("-utag")) {
        xargs.test_file = true;
        xargs.test_file_not_tagged = is("-utag");
        xargs.test_file_name = value;
    } else if (is("-ptrn")) {
        xargs.select_part_of_train_corpus = true;
        xargs.part_of_train_corpus = ParseDouble(value);
    } else if (is("-corpus")) {
        xargs.corpus_file = true;
        xargs.corpus_file_name = value;
    } else if (is("-pcorpus")) {
        xargs.divide_corpus_in_train_and_test = ParseDouble(value);
    } else if (is("-delim")) {
        // Tokens are split at the whole delimiter, which an empty one cannot do.
        if (*value == '\0') {
            print_option_error(bin, "invalid value for -delim: the delimiter must not be empty");
            return false;
        }
        xargs.delimiter = value;
    } else if (is("-s")) {
        xargs.save_trained_chain_file = true;
        xargs.save_trained_chain_file_name = value;
    } else if (is("-l")) {
        xargs.load_trained_chain_file = true;
        xargs.load_trained_chain_file_name = value;
    } else if (is("-sc")) {
        xargs.save_counted_chain_file = true;
        xargs.save_counted_chain_file_name = value;
    } else if (is("-lc")) {
        xargs.load_counted_chain_file = true;
        xargs.load_counted_chain_file_name = value;
    } else if (is("-K")) {
        algoParam.K = ParseDouble(value);
        algoParam.K_is_set = true;
    } else if (is("-density")) {
        algoParam.contextTree_density = ParseInt(value);
        algoParam.contextTree_density_is_set = true;
    } else if (is("-order")) {
        // Pruning divides a node's depth by the maximum order.
        int order = ParseInt(value);
        if (order < 1) {
            print_option_error(bin,
                               "invalid value for -order: the maximum order must be at least 1");
            return false;
        }
        algoParam.contextTree_max_order = order;
        algoParam.contextTree_max_order_is_set = true;
    } else if (is("-opentag")) {
        algoParam.opened_tag_assigns = ParseInt(value);
        algoParam.opened_tag_assigns_is_set = true;
    } else if (is("-suffix")) {
        algoParam.word_suffix_size = ParseDouble(value);
        algoParam.word_suffix_size_is_set = true;
    }
    return true;
}

}  // namespace

// The index of the next argument to read; -1 once a help text or an error has been written and
// the run must end; `i` for an unknown option, `i` - 1 for an unknown one with two dashes.
int parse_option(int argc, char** argv, args_t& xargs, int i) {
    const char* option = argv[i];
    if (option[1] == '-') {
        if (std::strcmp(option + 2, "help") != 0) return i - 1;
        print_usage(argv[0], false);
        return -1;
    }
    if (std::strcmp(option, "-q") == 0 || std::strcmp(option, "-v") == 0) {
        vout.setLevel(option[1] == 'q' ? VerboseOutput::QUIET : VerboseOutput::VERBOSE);
        return i + 1;
    }
    if (std::strcmp(option, "-scorpus") == 0) {
        xargs.save_splitted_corpus_file = true;
        if (i + 1 < argc && argv[i + 1][0] != '-') {
            xargs.save_splitted_corpus_file_name = argv[i + 1];
            return i + 2;
        }
        return i + 1;
    }
    if (!takes_value(option)) return i;
    if (i + 1 >= argc) {
        print_option_error(argv[0], std::string("option requires an argument -- ") + (option + 1));
        return -1;
    }
    if (!store_value(argv[0], option, argv[i + 1], xargs)) return -1;
    return i + 2;
}

bool check_args(int argc, char** argv, args_t& xargs) {
    if (argc <= 1) {
        // A program started with an empty argument list has no name to show.
        print_usage(argc == 1 ? argv[0] : "ostrel", true);
        return false;
    }
    int i = 1;
    while (i < argc) {
        if (argv[i][0] != '-') {
            ++i;
            continue;
        }
        int r = parse_option(argc, argv, xargs, i);
        if (r == -1) return false;
        if (r > i) {
            i = r;
        } else if (r == i) {
            print_option_error(argv[0], std::string("invalid option -- ") + (argv[i] + 1));
            return false;
        } else {
            print_option_error(argv[0], std::string("option not recognized `") + argv[i] + "'");
            return false;
        }
    }
    return true;
}

int main(int argc, char** argv) {
    args_t args;
    init(args);
    if (!check_args(argc, argv, args)) return -1;

    vout.setOutputPriority(VerboseOutput::MEDIUM);
    vout << "[Starting Ostrel]" << std::endl;
    if (vout.level != VerboseOutput::QUIET) algoParam.print();

    return 1;
}
