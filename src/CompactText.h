// Sequences of strings held as ids, and a tagged corpus cut into sentences held so.
#ifndef COMPACTTEXT_H
#define COMPACTTEXT_H

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "StringIds.h"

// A sequence of strings held as the ids of its distinct strings. A corpus or a text to tag
// repeats its words and tags over and over: a string costs 32 bytes and more for each
// occurrence, an id four. It reads like a sequence of strings (size, operator[]), so that the
// writers and the accuracy report take either.
class CompactText {
  public:
    size_t size() const { return m_ids.size(); }
    bool empty() const { return m_ids.empty(); }
    const std::string& operator[](size_t i) const { return m_names.name(m_ids[i]); }
    int id(size_t i) const { return m_ids[i]; }
    // The distinct strings, by id; an id stays once given, also for a string no longer held.
    const StringIds& names() const { return m_names; }
    int intern(std::string_view name) { return m_names.intern(name); }
    void push_back(std::string_view name) { m_ids.push_back(m_names.intern(name)); }
    void pushId(int id) { m_ids.push_back(id); }
    void reserve(size_t size) { m_ids.reserve(size); }
    // Keeps the first `size` elements.
    void truncate(size_t size) { m_ids.resize(size); }
    // Keeps, in order, the elements whose position `keep` holds true for.
    template <class Keep>
    void keepIf(Keep keep) {
        size_t kept = 0;
        for (size_t i = 0; i < m_ids.size(); ++i)
            if (keep(i)) m_ids[kept++] = m_ids[i];
        m_ids.resize(kept);
    }
    // Replaces every element by rename(element); strings that come out equal become one.
    template <class Rename>
    void renameAll(Rename rename) {
        StringIds renamed;
        std::vector<int> new_id(static_cast<size_t>(m_names.size()));
        for (int id = 0; id < m_names.size(); ++id) {
            std::string name = m_names.name(id);
            rename(name);
            new_id[id] = renamed.intern(name);
        }
        for (int& id : m_ids) id = new_id[id];
        m_names = std::move(renamed);
    }
    // Gives back all memory.
    void release() { *this = CompactText(); }

  private:
    StringIds m_names;
    std::vector<int> m_ids;
};

// A tagged corpus cut into sentences: its words and tags side by side, and where each sentence
// ends.
struct TaggedCorpus {
    CompactText words;
    CompactText tags;
    std::vector<size_t> sentence_ends;  // sentence s ends before token sentence_ends[s]

    size_t sentences() const { return sentence_ends.size(); }
    size_t sentenceBegin(size_t s) const { return s == 0 ? 0 : sentence_ends[s - 1]; }
    size_t sentenceEnd(size_t s) const { return sentence_ends[s]; }
    // Keeps, in order, the sentences whose number `keep` holds true for.
    void keepSentences(const std::vector<char>& keep);
    void release() { *this = TaggedCorpus(); }
};

#endif
