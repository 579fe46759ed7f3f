// The affix tree: its index of pairs, counting and normalising word endings, the queries for
// unknown words, the debug dumps, and its section of the model file.
#include "AffixTree.h"

#include <algorithm>
#include <iostream>
#include <istream>
#include <ostream>
#include <string_view>

#include "SectionLine.h"
#include "escaping.h"
#include "numbers.h"
#include "ostrel.h"

namespace {

// Writes are gathered and handed to the stream in pieces of about this size.
const std::size_t kWriteChunk = 1 << 16;

bool KeyBefore(unsigned char a, unsigned char b) {
    // Keys order as signed bytes: 0x80 to 0xFF come before 0x00 to 0x7F.
    return static_cast<signed char>(a) < static_cast<signed char>(b);
}

// The one place where a key byte and a tag meet the section's text, in both directions. A key
// byte "~" or "^" would break its child entry and is written "%7E" or "%5E"; a tag's "," and ";"
// would break its sprout entry and "@@" its line, so those bytes (every "@" of a run of two or
// more) are written "%2C", "%3B" and "%40". A "%" is written "%25" only where it would
// otherwise start such an escape: a one-byte key never does, a tag may. The readers decode
// exactly these sequences, and a key is the first byte of its decoded piece.
const char KEY_RESERVED[] = "~^";
const char TAG_RESERVED[] = ",;";
const char TAG_RESERVED_IN_RUNS[] = "@";
// A line's fields end with "@@", its child entries with "^", split at "~".
const SectionLine::Syntax SECTION_SYNTAX = {"@@", 5, "^", "~"};

void AppendKey(std::string& out, unsigned char key) {
    const char byte = static_cast<char>(key);
    AppendEscaped(out, std::string_view(&byte, 1), KEY_RESERVED);
}
void AppendTag(std::string& out, const std::string& tag) {
    AppendEscaped(out, tag, TAG_RESERVED, TAG_RESERVED_IN_RUNS);
}
unsigned char ReadKey(std::string_view text) {
    const std::string key = Unescaped(text, KEY_RESERVED);
    return key.empty() ? 0 : static_cast<unsigned char>(key[0]);
}
void ReadTag(std::string_view text, std::string& tag) {
    tag = Unescaped(text, TAG_RESERVED, TAG_RESERVED_IN_RUNS);
}

}  // namespace

// ---- the hash from pairs to indices

std::uint64_t AffixTree::PairIndex::keyOf(int owner, int item) {
    // The owner is shifted by one so that no pair has the key of an empty slot.
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(owner) + 1) << 32) |
           static_cast<std::uint32_t>(item);
}

std::size_t AffixTree::PairIndex::slotOf(std::uint64_t key) const {
    const std::size_t mask = _slots.size() - 1;
    const std::uint64_t h = key * 0x9E3779B97F4A7C15ull;
    std::size_t i = (h ^ (h >> 31)) & mask;
    while (_slots[i].key != key && _slots[i].key != 0) i = (i + 1) & mask;
    return i;
}

int AffixTree::PairIndex::find(int owner, int item) const {
    if (_slots.empty()) return -1;
    const slot& found = _slots[slotOf(keyOf(owner, item))];
    return found.key == 0 ? -1 : found.value;
}

int AffixTree::PairIndex::findOrInsert(int owner, int item, int fresh) {
    if ((_used + 1) * 2 > _slots.size()) grow();
    const std::uint64_t key = keyOf(owner, item);
    slot& found = _slots[slotOf(key)];
    if (found.key == 0) {
        found = slot{key, fresh};
        ++_used;
    }
    return found.value;
}

void AffixTree::PairIndex::grow() {
    std::vector<slot> old;
    old.swap(_slots);
    _slots.assign(old.empty() ? 16 : old.size() * 2, slot{0, 0});
    for (const slot& s : old)
        if (s.key != 0) _slots[slotOf(s.key)] = s;
}

void AffixTree::PairIndex::clear() {
    _slots.clear();
    _used = 0;
}

// ---- construction and copying

AffixTree::AffixTree() : _minimum_times_to_be_in_tree(1) {
    init();
}

