/*
 * Pins down a table that interns label sequences as integer ids, with 0 for the empty string and a
 * new id for each sequence not seen before. Ids come from successor, convertFromVector or
 * appendLabels and are read back with convertToVector, so that one sequence has one id. Several
 * tests then call rebuild with a list of live ids and ask for the same sequences again, which
 * shows that survivors and their prefixes keep their ids while numbers above the largest survivor
 * are handed out anew.
 */
#include "ravix/decoder/string_repository.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace ravix {
namespace {

using Labels = std::vector<int32_t>;
using kaldi::LatticeWeight;

Labels labelsOf(const StringRepository& repo, int32_t id) {
  Labels out{99};  // cleared first
  repo.convertToVector(id, &out);
  return out;
}

TEST(StringRepositoryTest, HandsOutIdsInOrderOfFirstUse) {
  StringRepository repo;
  EXPECT_EQ(repo.successor(0, 7), 1);
  EXPECT_EQ(repo.successor(1, 8), 2);
  EXPECT_EQ(repo.successor(0, 8), 3);
  EXPECT_EQ(repo.successor(1, 8), 2);
  // Label 0 is epsilon: nothing is created.
  EXPECT_EQ(repo.successor(2, 0), 2);
  // Ids 0 to 3: the empty string has an entry of its own.
  EXPECT_EQ(repo.numEntries(), 4u);
  EXPECT_EQ(labelsOf(repo, 2), (Labels{7, 8}));
  EXPECT_EQ(labelsOf(repo, 0), Labels{});
  const Labels empty;
  EXPECT_EQ(repo.convertFromVector(empty), 0);
  const Labels seq{7, 8, 9};
  // Ids 1 and 2 already stand for {7} and {7, 8}, so a single new entry is made, with id 4.
  // Appending {8, 9} to id 1 then reaches that same entry.
  EXPECT_EQ(repo.convertFromVector(seq), 4);
  EXPECT_EQ(repo.appendLabels(1, seq.data() + 1, seq.data() + 3), 4);
}

// Strings with many children (the empty one, and one extended by every
// label of a wide fan-out) keep every child findable, before and after a
// rebuild, and the common prefix walks through them.
TEST(StringRepositoryTest, StringsWithManyChildren) {
  StringRepository repo;
  const int32_t stem = repo.convertFromVector(Labels{3, 4});
  std::map<int32_t, Labels> made;
  for (int32_t label = 1; label <= 40; ++label) {
    made[repo.successor(0, label + 100)] = {label + 100};
    made[repo.successor(stem, label)] = {3, 4, label};
  }
  // 40 children of the empty string, 40 of the stem, and the two strings {3} and {3, 4} that make
  // up the stem. numEntries is one more because it counts the empty string.
  EXPECT_EQ(repo.numKeys(), 82u);
  for (const auto& [id, labels] : made) {
    EXPECT_EQ(labelsOf(repo, id), labels);
    EXPECT_EQ(repo.convertFromVector(labels), id);
  }
  Labels prefix{3, 4, 33, 9};
  repo.reduceToCommonPrefix(repo.convertFromVector(Labels{3, 4, 33}), &prefix);
  EXPECT_EQ(prefix, (Labels{3, 4, 33}));
  EXPECT_EQ(repo.numEntries(), 83u);

  // The stem took ids 1 and 2, and label k took 2k + 1 and 2k + 2, so the multiples of three mix
  // children of both parents and end at 81. The map yields them ascending, which makes live.back()
  // the largest.
  std::vector<int32_t> live;
  for (const auto& entry : made) {
    if (entry.first % 3 == 0) live.push_back(entry.first);
  }
  repo.rebuild(live);
  for (const int32_t id : live) EXPECT_EQ(repo.convertFromVector(made[id]), id);
  EXPECT_EQ(repo.numEntries(), static_cast<size_t>(live.back()) + 1);
}

// Random extensions from random live strings (few labels, so strings get
// many children; one label of many values, so some get very many), with
// rebuilds between rounds: every live string keeps its id and labels, a
// string asked for again gets the id it had, the common prefix of two
// strings is the one of their label vectors, and new ids follow the
// largest id that may be read.
TEST(StringRepositoryTest, AgreesWithAPlainTableOfSequences) {
  std::mt19937 random(11);
  StringRepository repo;
  // The plain model of the table, kept in both directions: ids finds the id of a sequence, labels
  // the sequence of an id. Both start with the empty string under 0, as does the pool that parents
  // are drawn from.
  std::map<Labels, int32_t> ids{{Labels{}, 0}};
  std::vector<int32_t> pool{0};
  std::map<int32_t, Labels> labels{{0, {}}};
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 2000; ++i) {
      const int32_t from = pool[random() % pool.size()];
      const int32_t label = random() % 4 == 0 ? 1 + static_cast<int32_t>(random() % 60)
                                              : 1 + static_cast<int32_t>(random() % 3);
      Labels longer = labels[from];
      longer.push_back(label);
      // Read before the call: a new string must get exactly this number as its id, and a known one
      // must leave the count unchanged.
      const size_t entries = repo.numEntries();
      const int32_t id = repo.successor(from, label);
      const auto known = ids.find(longer);
      if (known != ids.end()) {
        ASSERT_EQ(id, known->second);
        ASSERT_EQ(repo.numEntries(), entries);
      } else {
        ASSERT_EQ(static_cast<size_t>(id), entries);
        ids[longer] = id;
        labels[id] = longer;
        pool.push_back(id);
      }
      if (i % 50 == 0) {
        const int32_t other = pool[random() % pool.size()];
        Labels common = labels[other];
        repo.reduceToCommonPrefix(id, &common);
        const Labels& mine = labels[id];
        const Labels& theirs = labels[other];
        // The end is cut to the shorter length because this form of std::mismatch reads the second
        // range as far as the first one goes.
        const size_t n = std::mismatch(mine.begin(), mine.begin() + std::min(mine.size(), theirs.size()),
                                       theirs.begin()).first - mine.begin();
        ASSERT_EQ(common, Labels(mine.begin(), mine.begin() + n));
      }
    }
    for (const auto& [id, sequence] : labels) ASSERT_EQ(labelsOf(repo, id), sequence);
    // Keep a random third of the strings (and so their prefixes).
    std::vector<int32_t> live;
    // Id 0 is not passed as live, yet the empty string is expected to survive.
    for (const int32_t id : pool) {
      if (id != 0 && random() % 3 == 0) live.push_back(id);
    }
    std::sort(live.begin(), live.end());
    repo.rebuild(live);
    std::map<Labels, int32_t> keptIds{{Labels{}, 0}};
    std::map<int32_t, Labels> keptLabels{{0, {}}};
    for (const int32_t id : live) {
      // Dropping labels from the end visits each nonempty prefix, so keeping {1, 2, 3} keeps {1,
      // 2} and {1} too, even if they were not drawn.
      for (Labels prefix = labels[id]; !prefix.empty(); prefix.pop_back()) {
        keptIds[prefix] = ids[prefix];
        keptLabels[ids[prefix]] = prefix;
      }
    }
    ids.swap(keptIds);
    labels.swap(keptLabels);
    pool.clear();
    for (const auto& entry : labels) pool.push_back(entry.first);
    // The empty string is in the model but is no key, hence the minus one.
    ASSERT_EQ(repo.numKeys(), labels.size() - 1);
    ASSERT_EQ(repo.numEntries(), static_cast<size_t>(labels.rbegin()->first) + 1);
    for (const auto& [sequence, id] : ids) ASSERT_EQ(repo.convertFromVector(sequence), id);
  }
}

