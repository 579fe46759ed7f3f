// The context tree: counting tag histories (folded into the nodes in bulk), normalising,
// queries, statistics and dumps, pruning, and its section of the model file.
#include "ContextTree.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string_view>

#include "SectionLine.h"
#include "escaping.h"
#include "numbers.h"
#include "ostrel.h"

namespace {

// Marks of the pending history lengths: a stream entry that only carries history, and a length
// too great for one byte, kept in a side table.
const uint8_t HISTORY_ONLY = 255;
const uint8_t LONG_HISTORY = 254;

// The position of the sprout of rank `rank` among the `count` sprouts from `first` on, whose
// ranks `ranks` holds side by side in order; -1 when there is none. Branch-free halving: the
// loads of each step do not wait on a comparison.
int FindRank(const int* ranks, int first, int count, int rank) {
    int lo = first;
    while (count > 1) {
        int half = count / 2;
        lo = ranks[lo + half - 1] < rank ? lo + half : lo;
        count -= half;
    }
    return count == 1 && ranks[lo] == rank ? lo : -1;
}

}  // namespace

ContextTree::ContextTree() : ContextTree(0) {}

ContextTree::ContextTree(int min_times)
    : input_size(0),
      average_sentence_size(0),
      _minimum_times_to_be_in_tree(min_times),
      _ranks_stale(false),
      _number_of_tags(0) {
    init();
}

ContextTree::~ContextTree() = default;
ContextTree::ContextTree(const ContextTree& other) = default;
ContextTree& ContextTree::operator=(const ContextTree& other) = default;
// The decoder takes the driver's model over by moving it.
ContextTree::ContextTree(ContextTree&& other) noexcept = default;
ContextTree& ContextTree::operator=(ContextTree&& other) noexcept = default;

void ContextTree::init() {
    node root = newNode();
    root.depth = 0;
    _nodes.assign(1, root);
    _sprout_ranks_stale = true;
    _sprout_tags.clear();
    _sprouts.clear();
    _pending_tags.clear();
    _pending_history.clear();
    _pending_long.clear();
    _normalise_pending = false;
    _first_level_key.assign(_tags.size(), 0);
    _number_of_tags = 0;
    refreshFirstLevel();
}

ContextTree::sprout ContextTree::newSprout() {
    return sprout{0.0};
}

ContextTree::node ContextTree::newNode() {
    return node{0.0, -1, -1, -1, 0, 0, 0, 0, false};
}

void ContextTree::setMinimumTimesForBranchesToBeInTree(int min_times) {
    _minimum_times_to_be_in_tree = min_times;
}

int ContextTree::tagId(const std::string& tag) const {
    return _tags.find(tag);
}

int ContextTree::internTag(const std::string& tag) {
    int before = _tags.size();
    int id = _tags.intern(tag);
    if (_tags.size() != before) {
        _first_level_key.push_back(0);
        _ranks_stale = true;
    }
    return id;
}

// ---------------------------------------------------------------------------------------------
// Counting

void ContextTree::addBranch(std::deque<std::string> nodes) {
    std::vector<int> event;
    event.reserve(nodes.size());
    for (const std::string& tag : nodes) event.push_back(internTag(tag));
    addBranch(event.data(), event.size());
}

void ContextTree::addBranch(const int* event, size_t length) {
    if (length == 0) return;
    const size_t history = length - 1;
    if (_pending_tags.size() + length > UINT32_MAX) fold(false);
    if (_pending_tags.empty()) {
        // Room for a large corpus at once: unused room costs no memory, and growing would
        // copy the stream.
        _pending_tags.reserve(1 << 21);
        _pending_history.reserve(1 << 21);
    }
    // The events of a sentence overlap: when the stream already ends with this history, oldest
    // tag first, only the counted tag is added.
    bool shared = _pending_tags.size() >= history;
    for (size_t i = 0; shared && i < history; ++i)
        shared = _pending_tags[_pending_tags.size() - 1 - i] == event[1 + i];
    if (!shared) {
        for (size_t i = history; i > 0; --i) _pending_tags.push_back(event[i]);
        _pending_history.insert(_pending_history.end(), history, HISTORY_ONLY);
    }
    if (history >= LONG_HISTORY)
        _pending_long.emplace_back(static_cast<uint32_t>(_pending_tags.size()),
                                   static_cast<uint32_t>(history));
    _pending_tags.push_back(event[0]);
    _pending_history.push_back(history < LONG_HISTORY ? static_cast<uint8_t>(history)
                                                      : LONG_HISTORY);
    if (length > 1 && !_first_level_key[event[1]]) {
        _first_level_key[event[1]] = 1;
        ++_number_of_tags;
    }
}

uint32_t ContextTree::pendingHistory(uint32_t at) const {
    if (_pending_history[at] != LONG_HISTORY) return _pending_history[at];
    auto it = std::lower_bound(
        _pending_long.begin(), _pending_long.end(), at,
        [](const std::pair<uint32_t, uint32_t>& entry, uint32_t key) { return entry.first < key; });
    return it->second;
}

void ContextTree::settle() const {
    if (_ranks_stale) refreshRanks();
    if (_normalise_pending)
        normalizeNow();
    else if (!_pending_tags.empty())
        fold(false);
}

void ContextTree::refreshRanks() const {
    // Relative order of known names never changes when a name is added, so lists sorted under
    // the old ranks stay sorted under the new ones.
    _rank = _tags.ranks();
    _ranks_stale = false;
    _sprout_ranks_stale = true;
}

void ContextTree::refreshSproutRanks() const {
    _sprout_ranks.resize(_sprout_tags.size());
    for (size_t s = 0; s < _sprout_tags.size(); ++s) _sprout_ranks[s] = _rank[_sprout_tags[s]];
    _sprout_ranks_stale = false;
}

void ContextTree::refreshFirstLevel() const {
    _root_child.assign(_tags.size(), -1);
    const node& root = _nodes[0];
    for (int c = root.first_child; c < root.first_child + root.child_count; ++c)
        _root_child[_nodes[c].key] = c;
}