AffixTree::AffixTree(int min_times) : _minimum_times_to_be_in_tree(min_times) {
    init();
}

AffixTree::~AffixTree() = default;

// Nodes refer to each other by index, so a member-wise copy is a deep copy whose links all stay
// inside the copy.
AffixTree::AffixTree(const AffixTree& other) = default;
AffixTree& AffixTree::operator=(const AffixTree& other) = default;
// The decoder takes the driver's model over by moving it.
AffixTree::AffixTree(AffixTree&& other) noexcept = default;
AffixTree& AffixTree::operator=(AffixTree&& other) noexcept = default;

void AffixTree::init() {
    _nodes.clear();
    _sprouts.clear();
    _tags.clear();
    _child_index.clear();
    _sprout_index.clear();
    node root = newNode();
    root.depth = 0;
    _nodes.push_back(root);
}

AffixTree::sprout AffixTree::newSprout() {
    return sprout{0.0};
}

AffixTree::node AffixTree::newNode() {
    return node{0.0, -1, false, 0, -1, -1, -1, 0, -1};
}

int AffixTree::findChild(int father, unsigned char key) const {
    return _child_index.find(father, key);
}

int AffixTree::findOrInsertChild(int father, unsigned char key) {
    const int fresh = static_cast<int>(_nodes.size());
    const int child = _child_index.findOrInsert(father, key, fresh);
    if (child != fresh) return child;
    node made = newNode();
    made.key = key;
    made.father = father;
    _nodes.push_back(made);
    int* link = &_nodes[father].first_child;
    while (*link != -1 && KeyBefore(_nodes[*link].key, key)) link = &_nodes[*link].next_sibling;
    _nodes[fresh].next_sibling = *link;
    *link = fresh;
    ++_nodes[father].child_count;
    return fresh;
}

const AffixTree::sprout* AffixTree::findSprout(int node_index, int tag) const {
    const int found = _sprout_index.find(node_index, tag);
    return found < 0 ? nullptr : &_sprouts[found].value;
}

AffixTree::sprout& AffixTree::findOrInsertSprout(int node_index, int tag) {
    const int fresh = static_cast<int>(_sprouts.size());
    const int found = _sprout_index.findOrInsert(node_index, tag, fresh);
    if (found == fresh) {
        _sprouts.push_back(sprout_entry{newSprout(), tag, _nodes[node_index].first_sprout});
        _nodes[node_index].first_sprout = fresh;
    }
    return _sprouts[found].value;
}

// ---- counting and normalising

void AffixTree::addBranch(const std::string& nodes, const std::string& sprout_name) {
    const int tag = _tags.intern(sprout_name);
    if (nodes.empty()) {
        findOrInsertSprout(_root, tag).probability += 1;
        _nodes[_root].probability += 1;
        return;
    }
    int current = _root;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        current = findOrInsertChild(current, static_cast<unsigned char>(nodes[i]));
        node& reached = _nodes[current];
        reached.probability += 1;
        reached.depth = static_cast<int>(i + 1);
        findOrInsertSprout(current, tag).probability += 1;
    }
}

void AffixTree::normalizeProbabilities() {
    // Fathers precede their children, so one pass in index order sees every father's fate
    // before its children's. First-level nodes are never tested against the minimum.
    const double minimum = _minimum_times_to_be_in_tree;
    std::vector<bool> kept(_nodes.size(), true);
    bool erased = false;
    for (std::size_t i = 0; i < _nodes.size(); ++i) {
        const node& n = _nodes[i];
        if (i != _root) {
            const bool below = n.father != _root && minimum > n.probability;
            kept[i] = kept[n.father] && !below;
            if (!kept[i]) {
                erased = true;
                continue;
            }
        }
        for (int s = n.first_sprout; s != -1; s = _sprouts[s].next)
            _sprouts[s].value.probability /= n.probability;
    }
    if (erased) removeErased(kept);
}

