// The command-line driver: reads the options and runs the tagger.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "AlgoViterbi.h"
#include "Automaton.h"
#include "CompactText.h"
#include "DescriptorBuffer.h"
#include "FileReadBuffer.h"
#include "ReplacingFile.h"
#include "functions.h"
#include "numbers.h"
#include "ostrel.h"

#if defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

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

    algoParam.setDefaults();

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

// True for a share in [0, 1]; false for one outside it and for a value that is no number.
bool in_unit_range(double share) {
    return share >= 0 && share <= 1;
}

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

// The options that name a file, each with the flag that says it was given.
struct file_option_t {
    const char* name;
    bool args_t::*given;
    std::string args_t::*file;
};

const file_option_t file_options[] = {
    {"-trn", &args_t::train_file, &args_t::train_file_name},
    {"-corpus", &args_t::corpus_file, &args_t::corpus_file_name},
    {"-s", &args_t::save_trained_chain_file, &args_t::save_trained_chain_file_name},
    {"-l", &args_t::load_trained_chain_file, &args_t::load_trained_chain_file_name},
    {"-sc", &args_t::save_counted_chain_file, &args_t::save_counted_chain_file_name},
    {"-lc", &args_t::load_counted_chain_file, &args_t::load_counted_chain_file_name}};

// An algorithm parameter and the flag that says the user gave it.
template <class T>
void set_parameter(T& parameter, bool& given, T value) {
    parameter = value;
    given = true;
}