// Builds the tree anew, level by level, from the nodes and the pending events: the events that
// pass through a node are partitioned in place by the tag one step further back (a counting
// sort per node), so every node is made once with its final count and its children's events
// are ranges of its own. With erase_rare, a node below the first level whose total falls
// under the minimum is never made, nor anything below it. The loops over events and nodes reach
// the lists through plain pointers: a push onto one list would otherwise make them load every
// list anew at each step.
struct ContextTree::fold_pass {
    // An event passing through a node: the stream position and value of its counted tag, and
    // its history tag at the current level's index (-1 past the history).
    struct Passing {
        uint32_t at;
        int key;
        int tag;
    };
    // Until it is built, a new node keeps its old node (or -1) and the range of its events in
    // the fields that building fills: first_child, first_sprout and sprout_count.
    struct Group {
        int old;
        uint32_t begin, end;
    };

    const ContextTree& tree;
    const bool erase_rare;
    const int* stream;
    std::vector<Passing> events;
    size_t history_total = 0;  // the nodes that the events pass through below the root
    // The new lists.
    std::vector<node> nodes;
    std::vector<int> sprout_tags;
    std::vector<sprout> sprouts;
    // By tag: the events of the node being built that count it and that pass to its child of
    // that key, and the ranges of the kept children's events.
    std::vector<uint32_t> tag_count, key_count, key_next, key_limit;
    std::vector<char> key_kept;
    std::vector<int> touched, keys;  // the tags and keys that the node's events name

    fold_pass(const ContextTree& folded, bool erase)
        : tree(folded), erase_rare(erase), stream(folded._pending_tags.data()) {
        const size_t tag_total = static_cast<size_t>(tree._tags.size());
        const std::vector<int>& pending = tree._pending_tags;
        const std::vector<uint8_t>& history = tree._pending_history;
        events.reserve(pending.size());
        for (uint32_t at = 0; at < pending.size(); ++at) {
            if (history[at] == HISTORY_ONLY) continue;
            events.push_back(Passing{at, history[at] != 0 ? stream[at - 1] : -1, stream[at]});
            history_total += tree.pendingHistory(at);
        }
        const size_t event_total = events.size();
        tag_count.assign(tag_total, 0);
        key_count.assign(tag_total, 0);
        key_next.assign(tag_total, 0);
        key_limit.assign(tag_total, 0);
        key_kept.assign(tag_total, 0);
        node root = tree._nodes[0];
        waiting(root, 0, 0, static_cast<uint32_t>(event_total));
        nodes.push_back(root);
    }

    static void waiting(node& n, int old, uint32_t begin, uint32_t end) {
        n.first_child = old;
        n.first_sprout = static_cast<int>(begin);
        n.sprout_count = static_cast<int>(end);
    }

    // Every node in the order of the list, each level behind the one before: the list holds one
    // waiting node, at depth `level`, and is built from it.
    void run(int level) {
        size_t level_end = 1;
        for (size_t g = 0; g < nodes.size(); ++g) {
            if (g == level_end) {
                ++level;
                level_end = nodes.size();
            }
            build(g, level);
        }
    }

    // One waiting node: its count, its sprouts and its children, which wait in turn with their
    // events ready for the next level.
    void build(size_t g, int level) {
        const Group group = {nodes[g].first_child, static_cast<uint32_t>(nodes[g].first_sprout),
                             static_cast<uint32_t>(nodes[g].sprout_count)};
        const node* old = group.old >= 0 ? &tree._nodes[group.old] : nullptr;
        countEvents(group, level);
        buildSprouts(g, old);
        const uint32_t kept_end = buildChildren(g, old, group, level);
        if (keys.empty()) return;
        for (int key : keys) key_count[key] = 0;
        partition(group, kept_end);
        stepBack(group, kept_end, level);
    }

    // The tags and keys of the group's events. The root counts only the events without
    // history, other nodes every event that passes through them.
    void countEvents(const Group& group, int level) {
        const Passing* event_list = events.data();
        uint32_t* tags = tag_count.data();
        uint32_t* children = key_count.data();
        touched.clear();
        keys.clear();
        size_t through = 0;
        for (uint32_t e = group.begin; e < group.end; ++e) {
            const Passing& event = event_list[e];
            if (event.key >= 0) {
                if (children[event.key]++ == 0) keys.push_back(event.key);
                if (level == 0) continue;
            }
            ++through;
            if (tags[event.tag]++ == 0) touched.push_back(event.tag);
        }
        if (level == 0) AddCount(nodes[0].probability, static_cast<double>(through));
    }

    // The sprouts, in key order: the old ones merged with the tags of the events.
    void buildSprouts(size_t g, const node* old) {
        const int* rank = tree._rank.data();
        const int* old_tags = tree._sprout_tags.data();
        std::sort(touched.begin(), touched.end(),
                  [rank](int a, int b) { return rank[a] < rank[b]; });
        nodes[g].first_sprout = static_cast<int>(sprout_tags.size());
        int os = old ? old->first_sprout : 0, os_end = old ? os + old->sprout_count : 0;
        size_t t = 0;
        while (os < os_end || t < touched.size()) {
            int tag;
            double value = newSprout().probability;
            if (t == touched.size() || (os < os_end && rank[old_tags[os]] <= rank[touched[t]])) {
                tag = old_tags[os];
                value = tree._sprouts[os].probability;
                if (t < touched.size() && touched[t] == tag) ++t;
                ++os;
            } else {
                tag = touched[t++];
            }
            sprout_tags.push_back(tag);
            AddCount(value, tag_count[tag]);
            sprouts.push_back(sprout{value});
            tag_count[tag] = 0;
        }
        nodes[g].sprout_count = static_cast<int>(sprout_tags.size()) - nodes[g].first_sprout;
    }

