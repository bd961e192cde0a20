/*
 * Stores label strings as a tree: a string is an id that names its parent string and its last
 * label, so common prefixes share storage. Id 0 is the empty string. Children are found through a
 * short linked list in mChildren, or through mMap when the parent is the empty string or its list
 * is full. New strings are made in successor, which the other building methods call, and rebuild
 * drops those no longer live.
 */
#include "ravix/decoder/string_repository.h"

#include <algorithm>
#include <boost/container_hash/hash.hpp>

namespace ravix {
namespace {

// Label 0 never enters the repository, so (0, 0) is never a key.
const std::pair<int32_t, int32_t> kEmptyKey(0, 0);
// Children of a string kept in its list; further ones go to the keyed table.
constexpr int kListedChildren = 8;
constexpr uint32_t kBytesPerBucket = 12;
constexpr uint32_t kBytesPerEntry = 16;
constexpr uint32_t kBytesOfRepository = 72;

}  // namespace

size_t StringRepository::KeyHash::operator()(const Key& key) const {
  // The 32-bit mixing, whatever the width of size_t.
  uint32_t seed = 0;
  boost::hash_detail::hash_combine_impl(seed, static_cast<uint32_t>(key.first));
  boost::hash_detail::hash_combine_impl(seed, static_cast<uint32_t>(key.second));
  return seed;
}

StringRepository::StringRepository() {
  mMap.set_empty_key(kEmptyKey);
  mEntries.reserve(1);
  mEntries.emplace_back(0, 0);
  mChildren.reserve(1);
  mChildren.emplace_back(0, 0);
}

// The flag tells addChild where a missing child belongs: true for the parent's list, false for
// mMap. A list with fewer than 8 children proves the label absent, while a full one does not, so
// the search then goes on in the table.
StringRepository::Lookup StringRepository::findChild(int32_t parent, int32_t label) const {
  if (parent != 0) {
    int listed = 0;
    for (int32_t child = mChildren[parent].first; child != 0; child = mChildren[child].second, ++listed) {
      if (mEntries[child].second == label) return {child, true};
    }
    if (listed < kListedChildren) return {0, true};
  }
  const auto found = mMap.find(Key(parent, label));
  return {found == mMap.end() ? 0 : found->second, false};
}

void StringRepository::addChild(int32_t parent, int32_t label, int32_t child, bool inList) {
  ++mNumKeys;
  if (!inList) {
    mMap[Key(parent, label)] = child;
    return;
  }
  // The child's own list head is left alone. rebuild needs this, as it attaches a string after
  // some of its descendants.
  mChildren[child].second = mChildren[parent].first;
  mChildren[parent].first = child;
}

int32_t StringRepository::successor(int32_t id, int32_t label) {
  if (label == 0) return id;
  const Lookup found = findChild(id, label);
  if (found.child != 0) return found.child;
  // Taking the next free index keeps a parent's id below its children's, which
  // reduceToCommonPrefix and rebuild depend on.
  const auto next = static_cast<int32_t>(mEntries.size());
  mEntries.emplace_back(id, label);
  mChildren.emplace_back(0, 0);
  addChild(id, label, next, found.inList);
  return next;
}

void StringRepository::convertToVector(int32_t id, std::vector<int32_t>* out) const {
  out->clear();
  while (id != 0) {
    out->push_back(mEntries[id].second);
    id = mEntries[id].first;
  }
  std::reverse(out->begin(), out->end());
}

int32_t StringRepository::convertFromVector(const int32_t* begin, const int32_t* end) {
  return appendLabels(0, begin, end);
}

int32_t StringRepository::appendLabels(int32_t id, const int32_t* begin, const int32_t* end) {
  for (const int32_t* label = begin; label != end; ++label) id = successor(id, *label);
  return id;
}

int32_t StringRepository::concatenate(int32_t a, int32_t b) {
  if (b == 0) return a;
  std::vector<int32_t> labels;
  convertToVector(b, &labels);
  return appendLabels(a, labels.data(), labels.data() + labels.size());
}

// Rebuilds the remaining labels from the empty string: 5 7 9 with n = 1 becomes the string 7 9. An
// n at or past the length gives 0.
int32_t StringRepository::removePrefix(int32_t id, size_t n) {
  if (n == 0) return id;
  std::vector<int32_t> labels;
  convertToVector(id, &labels);
  int32_t result = 0;
  for (size_t i = n; i < labels.size(); ++i) result = successor(result, labels[i]);
  return result;
}

void StringRepository::reduceToCommonPrefix(int32_t a, std::vector<int32_t>* labels) const {
  int32_t b = 0;
  for (const int32_t label : *labels) {
    if (label == 0) continue;
    const int32_t child = findChild(b, label).child;
    // A child above a cannot be a prefix of a.
    if (child == 0 || child > a) break;
    b = child;
  }
  // The larger id cannot be an ancestor of the smaller, so it is the one that climbs. With a = 5
  // (ancestors 3, 1) and b = 4 (parent 1), a moves to 3, b to 1, then a to 1.
  while (a != b) {
    if (a > b) {
      a = mEntries[a].first;
    } else {
      b = mEntries[b].first;
    }
  }
  convertToVector(a, labels);
}

uint32_t StringRepository::sizeInBytes() const {
  return static_cast<uint32_t>(mMap.bucket_count() * kBytesPerBucket +
                               mEntries.capacity() * kBytesPerEntry + kBytesOfRepository);
}

// Kept strings retain their ids, so live ids held elsewhere stay valid. Dead entries below the
// largest live id keep their slots but can no longer be found.
void StringRepository::rebuild(const std::vector<int32_t>& liveIds) {
  if (!mMap.empty()) mMap.clear_no_resize();
  mMap.resize(0);  // shrinks towards the default 32 buckets
  for (auto& links : mChildren) links = {0, 0};
  mNumKeys = 0;
  int32_t largest = 0;
  for (int32_t id : liveIds) {
    // Up the chain until a string already kept.
    while (id != 0) {
      const auto [parent, label] = mEntries[id];
      const Lookup found = findChild(parent, label);
      if (found.child == id) break;
      addChild(parent, label, id, found.inList);
      largest = std::max(largest, id);
      id = parent;
    }
  }
  mEntries.resize(static_cast<size_t>(largest) + 1);
  mEntries.shrink_to_fit();
  mChildren.resize(mEntries.size());
  mChildren.shrink_to_fit();
}

int compareWeightedStrings(const StringRepository& repo, int32_t sa, int32_t sb, const kaldi::LatticeWeight& wa,
                           const kaldi::LatticeWeight& wb) {
  const int c = fst::Compare(wa, wb);
  if (c != 0 || sa == sb) return c;
  std::vector<int32_t> a;
  std::vector<int32_t> b;
  repo.convertToVector(sa, &a);
  repo.convertToVector(sb, &b);
  // At equal weight the longer string compares as less; at equal length the first differing label
  // decides.
  if (a.size() > b.size()) return -1;
  if (a.size() < b.size()) return 1;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] < b[i]) return -1;
    if (a[i] > b[i]) return 1;
  }
  return 0;
}

}  // namespace ravix