void AffixTree::removeErased(const std::vector<bool>& kept) {
    std::vector<int> moved(_nodes.size(), -1);
    std::vector<node> nodes;
    std::vector<sprout_entry> sprouts;
    for (std::size_t i = 0; i < _nodes.size(); ++i) {
        if (!kept[i]) continue;
        moved[i] = static_cast<int>(nodes.size());
        node n = _nodes[i];
        n.father = n.father < 0 ? -1 : moved[n.father];
        n.first_child = -1;
        n.next_sibling = -1;
        n.child_count = 0;
        n.first_sprout = -1;
        for (int s = _nodes[i].first_sprout; s != -1; s = _sprouts[s].next) {
            sprouts.push_back(sprout_entry{_sprouts[s].value, _sprouts[s].tag, n.first_sprout});
            n.first_sprout = static_cast<int>(sprouts.size()) - 1;
        }
        nodes.push_back(n);
    }
    // Relink the surviving children, walking the old lists so that key order carries over.
    for (std::size_t i = 0; i < _nodes.size(); ++i) {
        if (!kept[i]) continue;
        int* link = &nodes[moved[i]].first_child;
        for (int c = _nodes[i].first_child; c != -1; c = _nodes[c].next_sibling) {
            if (!kept[c]) continue;
            *link = moved[c];
            link = &nodes[moved[c]].next_sibling;
            ++nodes[moved[i]].child_count;
        }
    }
    _nodes.swap(nodes);
    _sprouts.swap(sprouts);
    rebuildIndexes();
}

void AffixTree::rebuildIndexes() {
    _child_index.clear();
    _sprout_index.clear();
    for (std::size_t i = 0; i < _nodes.size(); ++i) {
        const int index = static_cast<int>(i);
        if (i != _root) _child_index.findOrInsert(_nodes[i].father, _nodes[i].key, index);
        for (int s = _nodes[i].first_sprout; s != -1; s = _sprouts[s].next)
            _sprout_index.findOrInsert(index, _sprouts[s].tag, s);
    }
}

// ---- queries

int AffixTree::descend(const std::string& branch) const {
    if (branch.empty()) return -1;
    int current = findChild(_root, static_cast<unsigned char>(branch[0]));
    if (current < 0) return -1;
    for (std::size_t i = 1; i < branch.size(); ++i) {
        const int child = findChild(current, static_cast<unsigned char>(branch[i]));
        if (child < 0) break;
        current = child;
    }
    return current;
}

double AffixTree::getSproutProbability(const std::string& sprout_name,
                                       const std::string& branch) const {
    const int tag = _tags.find(sprout_name);
    if (tag < 0) return 0;
    if (branch.empty()) {
        const sprout* found = findSprout(_root, tag);
        return found ? found->probability : 0;
    }
    // Back off from the deepest matched node towards the first level; the root answers only
    // for the empty path.
    for (int n = descend(branch); n > _root; n = _nodes[n].father) {
        const sprout* found = findSprout(n, tag);
        if (found) return found->probability;
    }
    return 0;
}

std::set<std::string> AffixTree::getSproutsOfBranch(const std::string& branch) const {
    std::set<std::string> names;
    const int deepest = descend(branch);
    if (deepest < 0) return names;
    for (int s = _nodes[deepest].first_sprout; s != -1; s = _sprouts[s].next)
        names.insert(_tags.name(_sprouts[s].tag));
    return names;
}

void AffixTree::sproutsByName(int node_index, const std::vector<int>& rank,
                              std::vector<int>& ordered) const {
    ordered.clear();
    for (int s = _nodes[node_index].first_sprout; s != -1; s = _sprouts[s].next)
        ordered.push_back(s);
    std::sort(ordered.begin(), ordered.end(),
              [&](int a, int b) { return rank[_sprouts[a].tag] < rank[_sprouts[b].tag]; });
}

std::deque<std::string> AffixTree::getSproutsOfRoot() const {
    std::vector<int> ordered;
    sproutsByName(_root, _tags.ranks(), ordered);
    std::deque<std::string> names;
    for (int s : ordered) names.push_back(_tags.name(_sprouts[s].tag));
    return names;
}

// ---- debug dumps