// Stores the value of a value-taking option; false after writing the error of a value that the
// rest of the run cannot work with.
bool store_value(const char* bin, const char* option, const char* value, args_t& xargs) {
    auto is = [option](const char* name) { return std::strcmp(option, name) == 0; };
    for (const file_option_t& file : file_options) {
        if (!is(file.name)) continue;
        xargs.*file.given = true;
        xargs.*file.file = value;
        return true;
    }
    if (is("-tag") || is("-utag")) {
        xargs.test_file = true;
        xargs.test_file_not_tagged = is("-utag");
        xargs.test_file_name = value;
    } else if (is("-ptrn")) {
        xargs.select_part_of_train_corpus = true;
        xargs.part_of_train_corpus = ParseDouble(value);
    } else if (is("-pcorpus")) {
        xargs.divide_corpus_in_train_and_test = ParseDouble(value);
    } else if (is("-delim")) {
        // Tokens are split at the whole delimiter, which an empty one cannot do.
        if (*value == '\0') {
            print_option_error(bin, "invalid value for -delim: the delimiter must not be empty");
            return false;
        }
        xargs.delimiter = value;
    } else if (is("-K")) {
        set_parameter(algoParam.K, algoParam.K_is_set, ParseDouble(value));
    } else if (is("-density")) {
        set_parameter(algoParam.contextTree_density, algoParam.contextTree_density_is_set,
                      ParseInt(value));
    } else if (is("-order")) {
        // Pruning divides a node's depth by the maximum order.
        int order = ParseInt(value);
        if (order < 1) {
            print_option_error(bin,
                               "invalid value for -order: the maximum order must be at least 1");
            return false;
        }
        set_parameter(algoParam.contextTree_max_order, algoParam.contextTree_max_order_is_set,
                      order);
    } else if (is("-opentag")) {
        set_parameter(algoParam.opened_tag_assigns, algoParam.opened_tag_assigns_is_set,
                      ParseInt(value));
    } else if (is("-suffix")) {
        // A share beyond the word has no ending to look up, and every score would warn of it.
        double share = ParseDouble(value);
        if (!in_unit_range(share)) {
            print_option_error(bin, "invalid value for -suffix: the suffix share must be in [0,1]");
            return false;
        }
        set_parameter(algoParam.word_suffix_size, algoParam.word_suffix_size_is_set, share);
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

namespace {

// A first touch of a fresh page of memory costs more on a virtual machine than the work done on
// it: a run on a large corpus spends a good part of its time in page faults. On Linux the heap is
// therefore grown once, ahead, marked for transparent huge pages and kept, so that it is filled
// two megabytes per fault. Everything stays a hint: where it is refused, nothing changes. Called
// once, before anything large is allocated.
void prepare_heap() {
#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(M_TOP_PAD)
    const size_t ahead = size_t(1) << 30;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest: big tables stay on the marked heap
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(ahead));
    mallopt(M_TOP_PAD, static_cast<int>(ahead));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(sbrk(0));
    void* volatile probe = std::malloc(1 << 20);  // grows the heap by the pad
    const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
    std::free(probe);
    mallopt(M_TOP_PAD, 64 << 20);
    AdviseHugePages(begin, end);
#endif
}

// The run's working data, from reading the sources to the evaluation. Corpora and texts are
// held compactly, each word and tag as the id of its string.
struct run_t {
    TaggedCorpus sentences;         // the training sentences, words and tags
    CompactText words_in;           // the text to tag
    CompactText tags_in;            // its reference tags
    bool write_failed = false;      // a file the user asked for could not be written
    const char* step = "starting";  // what the run is doing, for an out-of-memory report
};

// The largest draw of the generator, the divisor that turns a draw into a share.
const int kMaxDraw = 32767;

double draw() {
    return (std::rand() % (kMaxDraw + 1)) / static_cast<double>(kMaxDraw);
}

// The choices of the run that follow from its options alone.

// A trained model is read, from -l or the default model file, and nothing is trained.
bool loads_trained_model(const args_t& args) {
    return args.load_trained_chain_file ||
           !(args.corpus_file || args.train_file || args.load_counted_chain_file);
}

bool splits_corpus(const args_t& args) {
    return args.corpus_file && in_unit_range(args.divide_corpus_in_train_and_test);
}

std::string split_base_name(const args_t& args) {
    return args.save_splitted_corpus_file_name.empty() ? args.corpus_file_name
                                                       : args.save_splitted_corpus_file_name;
}

std::string tagged_file_name(const args_t& args) {
    return args.test_file ? args.test_file_name + ".tagged"
                          : args.corpus_file_name + ".test.tagged";
}

// Every file that a command line names for writing, whatever the rest of it says, before it is
// read as options: the usage text and an option error must not reach such a file either.
std::vector<std::string> files_named(int argc, char** argv) {
    std::vector<std::string> files{"opened_tags.info", "closed_tags.info", "errors.info"};
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "-s" || option == "-sc") files.push_back(value);
        if (option == "-tag" || option == "-utag") files.push_back(value + ".tagged");
        if (option == "-corpus") files.push_back(value + ".test.tagged");
        if (option == "-corpus" || option == "-scorpus") {
            files.push_back(value + ".training");
            files.push_back(value + ".testing");
        }
    }
    return files;
}

// The files that the run writes when every step goes through.
std::vector<std::string> files_written(const args_t& args) {
    std::vector<std::string> files;
    if (args.save_trained_chain_file) files.push_back(args.save_trained_chain_file_name);
    if (!loads_trained_model(args)) {
        if (args.save_counted_chain_file) files.push_back(args.save_counted_chain_file_name);
        if (args.corpus_file || args.train_file) {
            files.push_back("opened_tags.info");
            files.push_back("closed_tags.info");
        }
    }
    if (splits_corpus(args) && args.save_splitted_corpus_file) {
        files.push_back(split_base_name(args) + ".training");
        files.push_back(split_base_name(args) + ".testing");
    }
    if (args.corpus_file || args.test_file) {
        files.push_back(tagged_file_name(args));
        if (!(args.test_file && args.test_file_not_tagged)) files.push_back("errors.info");
    }
    return files;
}

