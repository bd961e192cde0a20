/*
 * Exercises maps between strings and ids: a trie built from words or from words with numbers, and
 * a wrapper that answers a default for strings its inner map lacks. The tests look entries up in
 * both directions, write the maps to files and streams, and load them directly or through loaders
 * that choose the class by the stored identifier. Records that must be refused are made by hand or
 * by cutting a good file, and the exact error text is compared. The last test lets the flatc
 * program read a stored map, as a check of the format that does not depend on the loading code.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "compact/serialization/transform.h"
#include "compact/util/louds_trie.h"
#include "compact/util/trie_bimap.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "test_files.h"

namespace compact {
namespace util {
namespace {

using compact::testing::errorOf;

using port::testing::TempRoot;
using Found = std::pair<bool, uint32_t>;


// Returns the base type because the wrapper's constructor takes a shared TrieBiMap as its inner
// map.
std::shared_ptr<TrieBiMap> trieOf(std::unordered_set<std::string> words) {
    return std::make_shared<LoudsTrie>(words);
}

TEST(DefaultValueTrie, AnswersTheDefaultForUnknownStrings) {
    auto inner = trieOf({"a", "b"});
    const DefaultValueTrie trie(-1, inner);
    EXPECT_EQ(trie.find(std::string("a")), Found(true, 0));
    // The default of -1 comes back through an unsigned 32-bit answer, hence 0xFFFFFFFF. The flag
    // is true even for an unknown string, so callers cannot use it to detect a miss.
    EXPECT_EQ(trie.find(std::string("z")), Found(true, 0xFFFFFFFFu));
    EXPECT_EQ(trie.size(), 2u);
    EXPECT_EQ(trie.getNthLabel(1), 1u);
    // An unsigned argument selects the reverse lookup, from id to string.
    EXPECT_EQ(trie.find(1u), "b");
    EXPECT_EQ(trie.getDefaultValue(), -1);
}

TEST(DefaultValueTrie, WrittenMapLoadsFromPathAndStream) {
    TempRoot root("cmpx");
    auto inner = trieOf({"a", "b"});
    const DefaultValueTrie built(-1, inner);
    const std::string path = root.path() + "/map.dvtr";
    built.write(path);
    EXPECT_EQ(testing::readFile(path).substr(8, 4), "DVTR");
    std::stringstream stream;
    built.write(stream);
    const DefaultValueTrie mapped(path);
    const DefaultValueTrie streamed(stream);
    // Both loads must restore the default as well as the inner trie, in both directions of lookup.
    for (const auto *trie : {&mapped, &streamed}) {
        EXPECT_EQ(trie->getDefaultValue(), -1);
        EXPECT_EQ(trie->find(std::string("b")), Found(true, 1));
        EXPECT_EQ(trie->find(std::string("q")), Found(true, 0xFFFFFFFFu));
        EXPECT_EQ(trie->find(0u), "a");
    }
}

TEST(DefaultValueTrie, OnlyAWrappedLoudsTrieCanBeWritten) {
    auto inner = trieOf({"a"});
    std::shared_ptr<TrieBiMap> middle = std::make_shared<DefaultValueTrie>(5, inner);
    const DefaultValueTrie outer(7, middle);
    // The string is missing from the innermost trie, so the middle wrapper answers 5 and reports
    // it as found. The outer wrapper sees a hit and its own 7 is not used.
    EXPECT_EQ(outer.find(std::string("x")), Found(true, 5));
    std::stringstream out;
    // Nesting works in memory, but writing needs a LoudsTrie directly inside. The expected text
    // contains a mangled name with the NDK library's inline namespace, so it matches only with
    // that standard library.
    EXPECT_EQ(errorOf([&] { outer.write(out); }),
              "type NSt6__ndk110shared_ptrIN7compact4util9TrieBiMapEEE is not supported");
}

// Sends a record through the real writer and the stream constructor; an empty result means that it
// loaded.
std::string loadErrorOf(const serialization::DefaultValueTrieDataT &object) {
    std::stringstream stream;
    serialization::writeToStream(object, serialization::kDefaultValueTrieId, stream);
    return errorOf([&] { DefaultValueTrie trie(stream); });
}

TEST(DefaultValueTrie, StoredRecordsWithoutALoudsTrieAreRefused) {
    auto inner = trieOf({"a"});
    const DefaultValueTrie built(3, inner);
    auto object = built.toDefaultValueTrieDataT();
    // The object form writes no value for tag 0: write the table by hand.
    flatbuffers::FlatBufferBuilder builder;
    // FlatBuffers tables cannot be built inside one another, so the nested trie is finished before
    // the outer table is started.
    const auto nested = serialization::LoudsTrieData::Pack(builder, object->trie.AsLoudsTrieData());
    serialization::DefaultValueTrieDataBuilder table(builder);
    table.add_default_value(3);
    // The trie attached below is intact and only its tag says NONE, so the tag alone causes the
    // refusal.
    table.add_trie_type(serialization::TrieBiMapData::NONE);
    table.add_trie(nested.Union());
    builder.FinishSizePrefixed(table.Finish(), "DVTR");
    // The length is passed explicitly because the buffer contains zero bytes, at which a plain C
    // string would end.
    std::stringstream stream(std::string(reinterpret_cast<const char *>(builder.GetBufferPointer()), builder.GetSize()));
    EXPECT_EQ(errorOf([&] { DefaultValueTrie trie(stream); }), "cannot construct a TrieBiMap from underlying type 0");

    // Reset clears the value along with the tag, so the written record has no trie at all. It
    // fails at a null check instead of the type check that stopped the record above.
    object->trie.Reset();
    EXPECT_EQ(loadErrorOf(*object), "Null pointer in src/util/transform line 153");
    EXPECT_EQ(errorOf([] { DefaultValueTrie(nullptr, nullptr); }), "Null pointer in src/util/transform line 152");
}

TEST(TrieBiMap, LoadersChooseTheKindByIdentifier) {
    TempRoot root("cmpx");
    const std::string triePath = root.path() + "/w.trie";
    const std::string mapPath = root.path() + "/w.dvtr";
    const LoudsTrie louds(std::unordered_set<std::string>{"one", "two", "three"});
    louds.write(triePath);
    auto inner = trieOf({"one", "two", "three"});
    DefaultValueTrie(9, inner).write(mapPath);

    // Each file is loaded from its path and again from a stream over the same bytes, and both
    // results must have the same class and contents.
    for (const auto &path : {triePath, mapPath}) {
        const auto fromFile = TrieBiMap::loadConcreteObjectFromFile(path);
        std::istringstream in(testing::readFile(path));
        const auto fromStream = TrieBiMap::loadConcreteObjectFromStream(in);
        const bool isDefault = path == mapPath;
        for (const auto *map : {fromFile.get(), fromStream.get()}) {
            EXPECT_EQ(dynamic_cast<const DefaultValueTrie *>(map) != nullptr, isDefault);
            EXPECT_EQ(dynamic_cast<const LoudsTrie *>(map) != nullptr, !isDefault);
            EXPECT_EQ(map->size(), 3u);
            // Ids follow the levels of the trie, not the alphabet: "two" ends at depth 3 and
            // "three" at depth 5, so "two" comes first with id 1 and "three" has id 2.
            EXPECT_EQ(map->find(std::string("two")), Found(true, 1));
            // The same unknown string separates the two kinds: the wrapper reports a hit with its
            // default 9, the bare trie a miss with 0.
            EXPECT_EQ(map->find(std::string("six")), isDefault ? Found(true, 9) : Found(false, 0));
            EXPECT_EQ(map->find(2u), "three");
        }
    }

    const std::string other = root.path() + "/other";
    std::vector<uint32_t> values{1, 2};
    serialization::BitSetDataT bits;
    // The word 3 has its two lowest bits set, which agrees with the two counts below. The buffer
    // is a consistent one, and only its identifier is foreign to the loader.
    bits.words = {3};
    bits.num_bits = 2;
    bits.num_ones = 2;
    serialization::writeToPath(bits, "PKSM", other);
    EXPECT_EQ(errorOf([&] { TrieBiMap::loadConcreteObjectFromFile(other); }),
              "loadFromHolder: File id PKSM not recognized");
    std::istringstream empty("");
    EXPECT_EQ(errorOf([&] { TrieBiMap::loadConcreteObjectFromStream(empty); }),
              "loadStreamReturnFileId: Could not load data of type from istream");
    const std::string missing = root.path() + "/none";
    EXPECT_EQ(errorOf([&] { TrieBiMap::loadConcreteObjectFromFile(missing); }),
              "Unable to map file: " + missing);
    // A "TRIE" identifier on another table does not verify as a trie.
    const std::string wrong = root.path() + "/wrong.trie";
    std::string bytes = testing::readFile(triePath);
    // Half the file still has the identifier at its start, so the loader chooses the trie class
    // and only then fails in verification.
    bytes.resize(bytes.size() / 2);
    testing::writeBytes(wrong, bytes);
    EXPECT_EQ(errorOf([&] { TrieBiMap::loadConcreteObjectFromFile(wrong); }),
              "loadFileFromHolder: Unable to verify N7compact13serialization13LoudsTrieDataE");
    // Too short to hold an identifier.
    testing::writeBytes(wrong, std::string("\x04\0\0\0abcd", 8));
    // The 8 bytes end where the identifier would begin, so the message shows an empty one between
    // two spaces.
    EXPECT_EQ(errorOf([&] { TrieBiMap::loadConcreteObjectFromFile(wrong); }),
              "loadFromHolder: File id  not recognized");
}

TEST(TrieIterator, WalksEveryEntryById) {
    const LoudsTrie trie(std::unordered_map<std::string, unsigned int>{{"b", 10}, {"a", 20}, {"cc", 30}});
    std::vector<std::pair<unsigned, unsigned>> seen;
    for (auto it = trie.begin(); it != trie.end(); ++it) {
        seen.emplace_back(it.id(), it.label());
    }
    // Entries come in order of id, not of label or insertion: "a" has id 0 although its label 20
    // is larger than the 10 of "b".
    EXPECT_EQ(seen, (std::vector<std::pair<unsigned, unsigned>>{{0, 20}, {1, 10}, {2, 30}}));
    // The end iterator stands one past the last id, so for an empty trie it equals begin at id 0.
    EXPECT_EQ(trie.end().id(), 3u);
    const LoudsTrie empty(std::unordered_set<std::string>{});
    EXPECT_TRUE(empty.begin() == empty.end());
    EXPECT_EQ(empty.begin().id(), 0u);
}

// flatc reads both stored kinds against the schema.
TEST(TrieBiMap, FlatcDecodesStoredTries) {
    TempRoot root("cmpx");
    const std::string path = root.path() + "/map.dvtr";
    auto inner = std::shared_ptr<TrieBiMap>(
        std::make_shared<LoudsTrie>(std::unordered_map<std::string, unsigned int>{{"hi", 4}, {"yo", 2}}));
    DefaultValueTrie(-2, inner).write(path);
    // The size-prefixed option matches the way the maps are written. The double dash separates the
    // schema from the binary file to decode.
    const auto result = port::testing::runProgram(
        CMPX_FLATC,
        {"--json", "--raw-binary", "--size-prefixed", "--strict-json", "--root-type",
         "compact.serialization.DefaultValueTrieData", "-o", root.path(), CMPX_SCHEMA_PATH, "--", path},
        "", true);
    // Stops the test here, since without a successful run there is no JSON to read.
    ASSERT_EQ(result.code, 0) << result.output;
    // flatc names its output after the input file, so map.dvtr becomes map.json in the output
    // directory.
    std::string json = testing::readFile(root.path() + "/map.json");
    // Whitespace goes so that the search below does not depend on flatc's layout. The conversion
    // to uint8_t is needed because isspace is undefined for negative char values.
    json.erase(std::remove_if(json.begin(), json.end(), [](char c) { return std::isspace(uint8_t(c)) != 0; }),
               json.end());
    // Nodes: root, 'h', 'y', "hi", "yo"; placeholder byte first.
    for (const char *field : {"\"default_value\":-2", "\"trie_type\":\"LoudsTrieData\"",
                              "\"characters\":[0,104,121,105,111]", "\"num_characters\":5", "\"has_labels\":true",
                              "\"num_bits\":11"}) {
        // The 11 bits fit the usual LOUDS coding of five nodes: two for a super-root, a one for
        // each of the four edges and a zero for each of the five nodes.
        EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
    }
}

}  // namespace
}  // namespace util
}  // namespace compact