    // The children, in key order: the old ones merged with the keys of the events, each kept
    // one given its range of the group's events. Returns where the kept children's events end.
    uint32_t buildChildren(size_t g, const node* old, const Group& group, int level) {
        // Below the first level, a child whose total falls under the minimum is dropped.
        const bool drop_rare = erase_rare && level >= 1;
        const double minimum = static_cast<double>(tree._minimum_times_to_be_in_tree);
        const int* rank = tree._rank.data();
        const node* old_nodes = tree._nodes.data();
        std::sort(keys.begin(), keys.end(), [rank](int a, int b) { return rank[a] < rank[b]; });
        nodes[g].first_child = static_cast<int>(nodes.size());
        uint32_t kept_end = group.begin;
        int oc = old ? old->first_child : 0, oc_end = old ? oc + old->child_count : 0;
        size_t t = 0;
        while (oc < oc_end || t < keys.size()) {
            int key, old_child = -1;
            if (t == keys.size() || (oc < oc_end && rank[old_nodes[oc].key] <= rank[keys[t]])) {
                old_child = oc++;
                key = old_nodes[old_child].key;
                if (t < keys.size() && keys[t] == key) ++t;
            } else {
                key = keys[t++];
            }
            uint32_t passing = key_count[key];
            node child = old_child >= 0 ? old_nodes[old_child] : newNode();
            AddCount(child.probability, passing);
            key_kept[key] = 0;
            // A total that is not a number never tests below the minimum.
            if (drop_rare && minimum > child.probability) continue;
            if (passing > 0) child.depth = level + 1;
            child.key = key;
            child.father = static_cast<int>(g);
            child.child_count = 0;
            waiting(child, old_child, kept_end, kept_end + passing);
            nodes.push_back(child);
            key_kept[key] = 1;
            key_next[key] = kept_end;
            key_limit[key] = kept_end + passing;
            kept_end += passing;
        }
        nodes[g].child_count = static_cast<int>(nodes.size()) - nodes[g].first_child;
        return kept_end;
    }

    // Moves the events of each kept child into its range, everything else behind them (cycle
    // leader: each swap puts one event in its final range).
    void partition(const Group& group, uint32_t kept_end) {
        Passing* event_list = events.data();
        const char* kept = key_kept.data();
        uint32_t* key_next_at = key_next.data();
        uint32_t rest_next = kept_end;
        auto bucket = [&](const Passing& event) {
            return event.key >= 0 && kept[event.key] ? event.key : -1;
        };
        auto next_of = [&](int b) -> uint32_t& { return b < 0 ? rest_next : key_next_at[b]; };
        auto fill = [&](int b, uint32_t limit) {
            uint32_t& next = next_of(b);
            while (next < limit) {
                Passing event = event_list[next];
                for (int c = bucket(event); c != b; c = bucket(event))
                    std::swap(event, event_list[next_of(c)++]);
                event_list[next++] = event;
            }
        };
        for (int key : keys)
            if (key_kept[key]) fill(key, key_limit[key]);
        fill(-1, group.end);
    }

    // The next level asks the kept children's events for the tag one step further back.
    void stepBack(const Group& group, uint32_t kept_end, int level) {
        const uint32_t next_index = static_cast<uint32_t>(level) + 1;
        const uint32_t ahead = 16;  // the stream reads are random: ask for them early
        Passing* event_list = events.data();
        for (uint32_t e = group.begin; e < kept_end; ++e) {
            if (e + ahead < kept_end && event_list[e + ahead].at > next_index) {
                __builtin_prefetch(&stream[event_list[e + ahead].at - 1 - next_index]);
                __builtin_prefetch(&tree._pending_history[event_list[e + ahead].at]);
            }
            Passing& event = event_list[e];
            event.key =
                tree.pendingHistory(event.at) > next_index ? stream[event.at - 1 - next_index] : -1;
        }
    }
};

void ContextTree::fold(bool erase_rare) const {
    if (_ranks_stale) refreshRanks();
    fold_pass pass(*this, erase_rare);
    // Reserving address space costs no memory until it is used, and growing would copy the
    // lists and hold both copies for a while. Each new node lies on the path of an event, and
    // each new sprout is an event's tag at a node on its path or at the root: with nothing
    // dropped, that room is enough. Dropping keeps few of them.
    const size_t event_total = pass.events.size();
    const size_t new_nodes = erase_rare ? event_total : pass.history_total;
    pass.nodes.reserve(_nodes.size() + new_nodes + 1);
    pass.sprout_tags.reserve(_sprout_tags.size() + new_nodes + event_total);
    pass.sprouts.reserve(_sprouts.size() + new_nodes + event_total);
    pass.run(0);
    _nodes.swap(pass.nodes);
    _sprout_tags.swap(pass.sprout_tags);
    _sprouts.swap(pass.sprouts);
    _sprout_ranks_stale = true;
    dropPending();
    refreshFirstLevel();
}

void ContextTree::dropPending() const {
    std::vector<int>().swap(_pending_tags);
    std::vector<uint8_t>().swap(_pending_history);
    std::vector<std::pair<uint32_t, uint32_t> >().swap(_pending_long);
}

// Normalising waits for the tree's next reader: pruning, the one reader on the road of training,
// then folds, normalises and prunes one first-level node's subtree at a time, so that the whole
// normalised tree, which pruning mostly cuts away, never has to be held at once.
void ContextTree::normalizeProbabilities() {
    // A second call divides once more: the first one's division is made now.
    if (_normalise_pending) settle();
    _normalise_pending = true;
}

void ContextTree::normalizeNow() const {
    _normalise_pending = false;
    fold(true);
    for (const node& n : _nodes) divideSprouts(n, _sprouts);
}

void ContextTree::divideSprouts(const node& n, std::vector<sprout>& sprouts) {
    for (int s = n.first_sprout; s < n.first_sprout + n.sprout_count; ++s)
        sprouts[s].probability /= n.probability;
}

// ---------------------------------------------------------------------------------------------
// Look-ups

const ContextTree::sprout* ContextTree::findSprout(const node& n, int tag) const {
    if (tag < 0 || tag >= static_cast<int>(_rank.size())) return nullptr;
    if (_sprout_ranks_stale) refreshSproutRanks();
    const int at = FindRank(_sprout_ranks.data(), n.first_sprout, n.sprout_count, _rank[tag]);
    return at >= 0 ? &_sprouts[at] : nullptr;
}

int ContextTree::findChild(const node& n, int tag) const {
    if (tag < 0 || tag >= static_cast<int>(_rank.size())) return -1;
    if (&n == &_nodes[0]) return tag < static_cast<int>(_root_child.size()) ? _root_child[tag] : -1;
    const int rank = _rank[tag];
    int lo = n.first_child, hi = n.first_child + n.child_count;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (_rank[_nodes[mid].key] < rank)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < n.first_child + n.child_count && _nodes[lo].key == tag) return lo;
    return -1;
}