// Where the model comes from: a trained model file, a corpus to train on, a counted model to
// extend, or the default model file. False when a file the run needs cannot be read.
bool read_model_source(const args_t& args, Automaton& automaton, run_t& run) {
    run.step = "reading the model file";
    if (args.load_trained_chain_file) {
        vout.setOutputPriority(VerboseOutput::MEDIUM);
        vout << "[Loading Trained Markov Model from file]" << std::endl;
        return automaton.readFromFile(args.load_trained_chain_file_name, Automaton::TRAINED_FORM);
    }
    vout.setOutputPriority(VerboseOutput::MEDIUM);
    vout << "[Building Markov Model from text]" << std::endl;
    TaggedCorpus& corpus = run.sentences;
    vout.setOutputPriority(VerboseOutput::MEDIUM);
    run.step = "reading the training corpus";
    if (args.corpus_file) {
        vout << "[Reading corpus from '" << args.corpus_file_name << "']" << std::endl;
        if (!ReadTaggedTextFromFile(args.corpus_file_name, args.delimiter, corpus.words,
                                    corpus.tags))
            return false;
    } else if (args.train_file) {
        vout << "[Reading training corpus from '" << args.train_file_name << "']" << std::endl;
        if (!ReadTaggedTextFromFile(args.train_file_name, args.delimiter, corpus.words,
                                    corpus.tags))
            return false;
    } else if (!args.load_counted_chain_file) {
        run.step = "reading the model file";
        vout << "[Loading Default Trained Markov Model]" << std::endl;
        if (!automaton.readFromFile(args.load_trained_chain_file_name, Automaton::TRAINED_FORM))
            return false;
    }
    vout.setOutputPriority(VerboseOutput::LOW);
    vout << "\tNumber of words: " << static_cast<unsigned>(corpus.words.size()) << std::endl;
    vout << "\tNumber of tags: " << static_cast<unsigned>(corpus.tags.size()) << std::endl;
    CutIntoSentences(corpus, args.final_punctuation_symbols);
    return true;
}

// Keeps each training sentence whose draw falls below `share`, seeding the generator afresh; the
// others become the text to tag when `to_text`, and are dropped otherwise. Reports how many
// words stay for training.
void keep_random_share(double share, run_t& run, bool to_text) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    TaggedCorpus& corpus = run.sentences;
    std::vector<char> keep(corpus.sentences());
    for (size_t s = 0; s < corpus.sentences(); ++s) {
        keep[s] = TakesSentence(share, draw());
        if (keep[s] || !to_text) continue;
        for (size_t i = corpus.sentenceBegin(s); i < corpus.sentenceEnd(s); ++i) {
            run.words_in.push_back(corpus.words[i]);
            run.tags_in.push_back(corpus.tags[i]);
        }
    }
    corpus.keepSentences(keep);
    vout << "\tNumber of words/tags for training: " << static_cast<unsigned>(corpus.tags.size())
         << std::endl;
}

// Sends each sentence, by one random draw, to the training part or to the text to tag.
void split_corpus(const args_t& args, run_t& run) {
    if (!splits_corpus(args)) return;
    double share = args.divide_corpus_in_train_and_test;
    run.step = "splitting the corpus";
    vout.setOutputPriority(VerboseOutput::MEDIUM);
    vout << "[Randomly selecting " << share * 100
         << "% of the corpus for training, and the remaining for testing]" << std::endl;
    keep_random_share(share, run, true);
    if (!args.save_splitted_corpus_file) return;
    const std::string base = split_base_name(args);
    if (!WriteTaggedTextToFile(base + ".training", args.delimiter, run.sentences))
        run.write_failed = true;
    if (!WriteTaggedTextToFile(base + ".testing", args.delimiter, run.words_in, run.tags_in))
        run.write_failed = true;
}

// Keeps a random share of the training sentences.
void select_training_part(const args_t& args, run_t& run) {
    double share = args.part_of_train_corpus;
    if (!args.select_part_of_train_corpus || !in_unit_range(share)) return;
    vout.setOutputPriority(VerboseOutput::MEDIUM);
    vout << "[Randomly selecting " << share * 100 << "% of the training corpus]" << std::endl;
    keep_random_share(share, run, false);
}

