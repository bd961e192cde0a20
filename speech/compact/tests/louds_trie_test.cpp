/*
 * Checks a trie that maps strings to numbers and back, from building it in memory to loading it
 * from a path or a stream. The expected ids come from sorting the words by length and then by
 * bytes, and a labelled trie answers with its labels instead of those ids. The tests look at
 * answers, at the tree's bits and at written bytes, so a change in node order or layout shows up
 * even when lookups still agree. Later tests damage a record through its object form, write it and
 * load it again, expecting a given error text.
 */
#include <gtest/gtest.h>

#include <fst/vector-fst.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compact/serialization/transform.h"
#include "compact/util/louds_trie.h"
#include "port/testing/temp_root.h"
#include "test_files.h"

namespace compact {
namespace util {
namespace {

using compact::testing::errorOf;

using port::testing::TempRoot;
using Found = std::pair<bool, uint32_t>;

// Serializes to memory so that two tries can be compared byte for byte, which also catches
// differences that lookups would not show.
std::string bytesOf(const LoudsTrie &trie) {
    std::stringstream out;
    trie.write(out);
    return out.str();
}


// Strings in length-then-lexicographic order with unsigned bytes: the ids
// a trie gives.
std::vector<std::string> idOrder(std::vector<std::string> words) {
    // The comparison of std::string orders char as unsigned, so "\x80" sorts after "a" even where
    // char is signed. Comparing the chars by hand could give another order than the trie's.
    std::sort(words.begin(), words.end(), [](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return words;
}

// Sorting by length first puts "b" before "ab": the ids are a=0, b=1, ab=2. Plain dictionary order
// would give "ab" id 1. Without labels, getNthLabel returns the id itself.
TEST(LoudsTrie, IdsFollowLengthThenBytesAndLookupsMissOtherStrings) {
    const LoudsTrie trie(std::unordered_set<std::string>{"a", "ab", "b"});
    EXPECT_EQ(trie.size(), 3u);
    EXPECT_EQ(trie.find(std::string("a")), Found(true, 0));
    EXPECT_EQ(trie.find(std::string("b")), Found(true, 1));
    EXPECT_EQ(trie.find(std::string("ab")), Found(true, 2));
    for (const char *missing : {"c", "ba", "", "abc"}) {
        EXPECT_FALSE(trie.find(std::string(missing)).first) << missing;
    }
    EXPECT_EQ(trie.find(2u), "ab");
    EXPECT_EQ(trie.getNthLabel(1), 1u);

    // Two branches of equal depth: "ac" and "ba" join the first byte of one word to the second
    // byte of the other, so a lookup that ignored which parent a node hangs from would accept
    // them. "a" and "b" exist as nodes but end no word.
    const LoudsTrie pairs(std::unordered_set<std::string>{"aa", "bc"});
    EXPECT_EQ(pairs.find(std::string("aa")), Found(true, 0));
    EXPECT_EQ(pairs.find(std::string("bc")), Found(true, 1));
    for (const char *missing : {"ac", "ba", "b", "a"}) {
        EXPECT_FALSE(pairs.find(std::string(missing)).first) << missing;
    }
}

TEST(LoudsTrie, EmptyStringAndEmptyVocabulary) {
    // The empty string ends at the root and, being shortest, takes id 0. Its text equals the
    // answer for an unknown id, so only the flag returned by the string lookup tells the two cases
    // apart.
    const LoudsTrie withEmpty(std::unordered_set<std::string>{"", "x"});
    EXPECT_EQ(withEmpty.size(), 2u);
    EXPECT_EQ(withEmpty.find(std::string()), Found(true, 0));
    EXPECT_EQ(withEmpty.find(std::string("x")), Found(true, 1));
    EXPECT_EQ(withEmpty.find(0u), "");
    EXPECT_EQ(withEmpty.find(1u), "x");

    const LoudsTrie empty(std::unordered_set<std::string>{});
    EXPECT_EQ(empty.size(), 0u);
    // The root is there even without words. The bits are 1 0 for the entry that leads to the root,
    // then 0 for a root without children, which makes 2 * 1 + 1 = 3 bits for one node.
    const auto &bits = empty.tree().structureBits();
    ASSERT_EQ(bits.size(), 3u);
    EXPECT_TRUE(bits.test(0));
    EXPECT_FALSE(bits.test(1));
    EXPECT_FALSE(bits.test(2));
    EXPECT_EQ(empty.tree().terminalBits().numOnes(), 0u);
    EXPECT_FALSE(empty.find(std::string()).first);
    EXPECT_FALSE(empty.find(std::string("a")).first);
    // Ids that no string has give no string rather than reading past the trie.
    EXPECT_EQ(empty.find(0u), "");
}

TEST(LoudsTrie, TreeNavigationOfASmallTrie) {
    // Nodes: 0 root, 1 'a', 2 'b', 3 'ab'.
    const LoudsTrie trie(std::unordered_set<std::string>{"a", "ab", "b"});
    // Nodes are numbered breadth first, so the children of a node are consecutive and firstChild
    // plus numChildren describes them. The root ends no word here, so the words with ids 0, 1 and
    // 2 end at nodes 1, 2 and 3, which is why nodeOfTerminal(2) is 3.
    const auto &tree = trie.tree();
    ASSERT_EQ(tree.numNodes(), 4u);
    EXPECT_EQ(tree.firstChild(0), 1u);
    EXPECT_EQ(tree.numChildren(0), 2u);
    EXPECT_EQ(tree.firstChild(1), 3u);
    EXPECT_EQ(tree.numChildren(1), 1u);
    EXPECT_EQ(tree.numChildren(2), 0u);
    EXPECT_EQ(tree.parent(3), 1u);
    EXPECT_EQ(tree.parent(2), 0u);
    EXPECT_FALSE(tree.isTerminal(0));
    EXPECT_EQ(tree.nodeOfTerminal(2), 3u);
    // 1 0 | 1 1 0 | 1 0 | 0 | 0
    const std::vector<bool> expected = {true, false, true, true, false, true, false, false, false};
    ASSERT_EQ(tree.structureBits().size(), expected.size());
    for (uint32_t p = 0; p < expected.size(); ++p) {
        EXPECT_EQ(tree.structureBits().test(p), expected[p]) << p;
    }
}

TEST(LoudsTrie, BytesAreUnsignedAndZeroIsAnOrdinaryCharacter) {
    // The lengths are given explicitly because a string built from "\0" alone would stop at the
    // zero byte and be empty. Unsigned order of the single bytes is 0x00, 'a', 0x80, 0xff, and the
    // two-byte word follows them. Signed chars would move 0x80 and 0xff to the front.
    const std::string high("\x80", 1);
    const std::string top("\xff", 1);
    const std::string zero("\0", 1);
    const std::string zeroA("\0a", 2);
    const LoudsTrie trie(std::unordered_set<std::string>{high, "a", top, zero, zeroA});
    EXPECT_EQ(trie.find(zero), Found(true, 0));
    EXPECT_EQ(trie.find(std::string("a")), Found(true, 1));
    EXPECT_EQ(trie.find(high), Found(true, 2));
    EXPECT_EQ(trie.find(top), Found(true, 3));
    EXPECT_EQ(trie.find(zeroA), Found(true, 4));
    EXPECT_EQ(trie.find(4u), zeroA);
    // The zero byte is a word here, but the string without bytes is not.
    EXPECT_FALSE(trie.find(std::string()).first);
}

TEST(LoudsTrie, LongestAcceptedString) {
    // 1001 bytes is the greatest length accepted and 1002 is refused while building. "q" is a
    // prefix of the long word, so the same chain of nodes has a word ending both at its top and at
    // its bottom.
    const std::string longest(1001, 'q');
    const LoudsTrie trie(std::unordered_set<std::string>{longest, "q"});
    EXPECT_EQ(trie.find(longest), Found(true, 1));
    EXPECT_EQ(trie.find(1u), longest);
    const std::string tooLong(1002, 'q');
    EXPECT_EQ(errorOf([&] { LoudsTrie(std::unordered_set<std::string>{tooLong}); }),
              "vocabToFST: recursion limit exceeded");
}

TEST(LoudsTrie, RandomVocabularyAgainstSortedList) {
    // The fixed seed gives the same vocabulary on repeated runs. The small alphabet makes many
    // words share prefixes, and the bytes 0x01 and 0xfe lie on either side of the letters to
    // exercise the byte order. Repeated draws are absorbed by the set, so the loop runs until 3000
    // distinct words exist.
    std::mt19937 rng(11);
    std::unordered_set<std::string> words;
    while (words.size() < 3000) {
        std::string w(1 + rng() % 9, ' ');
        for (char &c : w) {
            c = static_cast<char>("abcd\x01\xfe"[rng() % 6]);
        }
        words.insert(w);
    }
    const LoudsTrie trie(words);
    const auto ordered = idOrder(std::vector<std::string>(words.begin(), words.end()));
    ASSERT_EQ(trie.size(), ordered.size());
    for (uint32_t id = 0; id < ordered.size(); ++id) {
        ASSERT_EQ(trie.find(ordered[id]), Found(true, id)) << id;
        ASSERT_EQ(trie.find(id), ordered[id]);
    }
    // These probes contain 'e', which no word has, and reach 10 bytes where words stop at 9. Some
    // are still real words, so the set decides which answer is right.
    for (int i = 0; i < 2000; ++i) {
        std::string w(1 + rng() % 10, ' ');
        for (char &c : w) {
            c = static_cast<char>("abcde"[rng() % 5]);
        }
        EXPECT_EQ(trie.find(w).first, words.count(w) == 1) << w;
    }
}

TEST(LoudsTrie, InputOrderDoesNotChangeTheBytes) {
    std::vector<std::string> words;
    for (int i = 0; i < 500; ++i) {
        // 7919 and 1000 share no factor, so the 500 remainders are distinct and no word is lost to
        // a duplicate.
        words.push_back("w" + std::to_string(i * 7919 % 1000));
    }
    std::unordered_set<std::string> forward(words.begin(), words.end());
    // Another insertion order and bucket count let this set iterate differently from the first
    // one, although both hold the same words.
    std::unordered_set<std::string> backward(16);
    for (auto it = words.rbegin(); it != words.rend(); ++it) {
        backward.insert(*it);
    }
    const std::string bytes = bytesOf(LoudsTrie(forward));
    EXPECT_EQ(bytes, bytesOf(LoudsTrie(backward)));
    // In a size-prefixed FlatBuffer the first 4 bytes hold the size and the next 4 the root
    // offset, so the identifier starts at byte 8.
    EXPECT_EQ(bytes.substr(8, 4), "TRIE");
}

TEST(LoudsTrie, LabelledTrie) {
    // Ids and labels differ on purpose: x has id 0 and label 7, y has id 1 and label 3. Both find
    // overloads speak in labels, while getNthLabel translates an id into its label.
    const LoudsTrie trie(std::unordered_map<std::string, unsigned int>{{"x", 7}, {"y", 3}});
    EXPECT_TRUE(trie.hasLabels());
    EXPECT_EQ(trie.find(std::string("x")), Found(true, 7));
    EXPECT_EQ(trie.find(std::string("y")), Found(true, 3));
    EXPECT_EQ(trie.find(3u), "y");
    EXPECT_EQ(trie.find(7u), "x");
    EXPECT_EQ(trie.getNthLabel(0), 7u);
    EXPECT_EQ(trie.getNthLabel(1), 3u);
    // Label 0 belongs to no key: it maps to id 0.
    EXPECT_EQ(trie.find(0u), "x");
    // Beyond the largest label there is no string.
    EXPECT_EQ(trie.find(8u), "");
}

TEST(LoudsTrie, WrittenTrieLoadsFromPathAndStreamWithTheSameAnswers) {
    TempRoot root("cmpx");
    std::unordered_map<std::string, unsigned int> labelled;
    for (unsigned i = 0; i < 300; ++i) {
        // Labels run from 1000 down to 701, so they leave a large gap below and cannot be mistaken
        // for the ids 0 to 299.
        labelled["key" + std::to_string(i)] = 1000 - i;
    }
    const LoudsTrie built(labelled);
    const std::string path = root.path() + "/words.trie";
    built.write(path);
    EXPECT_EQ(testing::readFile(path).substr(8, 4), "TRIE");
    std::stringstream stream;
    built.write(stream);
    const LoudsTrie mapped(path);
    const LoudsTrie streamed(stream);
    // Both ways of loading must give the same answers and also write the same bytes again. "key"
    // is a prefix shared by the stored words but is no word itself.
    for (const auto *trie : {&mapped, &streamed}) {
        ASSERT_EQ(trie->size(), built.size());
        EXPECT_TRUE(trie->hasLabels());
        for (const auto &entry : labelled) {
            EXPECT_EQ(trie->find(entry.first), Found(true, entry.second));
            EXPECT_EQ(trie->find(entry.second), entry.first);
        }
        EXPECT_FALSE(trie->find(std::string("key")).first);
        EXPECT_EQ(bytesOf(*trie), bytesOf(built));
    }
}

TEST(LoudsTrie, SeveralThreadsQueryOneMappedTrie) {
    TempRoot root("cmpx");
    std::unordered_set<std::string> words;
    for (int i = 0; i < 2000; ++i) {
        words.insert(std::to_string(i * 31));
    }
    const std::string path = root.path() + "/t.trie";
    LoudsTrie(words).write(path);
    const LoudsTrie trie(path);
    std::vector<std::thread> threads;
    // One counter for each thread, so no two threads write the same element. The results are added
    // up here and checked once after the joins, not by assertions inside the threads.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        // Thread t takes the words t, t + 4, t + 8 and so on, 500 of them.
        threads.emplace_back([&, t] {
            for (int i = t; i < 2000; i += 4) {
                const std::string w = std::to_string(i * 31);
                const auto found = trie.find(w);
                wrong[t] += !found.first || trie.find(found.second) != w;
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// A record edited through its object form, written and loaded back.
std::string loadErrorOf(const serialization::LoudsTrieDataT &object) {
    std::stringstream stream;
    serialization::writeToStream(object, serialization::kTrieId, stream);
    // The trie is built inside the callback so that an exception from its constructor reaches
    // errorOf.
    return errorOf([&] { LoudsTrie trie(stream); });
}

TEST(LoudsTrie, RecordsThatDoNotDescribeATrieAreRefused) {
    const LoudsTrie labelled(std::unordered_map<std::string, unsigned int>{{"ab", 1}, {"b", 2}});
    {
        // Each block starts from a fresh object, so one damage cannot hide another. The two label
        // arrays belong together: dropping either one makes the load fail.
        auto object = labelled.toLoudsTrieDataT();
        object->id_to_label.reset();
        EXPECT_EQ(loadErrorOf(*object), "Null pointer in src/util/transform line 230");
    }
    {
        auto object = labelled.toLoudsTrieDataT();
        object->label_to_id.reset();
        EXPECT_EQ(loadErrorOf(*object), "Null pointer in src/util/transform line 232");
    }
    {
        auto object = labelled.toLoudsTrieDataT();
        object->tree.reset();
        EXPECT_EQ(loadErrorOf(*object), "Null pointer in src/util/transform line 224");
    }
    {
        auto object = labelled.toLoudsTrieDataT();
        object->characters.pop_back();
        EXPECT_NE(loadErrorOf(*object).find("characters stored"), std::string::npos);
    }
    {
        // Terminal bits of another trie: node counts disagree.
        auto object = labelled.toLoudsTrieDataT();
        // The trie of "a" has 2 nodes and the labelled one has 4, so the terminal bits no longer
        // fit the structure bits.
        object->tree->terminal_bits = LoudsTrie(std::unordered_set<std::string>{"a"}).tree().terminalBits()
                                          .toRankSelectBitSetDataT();
        EXPECT_NE(loadErrorOf(*object).find("LoudsTreeData"), std::string::npos);
    }
    {
        // Same counts, but node 1 is its own parent: a loop for find(id).
        auto object = labelled.toLoudsTrieDataT();
        // Both sequences have 9 bits with 4 ones, so counting cannot tell them apart. The groups
        // read 1 0 | 0 | 1 1 1 0 | 0 | 0: the root has no children, and node 1 has three, nodes 1,
        // 2 and 3. Walking up from node 1 would never reach the root.
        BitSetBuilder bits;
        for (bool b : {true, false, false, true, true, true, false, false, false}) {
            bits.push_back(b);
        }
        object->tree->louds_bits = RankSelectBitSet(bits, true).toRankSelectBitSetDataT();
        EXPECT_NE(loadErrorOf(*object).find("does not follow its parent"), std::string::npos);
    }
    EXPECT_EQ(errorOf([] { LoudsTrie(nullptr, nullptr); }), "Null pointer in src/util/transform line 223");
    // The cast gives the null pointer a type, which settles that the constructor taking a stored
    // record is called.
    EXPECT_EQ(errorOf([] { fstext::LoudsTree(static_cast<const serialization::LoudsTreeData *>(nullptr)); }),
              "Null pointer in src/fstext/transform line 148");
}

TEST(LoudsTrie, StoredCountsOfOnesAreNotTrusted) {
    const LoudsTrie trie(std::unordered_set<std::string>{"a", "bc"});
    auto object = trie.toLoudsTrieDataT();
    // Only 2 bits are really set. If the stored 9 were believed, id 5 would pass as valid further
    // down; size() giving 2 shows that the ones are counted again on loading.
    object->tree->terminal_bits->bitset->num_ones = 9;
    std::stringstream stream;
    serialization::writeToStream(*object, serialization::kTrieId, stream);
    const LoudsTrie loaded(stream);
    EXPECT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded.find(1u), "bc");
    // An id past the strings has no string (and no endless walk to the root).
    EXPECT_EQ(loaded.find(5u), "");
}

TEST(LoudsTrie, LoadErrorsOfPathsAndStreams) {
    TempRoot root("cmpx");
    const std::string missing = root.path() + "/missing.trie";
    EXPECT_EQ(errorOf([&] { LoudsTrie trie(missing); }), "Unable to map file: " + missing);
    const std::string garbage = root.path() + "/garbage.trie";
    // This file can be mapped but its content is no trie, so the failure comes from the
    // verification step and not from opening the path.
    testing::writeBytes(garbage, std::string(64, '\x07'));
    EXPECT_EQ(errorOf([&] { LoudsTrie trie(garbage); }), "Unable to verify " + garbage);
    std::istringstream empty("");
    // The type name in the message is the mangled form that typeid gives under the Itanium C++
    // ABI, so the expected text depends on that ABI.
    EXPECT_EQ(errorOf([&] { LoudsTrie trie(empty); }),
              "Could not load data of type N7compact13serialization13LoudsTrieDataE from istream");
    std::string bytes = bytesOf(LoudsTrie(std::unordered_set<std::string>{"a"}));
    // The size prefix still states the old length, so the stream ends before the promised bytes
    // arrive. The test asks only for some error, not for a certain text.
    bytes.resize(bytes.size() - 9);
    std::istringstream truncated(bytes);
    EXPECT_NE(errorOf([&] { LoudsTrie trie(truncated); }), "");
}

TEST(LoudsTree, NonTreeFstsAreRefused) {
    std::vector<fst::StdArc> arcs;
    fst::StdVectorFst noStart;
    noStart.AddState();
    EXPECT_EQ(errorOf([&] { fstext::LoudsTree(noStart, false, arcs); }),
              "Can't create LOUDS tree from FST with no start state");
    // State 3 is reached from both 1 and 2. Four states with four arcs cannot form a tree, which
    // would have three, and a node with two parents has no single place in the node order.
    fst::StdVectorFst diamond;
    for (int i = 0; i < 4; ++i) {
        diamond.AddState();
    }
    diamond.SetStart(0);
    diamond.AddArc(0, fst::StdArc(1, 1, 0, 1));
    diamond.AddArc(0, fst::StdArc(2, 2, 0, 2));
    diamond.AddArc(1, fst::StdArc(3, 3, 0, 3));
    diamond.AddArc(2, fst::StdArc(3, 3, 0, 3));
    EXPECT_EQ(errorOf([&] { fstext::LoudsTree(diamond, false, arcs); }), "LOUDS tree constructed with non-tree FST");
}

}  // namespace
}  // namespace util
}  // namespace compact