// The matched nodes of a history whose i-th tag id is tag_at(i), first-level node first; none
// when the root answers. Tags are asked for only as far as the walk goes.
template <class TagAt>
void ContextTree::matchTags(size_t length, TagAt tag_at, std::vector<const node*>& matched) const {
    if (unsettled()) settle();
    matched.clear();
    if (length == 0) return;
    int c = findChild(_nodes[0], tag_at(0));
    if (c < 0) return;
    const node* current = &_nodes[c];
    matched.push_back(current);
    for (size_t i = 1; i < length && current->child_count > 0; ++i) {
        c = findChild(*current, tag_at(i));
        if (c < 0) break;
        current = &_nodes[c];
        matched.push_back(current);
    }
}

void ContextTree::matchHistory(const int* history, size_t length,
                               std::vector<const node*>& matched) const {
    matchTags(
        length, [history](size_t i) { return history[i]; }, matched);
}

double ContextTree::sproutProbability(const std::vector<const node*>& matched, int tag) const {
    if (unsettled()) settle();
    if (matched.empty()) {
        const sprout* s = findSprout(_nodes[0], tag);
        return s ? s->probability : 0.0;
    }
    // The greatest value over every matched length of history, not the deepest one's.
    double max_prob = 0.0;
    for (auto it = matched.rbegin(); it != matched.rend(); ++it) {
        const sprout* s = findSprout(**it, tag);
        if (s && s->probability > max_prob) max_prob = s->probability;
    }
    return max_prob;
}

double ContextTree::getSproutProbability(const std::string& sprout_name,
                                         const std::deque<std::string>& branch) const {
    matchTags(
        branch.size(), [this, &branch](size_t i) { return tagId(branch[i]); }, _matched);
    return sproutProbability(_matched, tagId(sprout_name));
}

int ContextTree::getNumberOfTags() const {
    return _number_of_tags;
}

std::deque<std::string> ContextTree::sproutNames(const node& n) const {
    std::deque<std::string> names;
    for (int s = n.first_sprout; s < n.first_sprout + n.sprout_count; ++s)
        names.push_back(_tags.name(_sprout_tags[s]));
    return names;
}

std::deque<std::string> ContextTree::getSproutsOfNode(const std::string& node_name) const {
    settle();
    int c = findChild(_nodes[0], tagId(node_name));
    return c < 0 ? std::deque<std::string>() : sproutNames(_nodes[c]);
}

std::deque<std::string> ContextTree::getRelevantContextOfHistory(
    const std::string& present, const std::vector<std::string>& history) const {
    std::deque<std::string> context(1, present);
    if (history.empty()) return context;
    // The same walk as a probability query, over present followed by the history.
    std::vector<const node*> matched;
    matchTags(
        history.size() + 1, [&](size_t i) { return tagId(i == 0 ? present : history[i - 1]); },
        matched);
    for (size_t i = 1; i < matched.size(); ++i) context.push_back(history[i - 1]);
    return context;
}

std::deque<std::string> ContextTree::getSproutsOfRoot() const {
    settle();
    return sproutNames(_nodes[0]);
}

std::deque<std::string> ContextTree::getSproutsOfBranch(
    const std::deque<std::string>& branch) const {
    std::vector<const node*> matched;
    matchTags(
        branch.size(), [this, &branch](size_t i) { return tagId(branch[i]); }, matched);
    return matched.empty() ? std::deque<std::string>() : sproutNames(*matched.back());
}

// ---------------------------------------------------------------------------------------------
// Statistics and dumps

void ContextTree::printStatistics() const {
    settle();
    long long sum_size = 0;
    int num_branches = 0, max_size = 0, max_branch = -1;
    std::vector<int> max_branches;
    std::map<int, int> branches_sizes;
    std::vector<int> stack;
    const node& root = _nodes[0];
    // Depth first: first-level nodes in key order, children below them greatest key first.
    for (int f = root.first_child; f < root.first_child + root.child_count; ++f) {
        stack.assign(1, f);
        while (!stack.empty()) {
            int i = stack.back();
            stack.pop_back();
            const node& n = _nodes[i];
            if (n.child_count > 0) {
                for (int c = n.first_child; c < n.first_child + n.child_count; ++c)
                    stack.push_back(c);
                continue;
            }
            sum_size += n.depth;
            ++num_branches;
            ++branches_sizes[n.depth];
            if (n.depth > max_size) {
                max_size = n.depth;
                max_branches.clear();
                max_branch = i;
            }
            if (n.depth == max_size) max_branches.push_back(i);
        }
    }
    // A path printed oldest tag first is the leaf's key, then its fathers' keys.
    auto print_path = [this](int leaf) {
        for (int i = leaf; i > 0; i = _nodes[i].father)
            std::cout << _tags.name(_nodes[i].key) << " ";
    };

    vout.setOutputPriority(VerboseOutput::MEDIUM);
    vout << "[Tree Statistics: ]" << std::endl;
    vout << "\tNumber of branches: " << num_branches << std::endl;
    vout << "\tAverage branch size: ";
    WriteQuotient(static_cast<double>(sum_size) / num_branches, num_branches);
    vout << std::endl;
    vout << "\tGreatest branch size: " << max_size << ", of branch: ";
    if (vout.shows()) {
        if (max_branch >= 0) print_path(max_branch);
        std::cout << std::endl;
        for (const auto& size : branches_sizes)
            std::cout << "\tNumber of branches with size (" << size.first << "): " << size.second
                      << std::endl;
    }
    vout.setOutputPriority(VerboseOutput::LOW);
    vout << "\tBranches with this size:" << std::endl;
    if (vout.shows()) {
        for (int leaf : max_branches) {
            std::cout << "\t\t";
            print_path(leaf);
            std::cout << std::endl;
        }
    }
    vout.setOutputPriority(VerboseOutput::MEDIUM);
    vout << "[End Tree Statistics]" << std::endl;
}

// The dumps' line of a node that heads a listing, and the lines of the nodes below it, breadth
// first; the subtree dump adds the sprouts.
void ContextTree::printHeadLine(const node& n, bool with_sprouts) const {
    std::cout << n.depth << ":" << _tags.name(n.key) << " |Branches| = " << n.child_count
              << " P = " << n.probability << " father's depth: " << _nodes[n.father].depth;
    if (with_sprouts) {
        std::cout << " Sprouts: ";
        printSprouts(n);
    }
    std::cout << std::endl;
}