// Counts the training sentences (added to a counted model when one is given), saves the counts
// when asked and builds the model. False when there is no sentence to train on and no counted
// model, or when the counted model cannot be read or cannot hold the corpus; nothing is saved
// then.
bool train(const args_t& args, Automaton& automaton, run_t& run) {
    run.step = "training the model";
    select_training_part(args, run);
    // A model of no tag would tag every word with the empty tag, and no reader takes that back.
    if (!args.load_counted_chain_file && run.sentences.sentences() == 0) {
        std::cerr << "Error: no sentence to train on in '"
                  << (args.corpus_file ? args.corpus_file_name : args.train_file_name) << "'"
                  << std::endl;
        return false;
    }
    vout.setOutputPriority(VerboseOutput::MEDIUM);
    vout << "[Building up the automaton]" << std::endl;
    time_t start = std::time(nullptr);
    if (args.load_counted_chain_file) {
        vout.setOutputPriority(VerboseOutput::MEDIUM);
        vout << "[Loading Counted Markov Model from file]" << std::endl;
        run.step = "reading the counted model";
        if (!automaton.readFromFile(args.load_counted_chain_file_name, Automaton::COUNTED_FORM))
            return false;
        run.step = "training the model";
    }
    if ((args.corpus_file || args.train_file) && !automaton.doCounting(run.sentences)) return false;
    // Once counted, the corpus is not needed again: its room goes to building the model.
    run.sentences.release();
    std::string save_counts = args.save_counted_chain_file ? args.save_counted_chain_file_name : "";
    if (!automaton.buildVLMM(save_counts)) run.write_failed = true;
    time_t stop = std::time(nullptr);
    vout.setOutputPriority(VerboseOutput::MEDIUM);
    vout << "[Training phase completed in " << std::difftime(stop, start) << "s]" << std::endl;
    return true;
}

// Reads the file to tag, unless the text to tag is the test part of a split corpus. Returns 1
// to go on, 0 when there is nothing to tag, -1 when the file cannot be read.
int read_text_to_tag(const args_t& args, run_t& run) {
    if (args.corpus_file) return 1;
    run.step = "reading the text to tag";
    if (!args.test_file) {
        vout.setOutputPriority(VerboseOutput::HIGH);
        vout << "[Testing corpus not specified. Not tagging anything.]" << std::endl;
        return 0;
    }
    vout.setOutputPriority(VerboseOutput::MEDIUM);
    if (args.test_file_not_tagged) {
        vout << "[Reading untagged text from '" << args.test_file_name << "']" << std::endl;
        return ReadUntaggedTextFromFile(args.test_file_name, run.words_in) ? 1 : -1;
    }
    vout << "[Reading tagged text from '" << args.test_file_name << "']" << std::endl;
    return ReadTaggedTextFromFile(args.test_file_name, args.delimiter, run.words_in, run.tags_in)
               ? 1
               : -1;
}

CompactText tag_text(const Automaton& automaton, run_t& run) {
    run.step = "tagging the text";
    vout.setOutputPriority(VerboseOutput::LOW);
    vout << "Number of words: " << static_cast<unsigned>(run.words_in.size()) << std::endl;
    AlgoViterbi vitTest(automaton);
    vout.setOutputPriority(VerboseOutput::MEDIUM);
    vout << "[Algorithm of Viterbi: calculating...]" << std::endl;
    time_t start = std::time(nullptr);
    CompactText tags_out = vitTest.tagText(run.words_in);
    time_t stop = std::time(nullptr);
    vout.setOutputPriority(VerboseOutput::MEDIUM);
    vout << "[Algorithm of Viterbi: [OK] in " << std::difftime(stop, start) << " seconds.]"
         << std::endl;
    vout << "Number of words/tags: " << static_cast<unsigned>(run.words_in.size()) << "/"
         << static_cast<unsigned>(tags_out.size()) << std::endl;
    return tags_out;
}

