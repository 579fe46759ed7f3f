// The flat open-addressing table behind the ids of strings.
#include "StringIds.h"

#include <algorithm>
#include <functional>

// Probing starts at the hash masked to the table size and steps one slot at a time until it
// reaches an empty slot, which means the name has no id. The loop always ends because intern keeps
// the table at most half full. The stored hash is compared before the string, so most slots are
// passed over without a string comparison.
int StringIds::find(std::string_view name) const {
    if (m_slots.empty()) return -1;
    const size_t hash = std::hash<std::string_view>()(name);
    const size_t mask = m_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const int id = m_slots[i] - 1;
        if (id < 0) return -1;
        if (m_hashes[id] == hash && m_names[id] == name) return id;
    }
}

// A name that already has an id gets that same id back, so each distinct name is stored only once.
int StringIds::intern(std::string_view name) {
    const int found = find(name);
    if (found >= 0) return found;
    const int id = static_cast<int>(m_names.size());
    m_names.emplace_back(name);
    m_hashes.push_back(std::hash<std::string_view>()(name));
    // At most half full, so that probes stay short.
    if (m_slots.size() < 2 * m_hashes.size()) {
        // The size is a power of two, so `size - 1` works as a mask. For example, the 33rd name
        // finds 64 slots, fewer than 66, so the table is rebuilt: 64 grows to 128 and then to 256,
        // the first size of at least 132.
        size_t size = 64;
        while (size < 4 * m_hashes.size()) size *= 2;
        m_slots.assign(size, 0);
        // Every earlier id has to be placed again, because a slot's position depends on the mask.
        for (int i = 0; i < id; ++i) place(i);
    }
    place(id);
    return id;
}

void StringIds::place(int id) {
    const size_t mask = m_slots.size() - 1;
    size_t i = m_hashes[id] & mask;
    while (m_slots[i] != 0) i = (i + 1) & mask;
    // Ids are stored shifted by one, so that 0 can stand for an empty slot.
    m_slots[i] = id + 1;
}

// With the slots emptied, find returns -1 at once, before it works out any mask.
void StringIds::clear() {
    m_names.clear();
    m_hashes.clear();
    m_slots.clear();
}

std::vector<int> StringIds::idsByName() const {
    std::vector<int> ids(m_names.size());
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int>(i);
    // std::string compares with char_traits<char>, which orders bytes as unsigned values.
    std::sort(ids.begin(), ids.end(), [this](int a, int b) { return m_names[a] < m_names[b]; });
    return ids;
}

std::vector<std::string> StringIds::namesMarked(const std::vector<char>& marked) const {
    std::vector<std::string> names;
    // Only ids covered by both `marked` and the names are read.
    for (size_t id = 0; id < marked.size() && id < m_names.size(); ++id)
        if (marked[id]) names.push_back(m_names[id]);
    return names;
}

std::vector<int> StringIds::ranks() const {
    const std::vector<int> order = idsByName();
    std::vector<int> rank(order.size());
    // This inverts the order. For example, names {"b","a"} give order [1,0], so rank[1]=0 and
    // rank[0]=1.
    for (size_t i = 0; i < order.size(); ++i) rank[order[i]] = static_cast<int>(i);
    return rank;
}
