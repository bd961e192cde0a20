// Small integer ids for sequences of labels (in practice: the transition
// ids that ride on compact-lattice arcs), so that they can be stored, hashed
// and compared as one integer. A trie kept as a parent table: every id
// other than 0 is the string of its parent followed by one label; 0 is the
// empty string. Ids grow as they are handed out, so a parent is always
// smaller than its children. Not thread-safe.
//
// A string's first few children are found in a list beside the parent
// table, the others (and every child of the empty string) in a table keyed
// by (parent, label). The strings being extended are nearly always recent
// ones, whose ids (and so their lists) lie together at the end of the
// tables, where the keyed table scatters them over all its memory; the
// bound on the lists keeps a string with many children quick to search.
#pragma once

#include <boost/container/vector.hpp>
#include <cstdint>
#include <google/dense_hash_map>
#include <utility>
#include <vector>

#include "kaldi/lat/kaldi-lattice.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API StringRepository {
 public:
  StringRepository();

  // The id of string(id) followed by label; label 0 returns id unchanged.
  int32_t successor(int32_t id, int32_t label);
  void convertToVector(int32_t id, std::vector<int32_t>* out) const;
  int32_t convertFromVector(const int32_t* begin, const int32_t* end);
  int32_t convertFromVector(const std::vector<int32_t>& labels) {
    return convertFromVector(labels.data(), labels.data() + labels.size());
  }
  int32_t appendLabels(int32_t id, const int32_t* begin, const int32_t* end);
  int32_t concatenate(int32_t a, int32_t b);
  // string(id) without its first n labels; 0 when n reaches its length.
  int32_t removePrefix(int32_t id, size_t n);
  // labels becomes the longest common prefix of string(a) and labels.
  void reduceToCommonPrefix(int32_t a, std::vector<int32_t>* labels) const;
  // Memory estimate: 12 bytes per bucket of the keyed table, 16 per entry,
  // 72 for this.
  uint32_t sizeInBytes() const;
  // Drops every entry that none of the sorted, duplicate-free live ids
  // needs; kept ids keep their values.
  void rebuild(const std::vector<int32_t>& liveIds);

  // Strings that can be found from their parent, and ids that may be read.
  size_t numKeys() const { return mNumKeys; }
  size_t numEntries() const { return mEntries.size(); }

 private:
  using Key = std::pair<int32_t, int32_t>;
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };
  // Where a child of a parent is found: its list (or the keyed table once
  // the list is full, or for the empty string).
  struct Lookup {
    int32_t child;  // 0 when the parent has none on the label
    bool inList;    // the label goes into the parent's list
  };

  Lookup findChild(int32_t parent, int32_t label) const;
  void addChild(int32_t parent, int32_t label, int32_t child, bool inList);

  // (parent, last label) by id; entry 0 is the empty string.
  boost::container::vector<std::pair<int32_t, int32_t>> mEntries;
  // (first child in the list, next sibling in its parent's list) by id, 0
  // for none.
  boost::container::vector<std::pair<int32_t, int32_t>> mChildren;
  google::dense_hash_map<Key, int32_t, KeyHash> mMap;
  size_t mNumKeys = 0;
};

// 1 when (wa, string sa) is better than (wb, string sb), -1 when worse, 0
// when equal: lattice weights first, then the shorter string, then the
// smaller first differing label is worse.
RAVIX_API int compareWeightedStrings(const StringRepository& repo, int32_t sa, int32_t sb,
                                     const kaldi::LatticeWeight& wa, const kaldi::LatticeWeight& wb);

}  // namespace ravix