void AffixTree::print() const {
    std::vector<int> queue;
    for (int first = _nodes[_root].first_child; first != -1; first = _nodes[first].next_sibling) {
        const node& f = _nodes[first];
        std::cout << DUMP_RULE << '\n'
                  << f.depth << ':' << static_cast<char>(f.key) << " |Branches| = " << f.child_count
                  << " P = " << f.probability << " father's depth: " << _nodes[f.father].depth
                  << '\n';
        queue.clear();
        for (int c = f.first_child; c != -1; c = _nodes[c].next_sibling) queue.push_back(c);
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const node& n = _nodes[queue[head]];
            std::cout << n.depth << ':' << static_cast<char>(n.key) << '[' << n.child_count << "]("
                      << n.probability << ')' << " - father's depth: " << _nodes[n.father].depth
                      << '\n';
            for (int c = n.first_child; c != -1; c = _nodes[c].next_sibling) queue.push_back(c);
        }
    }
    std::cout << DUMP_RULE << std::endl;
}

void AffixTree::printStatistics() const {
    // Depth first, first-level nodes in key order and children below them greatest key first:
    // a stack that receives each child list in key order pops it in reverse.
    long long depth_sum = 0;
    long long leaves = 0;
    int greatest = 0;
    int greatest_leaf = -1;
    std::vector<int> stack;
    for (int first = _nodes[_root].first_child; first != -1; first = _nodes[first].next_sibling) {
        stack.push_back(first);
        while (!stack.empty()) {
            const int n = stack.back();
            stack.pop_back();
            if (_nodes[n].first_child == -1) {
                depth_sum += _nodes[n].depth;
                ++leaves;
                if (_nodes[n].depth > greatest) {
                    greatest = _nodes[n].depth;
                    greatest_leaf = n;
                }
            }
            for (int c = _nodes[n].first_child; c != -1; c = _nodes[c].next_sibling)
                stack.push_back(c);
        }
    }
    std::string path;
    for (int n = greatest_leaf; n > _root; n = _nodes[n].father)
        path.push_back(static_cast<char>(_nodes[n].key));
    std::reverse(path.begin(), path.end());

    vout.setOutputPriority(VerboseOutput::MEDIUM);
    vout << "[Tree Statistics: ]" << std::endl;
    vout << "\tAverage branch size: ";
    WriteQuotient(static_cast<double>(depth_sum) / static_cast<double>(leaves),
                  static_cast<double>(leaves));
    vout << std::endl;
    vout << "\tGreatest branch size: " << greatest << ", of branch: " << path << std::endl;
}

// ---- the model file section

bool AffixTree::writeToFile(std::ostream& outfile) const {
    if (!outfile.good()) return false;
    const int precision = static_cast<int>(outfile.precision());
    const std::vector<int> rank = _tags.ranks();
    std::vector<int> queue;  // nodes waiting for their lines, breadth first
    std::vector<int> ordered;
    std::string out = "AFFIX_TREE=\n";
    out.reserve(kWriteChunk * 2);

    // One line: the id, the count, the children (each queued for its own line) and the sprouts.
    auto append_line = [&](int index, int level_position) {
        const node& n = _nodes[index];
        AppendInt(out, n.depth);
        if (index != _root) {
            out += '.';
            AppendInt(out, level_position);
        }
        out += "@@";
        AppendDouble(out, n.probability, precision);
        out += "@@";
        AppendInt(out, n.child_count);
        out += "@@";
        int position = 0;
        for (int c = n.first_child; c != -1; c = _nodes[c].next_sibling) {
            AppendKey(out, _nodes[c].key);
            out += '~';
            AppendInt(out, _nodes[c].depth);
            out += '.';
            AppendInt(out, ++position);
            out += '^';
            queue.push_back(c);
        }
        out += "@@";
        sproutsByName(index, rank, ordered);
        for (int s : ordered) {
            AppendTag(out, _tags.name(_sprouts[s].tag));
            out += ',';
            AppendDouble(out, _sprouts[s].value.probability, precision);
            out += ';';
        }
        out += "@@\n";
        if (out.size() >= kWriteChunk) {
            outfile.write(out.data(), static_cast<std::streamsize>(out.size()));
            out.clear();
        }
    };

    append_line(_root, 0);
    int current_depth = 0;
    int level_position = 1;
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const int index = queue[head];
        if (_nodes[index].depth > current_depth) {
            current_depth = _nodes[index].depth;
            level_position = 1;
        }
        append_line(index, level_position++);
    }
    outfile.write(out.data(), static_cast<std::streamsize>(out.size()));
    // Whole buffers rather than a flush per line: the bytes are the same, the system calls few.
    outfile.flush();
    return true;
}