TEST(StringRepositoryTest, ConcatenatesAndRemovesPrefixes) {
  StringRepository repo;
  const int32_t a = repo.convertFromVector(Labels{1, 2});
  const int32_t b = repo.convertFromVector(Labels{3, 4, 5});
  EXPECT_EQ(labelsOf(repo, repo.concatenate(a, b)), (Labels{1, 2, 3, 4, 5}));
  EXPECT_EQ(repo.concatenate(a, 0), a);
  EXPECT_EQ(repo.concatenate(0, b), b);

  const size_t before = repo.numEntries();
  EXPECT_EQ(repo.removePrefix(b, 0), b);
  EXPECT_EQ(repo.numEntries(), before);
  EXPECT_EQ(repo.removePrefix(b, 3), 0);
  EXPECT_EQ(repo.removePrefix(b, 10), 0);
  // Until now {4, 5} was just the tail of b; here it becomes a string with an id of its own.
  EXPECT_EQ(labelsOf(repo, repo.removePrefix(b, 1)), (Labels{4, 5}));
}

TEST(StringRepositoryTest, ReducesToCommonPrefix) {
  StringRepository repo;
  const int32_t abc = repo.convertFromVector(Labels{1, 2, 3});
  // Stored so that the cases below meet a known sibling of abc as well as sequences the repository
  // does not hold.
  repo.convertFromVector(Labels{1, 2, 4, 5});
  struct Case {
    int32_t a;
    Labels in;
    Labels expected;
  };
  const std::vector<Case> cases = {
      {abc, {}, {}},
      {abc, {1, 2, 3}, {1, 2, 3}},
      {abc, {1, 2, 4, 5}, {1, 2}},
      {abc, {1, 0, 2}, {1, 2}},      // epsilon labels are skipped
      {abc, {1, 2, 3, 7}, {1, 2, 3}},  // a longer string unknown to the repository
      {abc, {9}, {}},
      {0, {1, 2}, {}},
  };
  for (const auto& c : cases) {
    Labels labels = c.in;
    repo.reduceToCommonPrefix(c.a, &labels);
    EXPECT_EQ(labels, c.expected) << "case " << (&c - cases.data());
  }
}