void ContextTree::printBelow(int top, bool with_sprouts) const {
    std::vector<int> queue(1, top);
    for (size_t q = 0; q < queue.size(); ++q) {
        const node& n = _nodes[queue[q]];
        for (int c = n.first_child; c < n.first_child + n.child_count; ++c) {
            const node& child = _nodes[c];
            std::cout << child.depth << ":" << _tags.name(child.key) << "[" << child.child_count
                      << "](" << child.probability << ")"
                      << " - father's depth: " << n.depth;
            if (with_sprouts) {
                std::cout << " |Branches| = " << child.child_count << " Sprouts: ";
                printSprouts(child);
            }
            std::cout << std::endl;
            queue.push_back(c);
        }
    }
}

// The `count` nodes from `first` on, each with the nodes below it, between rules.
void ContextTree::printListings(int first, int count, bool with_sprouts) const {
    for (int c = first; c < first + count; ++c) {
        std::cout << DUMP_RULE << std::endl;
        printHeadLine(_nodes[c], with_sprouts);
        printBelow(c, with_sprouts);
    }
    std::cout << DUMP_RULE << std::endl;
}

void ContextTree::printSprouts(const node& n) const {
    for (int s = n.first_sprout; s < n.first_sprout + n.sprout_count; ++s)
        std::cout << _tags.name(_sprout_tags[s]) << "|" << _sprouts[s].probability << " ";
}

void ContextTree::print() const {
    settle();
    const node& root = _nodes[0];
    printListings(root.first_child, root.child_count, false);
}

void ContextTree::printSpecialBranch(const std::string& special_sub_root) const {
    settle();
    int sub = findChild(_nodes[0], tagId(special_sub_root));
    if (sub < 0) {
        std::cout << "Attention: in ContextTree: could find special sub root named: "
                  << special_sub_root << std::endl;
        return;
    }
    const node& top = _nodes[sub];
    std::cout << "=============================" << std::endl;
    std::cout << "Sub tree of special sub root: '" << special_sub_root << "'"
              << " |Branches| = " << top.child_count << " P = " << top.probability << " Sprouts: ";
    printSprouts(top);
    std::cout << std::endl;
    printListings(top.first_child, top.child_count, true);
}

// ---------------------------------------------------------------------------------------------
// Pruning

double ContextTree::errorValue() {
    const double C = average_sentence_size;
    const int tags = getNumberOfTags();
    const double quotient =
        std::log(static_cast<double>(input_size)) / std::log(static_cast<double>(tags));
    const double threshold = algoParam.K_is_set ? algoParam.K : C * quotient;
    vout.setOutputPriority(VerboseOutput::LOW);
    vout << "Kn = " << threshold << " (C: " << C << " |words|: " << input_size
         << " |tags|: " << tags << " log(|words|)/log(|tags|): " << quotient << std::endl;
    return threshold;
}

double ContextTree::depthWeight(int depth) const {
    // An order of 0 would divide by zero; only a tree read from a file can meet it.
    const long long order = algoParam.contextTree_max_order;
    if (order == 0) return 1.0;
    return static_cast<double>(static_cast<long long>(depth) / order + 1);
}

// One first-level node's subtree on its own: its nodes in the order of the tree's list, the
// first-level node first, with fathers and children as positions in this list, and its
// sprouts in the order of its nodes. Pruning cuts such a subtree without looking outside it.
struct ContextTree::subtree {
    std::vector<node> nodes;
    std::vector<int> sprout_tags;
    std::vector<sprout> sprouts;
};

// What pruning one subtree reports for each of its passes: the sprouts that the father lacks
// (tag and father's depth), how many leaves were cut and let stand, and the greatest count of
// a node examined, first met, with its depth.
struct ContextTree::prune_log {
    struct pass {
        std::vector<std::pair<int, int> > missing_sprouts;
        int pruned = 0;
        int not_pruned = 0;
        double max_count = 0.0;
        int max_depth = 0;
    };
    std::vector<pass> passes;
};

// Pruning works one first-level node's subtree at a time: a leaf's information gain depends on
// the leaf and its father alone, a pass's candidates are the fathers that the pass before left
// without children, and first-level nodes are never cut. Each subtree is taken from the tree's
// list, or folded and normalised from the waiting events when normalising waits, cut in its own
// passes, and what stands is put together again; the passes' messages are then written as one
// walk over the whole tree makes them: its first pass goes depth first from the greatest
// first-level key down, and each later pass in the order of that walk.
bool ContextTree::prune() {
    if (_ranks_stale) refreshRanks();
    if (!_normalise_pending && !_pending_tags.empty()) fold(false);
    vout.setOutputPriority(VerboseOutput::MEDIUM);
    vout << "[Prunning Context Tree]" << std::endl;
    const double Kn = errorValue();

    node root = _nodes[0];
    std::vector<int> root_sprout_tags(_sprout_tags.begin() + root.first_sprout,
                                      _sprout_tags.begin() + root.first_sprout + root.sprout_count);
    std::vector<sprout> root_sprouts(_sprouts.begin() + root.first_sprout,
                                     _sprouts.begin() + root.first_sprout + root.sprout_count);
    std::unique_ptr<fold_pass> pass;
    std::vector<node> first_level;
    if (_normalise_pending) {
        pass.reset(new fold_pass(*this, true));
        pass->build(0, 0);
        root = pass->nodes[0];
        root_sprout_tags.swap(pass->sprout_tags);
        root_sprouts.swap(pass->sprouts);
        divideSprouts(root, root_sprouts);
        first_level.assign(pass->nodes.begin() + 1, pass->nodes.end());
    }
    const int first_level_count = root.child_count;
    std::vector<subtree> kept(static_cast<size_t>(first_level_count));
    std::vector<prune_log> logs(kept.size());
    subtree work;
    for (int f = 0; f < first_level_count; ++f) {
        if (pass) {
            foldSubtree(*pass, first_level[f], work);
            for (const node& n : work.nodes) divideSprouts(n, work.sprouts);
        } else {
            copySubtree(root.first_child + f, work);
        }
        pruneSubtree(work, Kn, logs[f]);
        kept[f].nodes.assign(work.nodes.begin(), work.nodes.end());
        kept[f].sprout_tags.assign(work.sprout_tags.begin(), work.sprout_tags.end());
        kept[f].sprouts.assign(work.sprouts.begin(), work.sprouts.end());
    }
    // The lists pruned from are done with before the new ones are made.
    work = subtree();
    pass.reset();
    _normalise_pending = false;
    dropPending();
    std::vector<node>().swap(_nodes);
    std::vector<int>().swap(_sprout_tags);
    std::vector<sprout>().swap(_sprouts);
    std::vector<int>().swap(_sprout_ranks);
    assemble(root, root_sprout_tags, root_sprouts, kept);
    reportPruning(logs);
    return true;
}

