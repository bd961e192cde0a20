#include "ravix/decoder/string_repository.h"

#include <algorithm>
#include <boost/container_hash/hash.hpp>

namespace ravix {
namespace {

const std::pair<int32_t, int32_t> kEmptyKey(0, 0);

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
}

int32_t StringRepository::successor(int32_t id, int32_t label) {
  if (label == 0) return id;
  int32_t& slot = mMap[Key(id, label)];
  if (slot != 0) return slot;
  const auto next = static_cast<int32_t>(mEntries.size());
  mEntries.emplace_back(id, label);
  slot = next;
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
    const auto found = mMap.find(Key(b, label));
    // A child above a cannot be a prefix of a.
    if (found == mMap.end() || found->second > a) break;
    b = found->second;
  }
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
  return static_cast<uint32_t>(mMap.bucket_count() * 12 + mEntries.capacity() * 8 + 72);
}

void StringRepository::rebuild(const std::vector<int32_t>& liveIds) {
  if (!mMap.empty()) mMap.clear_no_resize();
  mMap.resize(0);  // shrinks towards the default 32 buckets
  int32_t largest = 0;
  for (int32_t id : liveIds) {
    while (id != 0) {
      int32_t& slot = mMap[Key(mEntries[id].first, mEntries[id].second)];
      if (slot == id) break;
      slot = id;
      largest = std::max(largest, id);
      id = mEntries[id].first;
    }
  }
  mEntries.resize(static_cast<size_t>(largest) + 1);
  mEntries.shrink_to_fit();
}

int compareWeightedStrings(const StringRepository& repo, int32_t sa, int32_t sb, const kaldi::LatticeWeight& wa,
                           const kaldi::LatticeWeight& wb) {
  const int c = fst::Compare(wa, wb);
  if (c != 0 || sa == sb) return c;
  std::vector<int32_t> a;
  std::vector<int32_t> b;
  repo.convertToVector(sa, &a);
  repo.convertToVector(sb, &b);
  if (a.size() > b.size()) return -1;
  if (a.size() < b.size()) return 1;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] < b[i]) return -1;
    if (a[i] > b[i]) return 1;
  }
  return 0;
}

}  // namespace ravix
