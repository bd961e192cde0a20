/*
 * Stores a set of strings, optionally with integer labels, as a tree plus one character per node.
 * Building sorts the strings, expands them into an fst tree and lets LoudsTree number the nodes
 * and return the arcs, whose labels become the characters. A key is looked up by walking down from
 * node 0 and yields a terminal id; an id is turned back into its string by climbing parent links.
 * Labels live in two arrays that translate between id and label, so they can be filled only once
 * the tree has assigned ids. A built trie owns its characters, while a loaded one points into the
 * serialized data and depends on the holder.
 */
#include "compact/util/louds_trie.h"

#include <fst/vector-fst.h>

#include <algorithm>
#include <stdexcept>

#include "compact/serialization/transform.h"

namespace compact {
namespace util {
namespace {

using serialization::kUtilUnit;
using serialization::requireNotNull;

// Strings of up to kMaxDepth + 1 bytes are accepted.
constexpr size_t kMaxDepth = 1000;
constexpr int kLineNullTrie = 223;
constexpr int kLineNullTree = 224;
constexpr int kLineNullIdToLabel = 230;
constexpr int kLineNullLabelToId = 232;
constexpr float kArcWeight = 1.0f;

// The group [begin, end) of words sharing byte `c` at `depth` under `state`.
void addChild(const std::vector<std::string> &words, size_t begin, size_t end, size_t depth, int state,
              unsigned char c, fst::MutableFst<fst::StdArc> *fst) {
    const int child = fst->AddState();
    fst->AddArc(state, fst::StdArc(c, c, kArcWeight, child));
    // In a sorted group without duplicates only the first word can end here, because a prefix
    // sorts before its extensions. It makes the child final and is left out of the recursion: for
    // "a", "ab", "ac" the child for 'a' is final and only the last two go deeper.
    if (words[begin].size() == depth + 1) {
        fst->SetFinal(child, kArcWeight);
        if (begin + 1 < end) {
            vocabToFST(words, begin + 1, end, depth + 1, child, fst);
        }
        return;
    }
    vocabToFST(words, begin, end, depth + 1, child, fst);
}

}  // namespace

// Splits a sorted range, whose words share their first depth bytes and are all longer than depth,
// into runs with the same next byte, and adds one child per run. For "ab", "ac", "b" at depth 0
// the runs are [0, 2) for 'a' and [2, 3) for 'b'. Unsorted input would split a byte over several
// runs and so create duplicate children.
void vocabToFST(const std::vector<std::string> &words, size_t begin, size_t end, size_t depth, int state,
                fst::MutableFst<fst::StdArc> *fst) {
    if (begin == end) {
        return;
    }
    if (depth > kMaxDepth) {
        throw std::invalid_argument("vocabToFST: recursion limit exceeded");
    }
    size_t start = begin;
    unsigned char c = static_cast<unsigned char>(words[begin][depth]);
    for (size_t i = begin; i < end; ++i) {
        const unsigned char here = static_cast<unsigned char>(words[i][depth]);
        if (words[i].size() > depth && here != c) {
            addChild(words, start, i, depth, state, c, fst);
            start = i;
            c = here;
        }
    }
    // The loop closes a run only when a different byte follows, so the last run is still open
    // here.
    addChild(words, start, end, depth, state, c, fst);
}

LoudsTrie::LoudsTrie(const std::unordered_set<std::string> &vocabulary) {
    buildTree(vocabulary);
}

LoudsTrie::LoudsTrie(const std::unordered_map<std::string, unsigned int> &labelled) {
    std::unordered_set<std::string> keys;
    unsigned int largest = 0;
    for (const auto &entry : labelled) {
        keys.insert(entry.first);
        largest = std::max(largest, entry.second);
    }
    buildTree(keys);
    // Indexed by label, so its length follows the largest label and not the number of strings:
    // labels 3 and 1000 need 1001 entries. Widening before the addition keeps the largest unsigned
    // value from wrapping to 0.
    std::vector<unsigned int> labelToId(uint64_t(largest) + 1, 0);
    std::vector<unsigned int> idToLabel(labelled.size(), 0);
    for (const auto &entry : labelled) {
        const auto id = static_cast<unsigned int>(idOf(entry.first));
        labelToId[entry.second] = id;
        idToLabel[id] = entry.second;
    }
    idToLabel_ = std::make_unique<array::CompactIntegerArray<unsigned int>>(idToLabel);
    labelToId_ = std::make_unique<array::CompactIntegerArray<unsigned int>>(labelToId);
    hasLabels_ = true;
}

LoudsTrie::LoudsTrie(const std::string &path) {
    initialize(serialization::loadFromHolder<serialization::LoudsTrieData>(path, holder_));
}

LoudsTrie::LoudsTrie(std::istream &in) {
    initialize(serialization::loadFromStream<serialization::LoudsTrieData>(in, holder_));
}

LoudsTrie::LoudsTrie(const serialization::LoudsTrieData *data,
                     const std::shared_ptr<serialization::DataHolder> &holder)
    : holder_(holder) {
    initialize(data);
}

LoudsTrie::~LoudsTrie() = default;

void LoudsTrie::buildTree(const std::unordered_set<std::string> &vocabulary) {
    std::vector<std::string> words(vocabulary.begin(), vocabulary.end());
    std::sort(words.begin(), words.end());
    // The empty string sorts first and has no byte to label an arc with, so it is taken out of the
    // words and handed to the tree as a flag.
    const bool storesEmpty = !words.empty() && words.front().empty();
    if (storesEmpty) {
        words.erase(words.begin());
    }
    std::vector<fst::StdArc> arcs;
    {
        fst::VectorFst<fst::StdArc> fst;
        fst.SetStart(fst.AddState());
        vocabToFST(words, 0, words.size(), 0, 0, &fst);
        tree_ = std::make_unique<fstext::LoudsTree>(fst, storesEmpty, arcs);
    }
    ownedCharacters_.reserve(arcs.size());
    // Lookups index the characters by node number, so the order in which LoudsTree returned the
    // arcs must be kept.
    for (const auto &arc : arcs) {
        ownedCharacters_.push_back(static_cast<unsigned char>(arc.ilabel & 0xFF));
    }
    // Points into the vector's buffer, so ownedCharacters_ must not grow after this.
    characters_ = ownedCharacters_.data();
    numCharacters_ = static_cast<uint32_t>(ownedCharacters_.size());
    hasLabels_ = false;
}

void LoudsTrie::initialize(const serialization::LoudsTrieData *data) {
    requireNotNull(data, kUtilUnit, kLineNullTrie);
    // The tree has to be loaded first, since checkCharacters() and size() below take their counts
    // from it.
    tree_ = std::make_unique<fstext::LoudsTree>(requireNotNull(data->tree(), kUtilUnit, kLineNullTree));
    ownedCharacters_.clear();
    characters_ = data->characters() == nullptr ? nullptr : data->characters()->data();
    numCharacters_ = static_cast<uint32_t>(data->num_characters());
    checkCharacters(data->characters() == nullptr ? 0 : data->characters()->size());
    hasLabels_ = data->has_labels();
    idToLabel_.reset();
    labelToId_.reset();
    if (!hasLabels_) {
        return;
    }
    idToLabel_ = std::make_unique<array::CompactIntegerArray<unsigned int>>(
        requireNotNull(data->id_to_label(), kUtilUnit, kLineNullIdToLabel));
    labelToId_ = std::make_unique<array::CompactIntegerArray<unsigned int>>(
        requireNotNull(data->label_to_id(), kUtilUnit, kLineNullLabelToId));
    // Only the id side can be compared with the number of strings; the length of the other array
    // depends on the largest label.
    if (idToLabel_->size() != size()) {
        serialization::throwInconsistent("LoudsTrieData: " + std::to_string(idToLabel_->size()) + " labels for " +
                                         std::to_string(size()) + " strings");
    }
}

// Queries index the characters by node: every node needs its byte.
void LoudsTrie::checkCharacters(uint64_t stored) const {
    // Surplus stored bytes are accepted, because just the first numCharacters_ are used.
    if (numCharacters_ != tree_->numNodes() || stored < numCharacters_) {
        serialization::throwInconsistent("LoudsTrieData: " + std::to_string(stored) + " characters stored and " +
                                         std::to_string(numCharacters_) + " counted for " +
                                         std::to_string(tree_->numNodes()) + " nodes");
    }
}

// The children of a node have consecutive numbers and ascending bytes, a result of the sorted
// build, so the range [lo, hi) can be searched by bisection and the offset found is itself the
// child's node number. Returns -1 when a byte has no child or the walk ends on a node that is not
// terminal. An empty key stays at node 0 and is found only if that node is terminal.
int64_t LoudsTrie::idOf(const std::string &key) const {
    uint32_t node = 0;
    for (const char byte : key) {
        const unsigned char c = static_cast<unsigned char>(byte);
        const uint32_t lo = tree_->firstChild(node);
        const uint32_t hi = tree_->childrenEnd(node);
        const unsigned char *found = std::lower_bound(characters_ + lo, characters_ + hi, c);
        if (found == characters_ + hi || *found != c) {
            return -1;
        }
        node = static_cast<uint32_t>(found - characters_);
    }
    if (!tree_->isTerminal(node)) {
        return -1;
    }
    return tree_->terminalId(node);
}

// On a miss the second value is 0, which can also be a real id or label, so callers must test the
// flag.
std::pair<bool, uint32_t> LoudsTrie::find(const std::string &key) const {
    const int64_t id = idOf(key);
    if (id < 0) {
        return {false, 0};
    }
    return {true, getNthLabel(static_cast<unsigned int>(id))};
}

// Takes a label if the trie has labels, otherwise an id. Unknown values give an empty string,
// which is also the answer for a stored empty string.
std::string LoudsTrie::find(unsigned int value) const {
    unsigned int id = value;
    if (hasLabels_) {
        if (value >= labelToId_->size()) {
            return std::string();
        }
        id = labelToId_->get(value);
    }
    if (id >= size()) {
        return std::string();
    }
    std::string reversed;
    // Climbing yields the bytes last to first, 't', 'a', 'c' for "cat", hence the reversal below.
    // The root, node 0, adds no byte.
    for (uint32_t node = tree_->nodeOfTerminal(id); node != 0; node = tree_->parent(node)) {
        reversed.push_back(static_cast<char>(characters_[node]));
    }
    return std::string(reversed.rbegin(), reversed.rend());
}

unsigned int LoudsTrie::size() const {
    return tree_->numTerminals();
}

unsigned int LoudsTrie::getNthLabel(unsigned int id) const {
    // Without labels the id serves as its own label.
    if (!hasLabels_ || id >= idToLabel_->size()) {
        return id;
    }
    return idToLabel_->get(id);
}

std::unique_ptr<serialization::LoudsTrieDataT> LoudsTrie::toLoudsTrieDataT() const {
    auto data = std::make_unique<serialization::LoudsTrieDataT>();
    data->tree = tree_->toLoudsTreeDataT();
    // Copies through the pointer and count, so built and loaded tries are written the same way.
    data->characters.assign(characters_, characters_ + numCharacters_);
    data->num_characters = numCharacters_;
    data->has_labels = hasLabels_;
    if (hasLabels_) {
        data->id_to_label = idToLabel_->toCompactIntegerArrayDataT();
        data->label_to_id = labelToId_->toCompactIntegerArrayDataT();
    }
    return data;
}

void LoudsTrie::write(const std::string &path) const {
    serialization::writeToPath(*toLoudsTrieDataT(), serialization::kTrieId, path);
}

void LoudsTrie::write(std::ostream &out) const {
    serialization::writeToStream(*toLoudsTrieDataT(), serialization::kTrieId, out);
}

}  // namespace util
}  // namespace compact