void ContextTree::foldSubtree(fold_pass& pass, const node& top, subtree& out) const {
    pass.nodes.swap(out.nodes);
    pass.sprout_tags.swap(out.sprout_tags);
    pass.sprouts.swap(out.sprouts);
    pass.nodes.assign(1, top);
    pass.sprout_tags.clear();
    pass.sprouts.clear();
    pass.run(1);
    pass.nodes.swap(out.nodes);
    pass.sprout_tags.swap(out.sprout_tags);
    pass.sprouts.swap(out.sprouts);
}

void ContextTree::copySubtree(int top, subtree& out) const {
    out.nodes.clear();
    out.sprout_tags.clear();
    out.sprouts.clear();
    // Breadth first, as the tree's list is laid out; `from` holds each node's place there.
    std::vector<int> from(1, top);
    for (size_t i = 0; i < from.size(); ++i) {
        node n = _nodes[from[i]];
        const int first = n.first_child;
        n.first_child = static_cast<int>(from.size());
        for (int c = first; c < first + n.child_count; ++c) from.push_back(c);
        const int first_sprout = static_cast<int>(out.sprout_tags.size());
        out.sprout_tags.insert(out.sprout_tags.end(), _sprout_tags.begin() + n.first_sprout,
                               _sprout_tags.begin() + n.first_sprout + n.sprout_count);
        out.sprouts.insert(out.sprouts.end(), _sprouts.begin() + n.first_sprout,
                           _sprouts.begin() + n.first_sprout + n.sprout_count);
        n.first_sprout = first_sprout;
        out.nodes.push_back(n);
    }
    // Fathers as places in this list: each node's children follow in order.
    for (size_t i = 0; i < out.nodes.size(); ++i) {
        const node& n = out.nodes[i];
        for (int c = n.first_child; c < n.first_child + n.child_count; ++c)
            out.nodes[c].father = static_cast<int>(i);
    }
}

// The passes over one subtree (its first-level node at 0), then the subtree keeps what stands,
// in order, so that children stay contiguous.
void ContextTree::pruneSubtree(subtree& sub, double Kn, prune_log& log) const {
    std::vector<node>& nodes = sub.nodes;
    const size_t size = nodes.size();
    std::vector<int> ranks(sub.sprout_tags.size());
    for (size_t s = 0; s < ranks.size(); ++s) ranks[s] = _rank[sub.sprout_tags[s]];
    std::vector<int> live_children(size);
    for (size_t i = 0; i < size; ++i) live_children[i] = nodes[i].child_count;
    std::vector<char> cut(size, 0);
    bool any_cut = false;
    log.passes.assign(1, prune_log::pass());
    std::vector<int> candidates, next_candidates;
    auto examine = [&](int i) {
        prune_log::pass& pass = log.passes.back();
        node& n = nodes[i];
        const node& father = nodes[n.father];
        const double weight = depthWeight(n.depth);
        double delta = 0.0;
        for (int s = n.first_sprout; s < n.first_sprout + n.sprout_count; ++s) {
            const double p = sub.sprouts[s].probability;
            const int in_father =
                FindRank(ranks.data(), father.first_sprout, father.sprout_count, ranks[s]);
            const double q = in_father >= 0 ? sub.sprouts[in_father].probability : 0.0;
            if (q == 0.0) pass.missing_sprouts.emplace_back(sub.sprout_tags[s], father.depth);
            delta += ((p * std::log(p / q)) * n.probability) * weight;
            if (n.probability > pass.max_count) {
                pass.max_count = n.probability;
                pass.max_depth = n.depth;
            }
        }
        // A gain or threshold that is not a number never cuts.
        if (Kn > delta) {
            cut[i] = 1;
            ++pass.pruned;
            any_cut = true;
            // The first-level node is never a candidate.
            if (--live_children[n.father] == 0 && n.father != 0)
                next_candidates.push_back(n.father);
        } else {
            n.is_final_leaf = true;
            ++pass.not_pruned;
        }
    };

    // The first pass walks the subtree depth first, the greatest key taken first, below nodes
    // not marked final. Every leaf it meets is cut or marked, so a later pass meets only the
    // fathers that the pass before left without children, in the order of this walk.
    std::vector<int> walk_order(size, 0);
    std::vector<int> stack;
    if (live_children[0] > 0) stack.push_back(0);
    int visited = 0;
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        walk_order[i] = visited++;
        const node& n = nodes[i];
        if (live_children[i] > 0 || n.is_final_leaf) {
            for (int c = n.first_child; c < n.first_child + n.child_count; ++c)
                if (!nodes[c].is_final_leaf) stack.push_back(c);
            continue;
        }
        examine(i);
    }
    while (log.passes.back().pruned > 0) {
        candidates.swap(next_candidates);
        next_candidates.clear();
        std::sort(candidates.begin(), candidates.end(),
                  [&](int a, int b) { return walk_order[a] < walk_order[b]; });
        log.passes.emplace_back();
        for (int i : candidates) examine(i);
    }
    if (!any_cut) return;
    // Drop the cut leaves; the survivors keep their order, so children stay contiguous.
    std::vector<int> position(size + 1, 0);
    for (size_t i = 0; i < size; ++i) position[i + 1] = position[i] + !cut[i];
    size_t kept = 0, kept_sprouts = 0;
    for (size_t i = 0; i < size; ++i) {
        if (cut[i]) continue;
        node n = nodes[i];
        if (i > 0) n.father = position[n.father];
        n.first_child = position[n.first_child];
        n.child_count = live_children[i];
        for (int s = n.first_sprout; s < n.first_sprout + n.sprout_count; ++s, ++kept_sprouts) {
            sub.sprout_tags[kept_sprouts] = sub.sprout_tags[s];
            sub.sprouts[kept_sprouts] = sub.sprouts[s];
        }
        n.first_sprout = static_cast<int>(kept_sprouts) - n.sprout_count;
        nodes[kept++] = n;
    }
    nodes.resize(kept);
    sub.sprout_tags.resize(kept_sprouts);
    sub.sprouts.resize(kept_sprouts);
}

