// Dense ids for the strings of a model, a tree or a text.
#ifndef STRINGIDS_H
#define STRINGIDS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Dense ids for strings, in the order first seen, behind a flat open-addressing table: the
// model, both trees and the decoder look up every word and tag of a corpus or a text, and a flat
// table stays in cache where a node map does not. They key their hot tables by these ids and
// translate to names only where an order or a file needs them.
class StringIds {
  public:
    int find(std::string_view name) const;  // -1 when the string has no id
    int intern(std::string_view name);
    const std::string& name(int id) const { return m_names[id]; }
    int size() const { return static_cast<int>(m_names.size()); }
    void reserve(size_t size) { m_names.reserve(size); }
    void clear();
    // Every id, ordered by its string byte by byte (bytes as unsigned values).
    std::vector<int> idsByName() const;
    // rank[id] is the position of the id in idsByName().
    std::vector<int> ranks() const;
    // The strings of the ids that `marked` marks (marked[id] != 0), in the order of their ids.
    std::vector<std::string> namesMarked(const std::vector<char>& marked) const;

  private:
    void place(int id);
    std::vector<std::string> m_names;
    std::vector<size_t> m_hashes;  // by id
    std::vector<int> m_slots;      // id + 1, or 0 for an empty slot
};

#endif