// Compares the assigned tags with the reference tags and prints the report.
void evaluate(const args_t& args, const Automaton& automaton, run_t& run,
              const CompactText& tags_out) {
    run.step = "evaluating the tagging";
    UpdateTags(run.tags_in);
    std::set<std::string> known_words = automaton.getKnownWords();
    std::set<std::string> ambiguous_words = automaton.getAmbiguousWords();
    vout.setOutputPriority(VerboseOutput::LOW);
    vout << "Number of known words: " << static_cast<unsigned>(known_words.size()) << std::endl;
    vout.setOutputPriority(VerboseOutput::HIGH);
    if (args.test_file && args.test_file_not_tagged) return;
    bool errors_written = true;
    double accuracy =
        CalculateAccuracy(run.tags_in, tags_out, run.words_in, known_words, ambiguous_words,
                          args.final_punctuation_symbols, &errors_written);
    if (!errors_written) run.write_failed = true;
    vout << "[Accuracy: ";
    WriteQuotient(accuracy * 100, static_cast<double>(run.tags_in.size()));
    vout << "% correct tagging]" << std::endl;
}

// The run after the options: read or train the model, save it, tag and evaluate. The exit status.
int run_tagger(const args_t& args, run_t& run) {
    vout.setOutputPriority(VerboseOutput::MEDIUM);
    vout << "[Starting Ostrel]" << std::endl;
    if (vout.level != VerboseOutput::QUIET) algoParam.print();
    time_t start_time = std::time(nullptr);
    Automaton automaton;

    if (!read_model_source(args, automaton, run)) return -1;
    split_corpus(args, run);
    if (!loads_trained_model(args) && !train(args, automaton, run)) return -1;
    run.step = "saving the trained model";
    if (args.save_trained_chain_file &&
        !automaton.writeToFile(args.save_trained_chain_file_name, false))
        run.write_failed = true;

    // Written at whatever priority the steps before left in force.
    vout << "[Tagging text]" << std::endl;
    int to_tag = read_text_to_tag(args, run);
    if (to_tag < 0) return -1;
    if (to_tag == 0) return run.write_failed ? -1 : 1;

    CompactText tags_out = tag_text(automaton, run);
    std::string taggedfilename = tagged_file_name(args);
    run.step = "writing the tagged text";
    if (!WriteTaggedTextToFile(taggedfilename, args.delimiter, run.words_in, tags_out))
        run.write_failed = true;
    evaluate(args, automaton, run, tags_out);

    time_t stop_time = std::time(nullptr);
    vout << "Total time of execution: " << std::difftime(stop_time, start_time) << " seconds"
         << std::endl;
    // A file the user asked for that could not be written makes the run a failure.
    return run.write_failed ? -1 : 1;
}

// A file written through standard output must hold that file alone, as a compressor's data
// does: the run's own lines then go to standard error.
int console_for(const std::vector<std::string>& files) {
    for (const std::string& file : files)
        if (LeadsToStandardOutput(file)) return STDERR_FILENO;
    return STDOUT_FILENO;
}

// The options, then the run; the exit status.
int run_program(int argc, char** argv, DescriptorBuffer& console) {
    args_t args;
    init(args);
    // Nothing is printed before an error is found, so the console can still change its place.
    console.attach(console_for(files_named(argc, argv)));
    if (!check_args(argc, argv, args)) return -1;
    console.attach(console_for(files_written(args)));
    run_t run;
    try {
        return run_tagger(args, run);
    } catch (const std::bad_alloc&) {
        // Files are replaced only once written whole, so none is left half-written.
        std::cout.flush();
        std::cerr << "Error: out of memory while " << run.step << std::endl;
        return -1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    prepare_heap();
    // A closed pipe or a file size limit fails the write that meets it instead of ending the run,
    // which then still writes every file it was asked for and says what went wrong.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // The console prints little: a small buffer, as the C library gives standard output.
    DescriptorBuffer console(BUFSIZ);
    std::streambuf* const standard_output = std::cout.rdbuf(&console);
    const int status = run_program(argc, argv, console);
    std::cout.flush();
    std::cout.rdbuf(standard_output);
    // On standard error the console has nowhere to report its own failure; on standard output a
    // lost report or progress line is the run's failure, told once its files are written.
    if (console.error() != 0 && console.descriptor() == STDOUT_FILENO) {
        std::cerr << "Error: could not write standard output: " << std::strerror(console.error())
                  << std::endl;
        return -1;
    }
    return status;
}
