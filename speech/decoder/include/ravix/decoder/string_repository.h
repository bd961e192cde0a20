// Small integer ids for sequences of labels (in practice: the transition
// ids that ride on compact-lattice arcs), so that they can be stored, hashed
// and compared as one integer. A trie kept as a parent table: every id
// other than 0 is the string of its parent followed by one label; 0 is the
// empty string. Ids grow as they are handed out, so a parent is always
// smaller than its children. Not thread-safe.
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
  // Memory estimate: 12 bytes per hash bucket, 8 per entry, 72 for this.
  uint32_t sizeInBytes() const;
  // Drops every entry that none of the sorted, duplicate-free live ids
  // needs; kept ids keep their values.
  void rebuild(const std::vector<int32_t>& liveIds);

  size_t numKeys() const { return mMap.size(); }
  size_t numEntries() const { return mEntries.size(); }

 private:
  using Key = std::pair<int32_t, int32_t>;
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };

  google::dense_hash_map<Key, int32_t, KeyHash> mMap;
  boost::container::vector<std::pair<int32_t, int32_t>> mEntries;
};

// 1 when (wa, string sa) is better than (wb, string sb), -1 when worse, 0
// when equal: lattice weights first, then the shorter string, then the
// smaller first differing label is worse.
RAVIX_API int compareWeightedStrings(const StringRepository& repo, int32_t sa, int32_t sb,
                                     const kaldi::LatticeWeight& wa, const kaldi::LatticeWeight& wb);

}  // namespace ravix