// The tree of the root and the pruned subtrees, in the order of the tree's list: each level
// behind the one before, and within a level the subtrees in key order.
void ContextTree::assemble(const node& root, const std::vector<int>& root_sprout_tags,
                           const std::vector<sprout>& root_sprouts, std::vector<subtree>& parts) {
    const size_t count = parts.size();
    // Each part's nodes, by level: level[k][j] is the depth below the first level of part k's
    // node j, which lies behind its father.
    std::vector<std::vector<int> > level(count), place(count);
    size_t total = 1, deepest = 0;
    for (size_t k = 0; k < count; ++k) {
        const std::vector<node>& nodes = parts[k].nodes;
        level[k].assign(nodes.size(), 0);
        for (size_t j = 1; j < nodes.size(); ++j) {
            level[k][j] = level[k][nodes[j].father] + 1;
            deepest = std::max(deepest, static_cast<size_t>(level[k][j]));
        }
        place[k].assign(nodes.size(), 0);
        total += nodes.size();
    }
    // Places level by level; each part's nodes of one level are contiguous in its list.
    std::vector<size_t> at(count, 0);
    std::vector<std::pair<size_t, size_t> > order;  // (part, node) in the new list's order
    order.reserve(total - 1);
    for (size_t d = 0; d <= deepest; ++d)
        for (size_t k = 0; k < count; ++k)
            for (; at[k] < parts[k].nodes.size() && level[k][at[k]] == static_cast<int>(d);
                 ++at[k]) {
                place[k][at[k]] = static_cast<int>(order.size() + 1);
                order.emplace_back(k, at[k]);
            }

    std::vector<node> nodes(total);
    std::vector<int> sprout_tags(root_sprout_tags);
    std::vector<sprout> sprouts(root_sprouts);
    nodes[0] = root;
    nodes[0].first_child = 1;
    nodes[0].first_sprout = 0;
    nodes[0].sprout_count = static_cast<int>(root_sprout_tags.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const subtree& part = parts[order[i].first];
        const std::vector<int>& part_place = place[order[i].first];
        node n = part.nodes[order[i].second];
        n.father = order[i].second == 0 ? 0 : part_place[n.father];
        n.first_child = n.child_count > 0 ? part_place[n.first_child] : -1;
        sprout_tags.insert(sprout_tags.end(), part.sprout_tags.begin() + n.first_sprout,
                           part.sprout_tags.begin() + n.first_sprout + n.sprout_count);
        sprouts.insert(sprouts.end(), part.sprouts.begin() + n.first_sprout,
                       part.sprouts.begin() + n.first_sprout + n.sprout_count);
        n.first_sprout = static_cast<int>(sprout_tags.size()) - n.sprout_count;
        nodes[i + 1] = n;
    }
    // A leaf's children would start where the next node's start.
    int next_child = static_cast<int>(total);
    for (size_t i = total; i-- > 0;) {
        if (nodes[i].child_count > 0)
            next_child = nodes[i].first_child;
        else
            nodes[i].first_child = next_child;
    }
    _nodes.swap(nodes);
    _sprout_tags.swap(sprout_tags);
    _sprouts.swap(sprouts);
    _sprout_ranks_stale = true;
    refreshFirstLevel();
}

// The messages of the passes over the whole tree: the subtrees in the order of the first walk,
// the greatest first-level key first.
void ContextTree::reportPruning(const std::vector<prune_log>& logs) const {
    for (size_t p = 0;; ++p) {
        int times_pruned = 0, times_not_pruned = 0, max_depth = 0;
        double max_count = 0.0;
        for (auto log = logs.rbegin(); log != logs.rend(); ++log) {
            if (p >= log->passes.size()) continue;
            const prune_log::pass& pass = log->passes[p];
            for (const auto& missing : pass.missing_sprouts) {
                vout.setOutputPriority(VerboseOutput::MEDIUM);
                vout << "Sprout: " << _tags.name(missing.first)
                     << " Cut branch prob: 0.0 Depth: " << missing.second << std::endl;
            }
            times_pruned += pass.pruned;
            times_not_pruned += pass.not_pruned;
            if (pass.max_count > max_count) {
                max_count = pass.max_count;
                max_depth = pass.max_depth;
            }
        }
        vout.setOutputPriority(VerboseOutput::LOW);
        vout << "\tTimes pruned: " << times_pruned << " Times not pruned: " << times_not_pruned
             << std::endl;
        if (times_pruned == 0) return;
        vout << "\tMax branch count: " << max_count << " with size: " << max_depth << std::endl;
    }
}

// ---------------------------------------------------------------------------------------------
// Model file section

// Tags are written and read in these two places only. A tag's ":" would cut its line, its ","
// and ";" its entry, so those bytes are written "%3A", "%2C" and "%3B", and a "%" is written
// "%25" where it would otherwise start such an escape; the reader decodes exactly these
// sequences. A tag without them is written as it is.
namespace {
const char TAG_RESERVED[] = ":,;";
// A line's fields end with ":", its child entries with ";", split at ",".
const SectionLine::Syntax SECTION_SYNTAX = {":", 6, ";", ","};
}  // namespace

void ContextTree::appendTag(std::string& out, int tag) const {
    AppendEscaped(out, _tags.name(tag), TAG_RESERVED);
}

int ContextTree::readTag(const std::string& text) {
    return internTag(Unescaped(text, TAG_RESERVED));
}

void ContextTree::writeNodeLine(std::string& line, const node& n, int precision) const {
    line += ':';
    AppendDouble(line, n.probability, precision);
    line += ':';
    AppendInt(line, n.child_count);
    line += ':';
    for (int c = 0; c < n.child_count; ++c) {
        const node& child = _nodes[n.first_child + c];
        appendTag(line, child.key);
        line += ',';
        AppendInt(line, child.depth);
        line += '.';
        AppendInt(line, c + 1);
        line += ';';
    }
    line += ':';
    for (int s = n.first_sprout; s < n.first_sprout + n.sprout_count; ++s) {
        appendTag(line, _sprout_tags[s]);
        line += ',';
        AppendDouble(line, _sprouts[s].probability, precision);
        line += ';';
    }
    line += ':';
    line += n.is_final_leaf ? '1' : '0';
    line += ":\n";
}

