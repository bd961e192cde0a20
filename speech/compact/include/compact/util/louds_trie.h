// A string dictionary over a LOUDS tree: one character byte per node, ids
// in length-then-lexicographic order, and optionally a caller's label per
// string.
#ifndef COMPACT_UTIL_LOUDS_TRIE_H
#define COMPACT_UTIL_LOUDS_TRIE_H

#include <fst/mutable-fst.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cmpx_export.h"
#include "compact/array/compact_integer_array.h"
#include "compact/fstext/louds_tree.h"
#include "compact/util/trie_bimap.h"

namespace compact {
namespace util {

// Adds under `state` the tree of words[begin, end), which share their first
// `depth` bytes and are all longer than that. Strings of more than 1001
// bytes are refused.
CMPX_EXPORT void vocabToFST(const std::vector<std::string> &words, size_t begin, size_t end, size_t depth, int state,
                            fst::MutableFst<fst::StdArc> *fst);

class CMPX_EXPORT LoudsTrie : public TrieBiMap {
public:
    explicit LoudsTrie(const std::unordered_set<std::string> &vocabulary);
    explicit LoudsTrie(const std::unordered_map<std::string, unsigned int> &labelled);
    explicit LoudsTrie(const std::string &path);
    explicit LoudsTrie(std::istream &in);
    // A trie nested in another record; an empty holder means the enclosing
    // object keeps the bytes alive.
    LoudsTrie(const serialization::LoudsTrieData *data, const std::shared_ptr<serialization::DataHolder> &holder);
    ~LoudsTrie() override;

    std::pair<bool, uint32_t> find(const std::string &key) const override;
    std::string find(unsigned int value) const override;
    unsigned int size() const override;
    unsigned int getNthLabel(unsigned int id) const override;

    bool hasLabels() const { return hasLabels_; }
    const fstext::LoudsTree &tree() const { return *tree_; }

    void initialize(const serialization::LoudsTrieData *data);
    std::unique_ptr<serialization::LoudsTrieDataT> toLoudsTrieDataT() const;
    void write(const std::string &path) const;
    void write(std::ostream &out) const;

private:
    void buildTree(const std::unordered_set<std::string> &vocabulary);
    // The id of a string, or -1.
    int64_t idOf(const std::string &key) const;
    void checkCharacters(uint64_t stored) const;

    std::shared_ptr<serialization::DataHolder> holder_;
    std::unique_ptr<fstext::LoudsTree> tree_;
    const unsigned char *characters_ = nullptr;
    std::vector<unsigned char> ownedCharacters_;
    uint32_t numCharacters_ = 0;
    bool hasLabels_ = false;
    std::unique_ptr<array::CompactIntegerArray<unsigned int>> idToLabel_;
    std::unique_ptr<array::CompactIntegerArray<unsigned int>> labelToId_;
};

}  // namespace util
}  // namespace compact

#endif
