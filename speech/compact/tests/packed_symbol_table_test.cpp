/*
 * Compares a symbol table stored as a trie with OpenFST's own table and with the OpenFST command
 * line tools. A helper builds the packed buffer by storing each key as its distance from the
 * smallest key, and the table is then read from a stream or a file. Symbols added later live
 * beside the packed part: they get their own keys, are counted after the packed ones and are left
 * out when the table is written. The remaining tests cover keys at the limits of int64_t, copies,
 * conflicting additions and buffers that must not load.
 */
#include "fst/adapt/openfst.h"
#include <gtest/gtest.h>

#include <fst/script/print-impl.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "compact/fstext/packed_symbol_table.h"
#include "compact/serialization/transform.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "test_files.h"

namespace compact {
namespace fstext {
namespace {

using compact::testing::errorOf;
using compact::testing::loggedBy;

using port::testing::TempRoot;
using port::testing::runProgram;


// The buffer of a packed table whose symbol `symbols[i].first` has key
// `symbols[i].second`; keys run from minKey to maxKey.
std::string packedBytes(const std::vector<std::pair<std::string, int64_t>> &symbols, int64_t minKey, int64_t maxKey) {
    // The trie holds 32-bit labels, so a key is stored as its offset from minKey: with minKey 10,
    // key 14 becomes label 4. The subtraction is unsigned because it may wrap; the smallest
    // int64_t minus the largest gives 1 this way, where signed arithmetic would overflow.
    std::unordered_map<std::string, unsigned int> labelled;
    for (const auto &s : symbols) {
        labelled[s.first] = static_cast<unsigned int>(uint64_t(s.second) - uint64_t(minKey));
    }
    serialization::PackedSymbolTableDataT table;
    table.min_key = minKey;
    table.max_key = maxKey;
    table.trie = util::LoudsTrie(labelled).toLoudsTrieDataT();
    std::stringstream out;
    serialization::writeToStream(table, serialization::kPackedSymbolTableId, out);
    return out.str();
}

std::unique_ptr<PackedSymbolTable> readTable(const std::string &bytes) {
    std::istringstream in(bytes);
    // Read hands back a raw pointer, which the unique_ptr takes over at once.
    return std::unique_ptr<PackedSymbolTable>(PackedSymbolTable::Read(in));
}


// Key 13 is left free, and the first key is 10, so that tests can tell a key from a label or a
// position. Sorted as the trie does it, the order is a, <eps>, hello, world, zebra, which is not
// the key order.
const std::vector<std::pair<std::string, int64_t>> kWords = {{"<eps>", 10}, {"hello", 11}, {"world", 12},
                                                             {"a", 14},     {"zebra", 15}};

// Symbols and keys as the stock text symbol table reads them.
struct TextTable {
    std::string path;
    std::vector<std::pair<std::string, int64_t>> symbols;
};

// Prime above every count: i * 37 % kScramble differs for every i.
constexpr int kScramble = 3001;

// Writes a text table with keys 0 to count - 1 and returns the same pairs for comparison. The
// count must stay at or below kScramble, since i = 3001 would give remainder 0 and later ones
// would repeat texts.
TextTable writeTextTable(const std::string &dir, int count) {
    TextTable table{dir + "/words.syms", {}};
    table.symbols.emplace_back("<eps>", 0);
    for (int i = 1; i < count; ++i) {
        // Multiplying scrambles the texts so that their order differs from the key order: key 82
        // gives 3034 % 3001 = 33, hence "w33". Each third symbol ends in a two-byte UTF-8
        // character, so bytes above 0x7f are covered as well; key 3 becomes "w111" followed by
        // those two bytes.
        table.symbols.emplace_back("w" + std::to_string(i * 37 % kScramble) + (i % 3 == 0 ? "\xc3\xa9" : ""), i);
    }
    // The stream closes when the function returns, so the file is complete before a caller opens
    // it.
    std::ofstream out(table.path);
    for (const auto &s : table.symbols) {
        out << s.first << '\t' << s.second << '\n';
    }
    return table;
}

TEST(PackedSymbolTable, AgreesWithATextSymbolTableFromSeveralThreads) {
    TempRoot root("cmpx");
    const TextTable text = writeTextTable(root.path(), 3000);
    std::unique_ptr<fst::SymbolTable> stock(fst::SymbolTable::ReadText(text.path));
    ASSERT_TRUE(stock);
    const std::string path = root.path() + "/words.pksm";
    testing::writeBytes(path, packedBytes(text.symbols, 0, int64_t(text.symbols.size()) - 1));
    ASSERT_TRUE(PackedSymbolTable::isPackedSymbolTable(path));
    const PackedSymbolTable packed(path);
    ASSERT_EQ(packed.NumSymbols(), stock->NumSymbols());
    // Lookups go through the base class, the way OpenFST code sees the table, so this also checks
    // that the virtual functions are really overridden.
    const fst::SymbolTable &asStock = packed;
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // The threads share the table and take every fourth symbol, starting at their own
            // number. Each one adds mismatches to its own element, and the totals are compared
            // after the joins.
            for (size_t i = t; i < text.symbols.size(); i += 4) {
                const auto &s = text.symbols[i];
                wrong[t] += asStock.Find(s.first) != stock->Find(s.first);
                wrong[t] += asStock.Find(s.second) != stock->Find(s.second);
                wrong[t] += !asStock.Member(s.second);
            }
            // The generated texts have a digit after the "w", so "w-none" cannot be among them,
            // and 50000 lies far beyond the last key 2999. A missing text gives kNoSymbol, a
            // missing key an empty string.
            wrong[t] += asStock.Find("w-none") != fst::kNoSymbol;
            wrong[t] += !asStock.Find(int64_t(50000)).empty();
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// fstprint with the text table and OpenFST's printer with the packed table
// write the same lines; fstsymbols attaches the text table that the packed
// one is compared with.
TEST(PackedSymbolTable, PrintsAnFstLikeFstprintWithTheTextTable) {
    TempRoot root("cmpx");
    const TextTable text = writeTextTable(root.path(), 200);
    const std::string source = root.path() + "/g.txt";
    {
        // Builds a chain of 59 arcs over states 0 to 59. Arc i reads symbol i and writes symbol
        // 200 - i, so the outputs use keys 199 down to 141 and the two columns differ. The
        // enclosing block closes the file before fstcompile reads it.
        std::ofstream out(source);
        for (int i = 1; i < 60; ++i) {
            out << i - 1 << ' ' << i << ' ' << text.symbols[i].first << ' ' << text.symbols[200 - i].first << " 0.5\n";
        }
        out << "59\n";
    }
    const std::string compiled = root.path() + "/g.fst";
    const auto compile = runProgram("/usr/bin/fstcompile",
                                    {"--isymbols=" + text.path, "--osymbols=" + text.path, source, compiled}, "", true);
    ASSERT_EQ(compile.code, 0) << compile.output;
    // This output is the reference text for the comparison at the end.
    const auto printed = runProgram("/usr/bin/fstprint", {"--isymbols=" + text.path, "--osymbols=" + text.path, compiled},
                                    "", false);
    ASSERT_EQ(printed.code, 0);
    const std::string labelled = root.path() + "/g.syms.fst";
    const auto attach = runProgram("/usr/bin/fstsymbols",
                                   {"--isymbols=" + text.path, "--osymbols=" + text.path, compiled, labelled}, "", true);
    ASSERT_EQ(attach.code, 0) << attach.output;

    const auto packed = readTable(packedBytes(text.symbols, 0, 199));
    std::unique_ptr<fst::StdVectorFst> fst(fst::StdVectorFst::Read(labelled));
    ASSERT_TRUE(fst);
    const fst::SymbolTable *attached = fst->InputSymbols();
    ASSERT_NE(attached, nullptr);
    // The attached table went through OpenFST's binary form, so its pairs are an independent list
    // to check the packed table against, in both directions.
    for (fst::SymbolTable::iterator it = attached->begin(); it != attached->end(); ++it) {
        EXPECT_EQ(packed->Find(it->Symbol()), it->Label());
        EXPECT_EQ(packed->Find(it->Label()), it->Symbol());
    }
    std::ostringstream ours;
    // With no state symbols, states print as numbers. The first false keeps separate input and
    // output columns, the second leaves out weights equal to One, and the tab is the separator
    // that fstprint uses by default.
    fst::FstPrinter<fst::StdArc> printer(*fst, packed.get(), packed.get(), nullptr, false, false, "\t", "");
    printer.Print(ours, "g");
    EXPECT_EQ(ours.str(), printed.output);
}

TEST(PackedSymbolTable, AddedSymbolsTakeKeysAfterThePackedOnes) {
    // The range ends at 99 although the highest used key is 15. New keys follow the end of the
    // range and not the last symbol, hence 100.
    const auto table = readTable(packedBytes(kWords, 10, 99));
    EXPECT_EQ(table->Name(), "<unspecified>");
    EXPECT_EQ(table->NumSymbols(), 5u);
    // Trie order: "a" first, then the five-byte texts.
    EXPECT_EQ(table->GetNthKey(0), 14);
    EXPECT_EQ(table->GetNthKey(1), 10);
    EXPECT_EQ(table->GetNthKey(4), 15);
    EXPECT_EQ(table->AvailableKey(), 100);
    EXPECT_EQ(table->AddSymbol("new"), 100);
    EXPECT_EQ(table->AvailableKey(), 101);
    // An explicit key far below the next free one still moves that one on, from 101 to 102.
    EXPECT_EQ(table->AddSymbol("other", 5), 5);
    EXPECT_EQ(table->AvailableKey(), 102);
    EXPECT_EQ(table->Find("other"), 5);
    EXPECT_EQ(table->FindHelper(5), "other");
    EXPECT_EQ(table->NumSymbols(), 7u);
    // Positions after the 5 packed symbols follow the order of addition and not the key order, so
    // key 100 comes before key 5. A position past the end gives kNoSymbol.
    EXPECT_EQ(table->GetNthKey(5), 100);
    EXPECT_EQ(table->GetNthKey(6), 5);
    EXPECT_EQ(table->GetNthKey(7), fst::kNoSymbol);
    EXPECT_EQ(table->AddSymbol("x", fst::kNoSymbol), fst::kNoSymbol);
    EXPECT_EQ(table->NumSymbols(), 7u);
    // Keys just outside the packed range are found only among added symbols.
    EXPECT_EQ(table->Find(int64_t(9)), "");
    // Key 9 is one below the range start of 10. Its offset would be -1, so it must be recognized
    // as outside the range before the trie is asked.
    EXPECT_EQ(table->AddSymbol("below", 9), 9);
    EXPECT_EQ(table->Find(int64_t(9)), "below");
    // A key inside the range that the trie has no symbol for can be added.
    EXPECT_EQ(table->AddSymbol("gap", 13), 13);
    EXPECT_EQ(table->Find(int64_t(13)), "gap");
    EXPECT_EQ(table->Find("nothing"), fst::kNoSymbol);
}

TEST(PackedSymbolTable, KeysWrapAroundAtTheEndsOfTheRange) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // The range holds a single key, the largest int64_t, with label 0 for "last" and label 1 for
    // "beyond". Adding label 1 to that key wraps to the smallest int64_t, and the next free key
    // wraps in the same way.
    const auto table = readTable(packedBytes({{"last", kMax}, {"beyond", kMin}}, kMax, kMax));
    EXPECT_EQ(table->Find("last"), kMax);
    // Label 1 past the largest key: only keys up to max_key are packed.
    EXPECT_EQ(table->Find("beyond"), kMin);
    EXPECT_EQ(table->Find(kMin), "");
    EXPECT_EQ(table->AvailableKey(), kMin);
    EXPECT_EQ(table->GetNthKey(1), kMin);
}

TEST(PackedSymbolTable, ConflictingAdditionsAreLoggedAndIgnored) {
    const auto table = readTable(packedBytes(kWords, 10, 15));
    int64_t answer = 0;
    // Repeating a known text with the very same key still logs the message, but the call returns
    // the existing key 11.
    EXPECT_EQ(loggedBy([&] { answer = table->AddSymbol("hello", 11); }),
              "I: SymbolTable::AddSymbol: symbol = hello already in PackedSymbolTable with key = 11 but supplied new "
              "key = 11 (ignoring new key)\n");
    EXPECT_EQ(answer, 11);
    // The text is new but the key is taken. Handing back 12 would suggest that "fresh" was stored,
    // so the answer is kNoSymbol and the count stays at 5.
    EXPECT_EQ(loggedBy([&] { answer = table->AddSymbol("fresh", 12); }),
              "I: SymbolTable::AddSymbol: key = 12 already in PackedSymbolTable with symbol = world but supplied new "
              "symbol = fresh (ignoring new symbol)\n");
    EXPECT_EQ(answer, fst::kNoSymbol);
    EXPECT_EQ(table->NumSymbols(), 5u);
    EXPECT_EQ(loggedBy([&] { answer = table->AddSymbol("", 40); }), "");
    EXPECT_EQ(answer, 40);
    // An empty text holds its key but is not reported as a symbol.
    EXPECT_EQ(table->FindHelper(40), "");
    EXPECT_EQ(table->Find(int64_t(40)), "");
    EXPECT_EQ(table->Find(""), 40);
    // Another text for that key is refused rather than counted twice.
    EXPECT_EQ(table->AddSymbol("late", 40), fst::kNoSymbol);
    EXPECT_EQ(table->NumSymbols(), 6u);
    EXPECT_EQ(table->GetNthKey(5), 40);
}

TEST(PackedSymbolTable, CopiesKeepTheirAddedSymbolsApart) {
    const auto table = readTable(packedBytes(kWords, 10, 15));
    table->AddSymbol("mine", 30);
    for (const bool newImpl : {false, true}) {
        // With either flag value the copy starts with the additions made so far and then goes its
        // own way. Both rounds get key 31 for "theirs", which shows that the first copy's addition
        // did not reach the table.
        std::unique_ptr<fst::SymbolTable> copy(table->Copy(newImpl));
        EXPECT_EQ(copy->Find("mine"), 30);
        EXPECT_EQ(copy->AddSymbol("theirs"), 31);
        EXPECT_EQ(table->Find("theirs"), fst::kNoSymbol);
        EXPECT_EQ(copy->Find("zebra"), 15);
    }
    // OpenFST's own copy shares the symbols until one side adds one.
    std::unique_ptr<fst::SymbolTable> shared(static_cast<const fst::SymbolTable &>(*table).Copy());
    EXPECT_EQ(shared->AddSymbol("third"), 31);
    EXPECT_EQ(table->Find("third"), fst::kNoSymbol);
    // The shared copy has already used 31 for "third", yet this table hands out 31 too, so the
    // next free key is kept apart along with the symbols.
    EXPECT_EQ(table->AddSymbol("fourth"), 31);
}

TEST(PackedSymbolTable, WritesOnlyThePackedPart) {
    const auto table = readTable(packedBytes(kWords, 10, 15));
    table->AddSymbol("extra");
    std::stringstream out;
    // The inner expectation checks the return value and the outer one the log, both from a single
    // call, since a second Write would append to the same stream.
    EXPECT_EQ(loggedBy([&] { EXPECT_TRUE(table->Write(out)); }),
              "W: Additional dynamic symbols that were added to this table will not be serialized.\n");
    const std::string bytes = out.str();
    EXPECT_EQ(bytes.substr(8, 4), "PKSM");
    // The output equals the buffer the table was read from, so an addition leaves no trace in it.
    // After reading it back, the next free key is 16 again.
    EXPECT_EQ(bytes, packedBytes(kWords, 10, 15));
    const auto again = readTable(bytes);
    EXPECT_EQ(again->NumSymbols(), 5u);
    EXPECT_EQ(again->AvailableKey(), 16);
    EXPECT_EQ(again->Find("extra"), fst::kNoSymbol);
}

TEST(PackedSymbolTable, UnmodifiableOperationsThrow) {
    const auto table = readTable(packedBytes(kWords, 10, 15));
    const fst::SymbolTable other;
    // The full texts are compared, so these strings have to match the code character by character.
    EXPECT_EQ(errorOf([&] { table->AddTable(other); }), "AddTable unimplemented, PackedSymbolTable is unmodifiable");
    EXPECT_EQ(errorOf([&] { table->CheckSum(); }), "CheckSym unimplemented, PackedSymbolTable is unmodifiable");
    EXPECT_EQ(errorOf([&] { table->LabeledCheckSum(); }),
              "LabeledCheckSum unimplemented, PackedSymbolTable is unmodifiable");
}

TEST(PackedSymbolTable, FileCheckAndLoadFailures) {
    TempRoot root("cmpx");
    const std::string shortFile = root.path() + "/short";
    // Eleven bytes: the identifier would start at byte 8, but only three of its four characters
    // are present.
    testing::writeBytes(shortFile, std::string("12345678PKS"));
    EXPECT_FALSE(PackedSymbolTable::isPackedSymbolTable(shortFile));
    const std::string fake = root.path() + "/fake";
    // The length 16 is given because the text contains zero bytes. The identifier sits in the
    // right place, which is all the file check needs, while the rest is no table. A positive
    // answer therefore does not mean that the file will load.
    testing::writeBytes(fake, std::string("\xff\xff\xff\xff\0\0\0\0PKSMjunk", 16));
    EXPECT_TRUE(PackedSymbolTable::isPackedSymbolTable(fake));
    EXPECT_FALSE(PackedSymbolTable::isPackedSymbolTable(root.path() + "/missing"));
    // A directory is a path that exists but is no table file, and the check answers false instead
    // of throwing.
    EXPECT_FALSE(PackedSymbolTable::isPackedSymbolTable(root.path()));

    // The same message serves three cases below: no file, a size prefix that is too large and a
    // file cut short. In all three the bytes could not be read completely, so verification is not
    // reached.
    const std::string noData = "Could not load data of type N7compact13serialization21PackedSymbolTableDataE from istream";
    EXPECT_EQ(errorOf([&] { PackedSymbolTable table(root.path() + "/missing"); }), noData);
    // The size prefix promises more bytes than the file holds.
    EXPECT_EQ(errorOf([&] { PackedSymbolTable table(fake); }), noData);
    std::string truncated = packedBytes(kWords, 10, 15);
    truncated.resize(truncated.size() - 20);
    testing::writeBytes(fake, truncated);
    EXPECT_EQ(errorOf([&] { PackedSymbolTable table(fake); }), noData);
    // Complete, but the root offset points outside the buffer.
    std::string damaged = packedBytes(kWords, 10, 15);
    // Bytes 4 to 7 hold the root offset with the lowest byte first, so 0x7f in byte 6 adds at
    // least 0x7f0000, over 8 million, to it. The size prefix stays correct, so reading succeeds
    // and the verifier has to catch this.
    damaged[6] = '\x7f';
    testing::writeBytes(fake, damaged);
    EXPECT_EQ(errorOf([&] { PackedSymbolTable table(fake); }), "Unable to verify stream");

    // The buffer itself is well formed, it only lacks the trie. The error therefore comes from
    // building the trie out of a null record, after reading and verification have passed.
    serialization::PackedSymbolTableDataT empty;
    empty.max_key = 3;
    std::stringstream out;
    serialization::writeToStream(empty, serialization::kPackedSymbolTableId, out);
    EXPECT_EQ(errorOf([&] { PackedSymbolTable::Read(out); }), "Null pointer in src/util/transform line 223");
}

}  // namespace
}  // namespace fstext
}  // namespace compact