TEST(StringRepositoryTest, ComparesWeightedStrings) {
  StringRepository repo;
  const int32_t shortId = repo.convertFromVector(Labels{5});
  const int32_t small = repo.convertFromVector(Labels{5, 1});
  const int32_t large = repo.convertFromVector(Labels{5, 2});
  const LatticeWeight w(1, 2);
  // 1 means that the first string is the better one: a total cost of 2 beats 3.
  EXPECT_EQ(compareWeightedStrings(repo, small, large, LatticeWeight(1, 1), w), 1);  // weight first
  // Both totals are 3, so the first component decides and the smaller one wins, which is the
  // second string here.
  EXPECT_EQ(compareWeightedStrings(repo, small, large, LatticeWeight(2, 1), LatticeWeight(1, 2)), -1);
  // With equal weights the shorter string wins. At equal length the larger label at the first
  // difference wins, so {5, 2} beats {5, 1}.
  EXPECT_EQ(compareWeightedStrings(repo, shortId, small, w, w), 1);
  EXPECT_EQ(compareWeightedStrings(repo, small, shortId, w, w), -1);
  EXPECT_EQ(compareWeightedStrings(repo, small, large, w, w), -1);
  EXPECT_EQ(compareWeightedStrings(repo, large, small, w, w), 1);
  EXPECT_EQ(compareWeightedStrings(repo, small, small, w, w), 0);
}

TEST(StringRepositoryTest, RebuildKeepsTheChainsOfLiveIds) {
  StringRepository repo;
  EXPECT_EQ(repo.successor(0, 11), 1);  // z
  EXPECT_EQ(repo.successor(0, 12), 2);
  EXPECT_EQ(repo.successor(1, 13), 3);  // y
  EXPECT_EQ(repo.successor(2, 14), 4);
  EXPECT_EQ(repo.successor(3, 15), 5);  // x
  EXPECT_EQ(repo.successor(4, 16), 6);
  // Id 5 is {11, 13, 15}, reached through 3 and 1, so these three stay and 2, 4 and 6 go.
  repo.rebuild({5});
  EXPECT_EQ(repo.numEntries(), 6u);
  EXPECT_EQ(repo.numKeys(), 3u);
  EXPECT_EQ(repo.successor(3, 15), 5);
  EXPECT_EQ(labelsOf(repo, 5), (Labels{11, 13, 15}));
  // A dropped string is made again under a new id.
  EXPECT_EQ(repo.successor(2, 14), 6);
}

TEST(StringRepositoryTest, RebuildReleasesMemoryAndKeepsEveryLiveString) {
  StringRepository repo;
  const uint32_t fresh = repo.sizeInBytes();
  EXPECT_EQ(fresh, 32u * 12 + 16 + 72);
  std::mt19937 random(7);
  std::map<int32_t, Labels> kept;
  for (int i = 0; i < 3000; ++i) {
    Labels labels(1 + random() % 12);
    // Labels start at 1 because 0 is epsilon and would be missing from the stored string when it
    // is read back.
    for (auto& l : labels) l = 1 + static_cast<int32_t>(random() % 5);
    const int32_t id = repo.convertFromVector(labels);
    if (i % 100 == 0) kept[id] = labels;
  }
  const uint32_t grown = repo.sizeInBytes();
  std::vector<int32_t> live;
  for (const auto& entry : kept) live.push_back(entry.first);
  repo.rebuild(live);
  EXPECT_LT(repo.sizeInBytes(), grown);
  for (const auto& entry : kept) {
    EXPECT_EQ(labelsOf(repo, entry.first), entry.second);
    EXPECT_EQ(repo.convertFromVector(entry.second), entry.first);
  }
  // With nothing live the table is as small as a fresh one, and ids start from 1 again.
  repo.rebuild({});
  EXPECT_EQ(repo.sizeInBytes(), fresh);
  EXPECT_EQ(repo.successor(0, 1), 1);
}

}  // namespace
}  // namespace ravix