// The lines of one section are paired with the placeholders that their fathers' lines made,
// level by level, in the order in which the writer wrote them.
struct AffixTree::section_reader {
    AffixTree& tree;
    long long line_number = 0;

    SectionLine line;

    std::vector<int> fathers;  // the nodes whose children the current level fills
    std::vector<int> filled;   // the nodes that the current level has filled
    std::size_t father_position = 0;
    int waiting_child = -1;  // the cursor's father's next child without its line
    bool has_level = false;
    int level_depth = 0;
    bool has_root = false;

    std::string tag;

    explicit section_reader(AffixTree& target) : tree(target) {}

    bool fail(int number) {
        std::cerr << "ERROR[" << number << "]: affix tree file on line " << line_number
                  << ": invalid line format" << std::endl;
        return false;
    }

    int parse(std::string_view text) { return line.parse(text, SECTION_SYNTAX); }

    void fill(int index) {
        node& n = tree._nodes[index];
        n.depth = line.depth;
        n.probability = line.count;
        n.is_final_leaf = false;
        for (std::string_view key : line.children) tree.findOrInsertChild(index, ReadKey(key));
        for (const auto& entry : line.sprouts) {
            ReadTag(entry.first, tag);
            tree.findOrInsertSprout(index, tree._tags.intern(tag)).probability = entry.second;
        }
    }

    // Whether a child that the lines so far announced still lacks its line in this level.
    bool childWaiting() const {
        if (father_position >= fathers.size()) return false;
        if (waiting_child != -1) return true;
        for (std::size_t f = father_position + 1; f < fathers.size(); ++f)
            if (tree._nodes[fathers[f]].first_child != -1) return true;
        return false;
    }

    void moveTo(std::size_t position) {
        father_position = position;
        waiting_child = position < fathers.size() ? tree._nodes[fathers[position]].first_child : -1;
    }

    bool readRoot() {
        if (line_number != 1) return fail(7);
        tree.init();
        has_root = true;
        fill(_root);
        fathers.assign(1, _root);
        filled.clear();
        moveTo(0);
        has_level = true;
        level_depth = 1;
        return true;
    }

    bool readNode() {
        if (!has_level || line.depth != level_depth) {
            if (childWaiting()) return fail(7);
            fathers.swap(filled);
            filled.clear();
            moveTo(0);
            has_level = true;
            level_depth = line.depth;
        }
        while (father_position < fathers.size() && waiting_child == -1) moveTo(father_position + 1);
        if (father_position >= fathers.size()) return fail(7);
        const int placeholder = waiting_child;
        fill(placeholder);
        filled.push_back(placeholder);
        waiting_child = tree._nodes[placeholder].next_sibling;
        return true;
    }

    bool finish() {
        if (childWaiting()) return fail(7);
        for (int n : filled)
            if (tree._nodes[n].first_child != -1) return fail(7);
        return true;
    }
};

bool AffixTree::readFromFile(std::istream& infile, bool* root_read) {
    vout.setOutputPriority(VerboseOutput::MEDIUM);
    if (root_read) *root_read = false;
    if (!infile.good()) return false;
    section_reader reader(*this);
    const bool read = ReadSectionLines(infile, "TREE=", reader);
    if (root_read) *root_read = reader.has_root;
    return read;
}

std::vector<std::string> AffixTree::namedTags() const {
    std::vector<char> named(static_cast<size_t>(_tags.size()), 0);
    for (const sprout_entry& s : _sprouts) named[s.tag] = 1;
    return _tags.namesMarked(named);
}

double AffixTree::largestSproutValue() const {
    double largest = 0;
    for (const sprout_entry& s : _sprouts) largest = std::max(largest, s.value.probability);
    return largest;
}

bool AffixTree::sproutsWithinCounts() const {
    for (const node& n : _nodes)
        for (int s = n.first_sprout; s != -1; s = _sprouts[s].next)
            if (_sprouts[s].value.probability > n.probability) return false;
    return true;
}