bool ContextTree::writeToFile(std::ostream& outfile) const {
    if (!outfile.good()) return false;
    settle();
    const int precision = static_cast<int>(outfile.precision());
    // Lines are gathered and written in large pieces: a flush per line would cost a system
    // call each and change no byte.
    std::string buffer = "TREE=\n";
    AppendInt(buffer, _nodes[0].depth);
    writeNodeLine(buffer, _nodes[0], precision);
    int cur_depth = 0, level_branch_counter = 1;
    for (size_t i = 1; i < _nodes.size(); ++i) {
        const node& n = _nodes[i];
        if (n.depth > cur_depth) {
            cur_depth = n.depth;
            level_branch_counter = 1;
        }
        AppendInt(buffer, n.depth);
        buffer += '.';
        AppendInt(buffer, level_branch_counter++);
        writeNodeLine(buffer, n, precision);
        if (buffer.size() >= (1 << 16)) {
            outfile.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            buffer.clear();
        }
    }
    outfile.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    outfile.flush();
    return true;
}

// The lines of one section are paired with the placeholders that their fathers' lines made,
// level by level, in the order in which they were made.
struct ContextTree::section_reader {
    ContextTree& tree;
    long long line_number = 0;

    SectionLine line;
    bool is_final = false;

    bool has_root = false;
    bool has_level = false;
    int level_depth = 0;
    // The placeholders of the current level's fathers end at level_end; `next` is the first one
    // still waiting for its line.
    size_t level_end = 0;
    size_t next = 0;

    std::string tag;
    std::vector<int> child_tags;
    std::vector<std::pair<int, double> > sprout_tags;

    explicit section_reader(ContextTree& target) : tree(target) {}

    bool fail(int number) {
        std::cerr << "ERROR[" << number << "]: context tree file on line " << line_number
                  << ": invalid line format" << std::endl;
        if (has_root) tree.refreshFirstLevel();
        return false;
    }

    // Behind the sprouts, the final-leaf flag: the writer gives only 0 or 1, and any other text
    // would decide unseen which leaves a later pruning keeps.
    int parse(std::string_view text) {
        const int error = line.parse(text, SECTION_SYNTAX);
        if (error != 0) return error;
        const std::string_view flag = line.fields[5];
        if (flag != "0" && flag != "1") return 1;
        is_final = flag == "1";
        return 0;
    }

    // The line's node, with a placeholder for each child behind the nodes made so far. A tag
    // named twice makes one child; a sprout named twice keeps the later value.
    void fill(size_t target) {
        auto by_name = [this](int a, int b) { return tree._tags.name(a) < tree._tags.name(b); };
        child_tags.clear();
        for (std::string_view child : line.children)
            child_tags.push_back(tree.readTag(tag.assign(child.data(), child.size())));
        sprout_tags.clear();
        for (const auto& entry : line.sprouts)
            sprout_tags.emplace_back(
                tree.readTag(tag.assign(entry.first.data(), entry.first.size())), entry.second);
        if (!std::is_sorted(child_tags.begin(), child_tags.end(), by_name))
            std::sort(child_tags.begin(), child_tags.end(), by_name);
        child_tags.erase(std::unique(child_tags.begin(), child_tags.end()), child_tags.end());
        std::stable_sort(sprout_tags.begin(), sprout_tags.end(),
                         [&](const std::pair<int, double>& a, const std::pair<int, double>& b) {
                             return by_name(a.first, b.first);
                         });
        std::vector<node>& nodes = tree._nodes;
        node& n = nodes[target];
        n.depth = line.depth;
        n.probability = line.count;
        n.is_final_leaf = is_final;
        n.first_child = static_cast<int>(nodes.size());
        n.child_count = static_cast<int>(child_tags.size());
        n.first_sprout = static_cast<int>(tree._sprout_tags.size());
        for (size_t s = 0; s < sprout_tags.size(); ++s) {
            if (s + 1 < sprout_tags.size() && sprout_tags[s + 1].first == sprout_tags[s].first)
                continue;
            tree._sprout_tags.push_back(sprout_tags[s].first);
            tree._sprouts.push_back(sprout{sprout_tags[s].second});
            tree._sprout_ranks_stale = true;
        }
        n.sprout_count = static_cast<int>(tree._sprout_tags.size()) - n.first_sprout;
        for (int child_tag : child_tags) {
            node child = newNode();
            child.key = child_tag;
            child.father = static_cast<int>(target);
            nodes.push_back(child);
        }
    }

    // The root line replaces the whole tree, counted events included.
    bool readRoot() {
        if (line_number != 1) return fail(7);
        tree.init();
        has_root = has_level = true;
        level_depth = 1;
        fill(0);
        for (int child_tag : child_tags) tree._first_level_key[child_tag] = 1;
        tree._number_of_tags = static_cast<int>(child_tags.size());
        next = 1;
        level_end = tree._nodes.size();
        return true;
    }

    bool readNode() {
        if (!has_level || line.depth != level_depth) {
            if (next != level_end) return fail(7);
            level_end = has_root ? tree._nodes.size() : 0;
            has_level = true;
            level_depth = line.depth;
        }
        if (next == level_end) return fail(7);
        fill(next++);
        return true;
    }

    // Every child named in the section must have had its line.
    bool finish() {
        if (has_root && next != tree._nodes.size()) return fail(7);
        if (has_root) tree.refreshFirstLevel();
        return true;
    }
};

bool ContextTree::readFromFile(std::istream& infile, bool* root_read) {
    if (root_read) *root_read = false;
    if (!infile.good()) return false;
    section_reader reader(*this);
    const bool read = ReadSectionLines(infile, nullptr, reader);
    if (root_read) *root_read = reader.has_root;
    return read;
}

std::vector<std::string> ContextTree::namedTags() const {
    settle();
    std::vector<char> named(static_cast<size_t>(_tags.size()), 0);
    for (size_t i = 1; i < _nodes.size(); ++i) named[_nodes[i].key] = 1;
    for (int tag : _sprout_tags) named[tag] = 1;
    return _tags.namesMarked(named);
}

double ContextTree::largestSproutValue() const {
    settle();
    double largest = 0;
    for (const sprout& s : _sprouts) largest = std::max(largest, s.probability);
    return largest;
}

bool ContextTree::sproutsWithinCounts() const {
    settle();
    for (const node& n : _nodes)
        for (int s = n.first_sprout; s < n.first_sprout + n.sprout_count; ++s)
            if (_sprouts[s].probability > n.probability) return false;
    return true;
}
