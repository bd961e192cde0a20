// Flat symbol tables written by an independent python writer (both hash
// versions), read and looked up by the engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "port/testing/temp_root.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/tokenizer/flat_symbol_table.h"

namespace zarn {
namespace {

using ravix::test_support::StartsWith;
using ravix::test_support::ThrownText;

// The position in this list fixes the label: with first label 100, "hello" at index 2 gets 102.
// The list mixes lengths and has one text with a character of more than one byte.
const std::vector<std::string> kSymbols = {"<s>", "</s>", "hello", "world", "straße", "a", "bb", "ccc"};

class FlatSymbolTableTest : public ::testing::Test {
 protected:
  // Writes a table and returns the slots the writer placed the symbols in.
  std::vector<uint32_t> write(const std::string& path, int version, int64_t first, int slots,
                              const std::vector<std::string>& symbols) {
    // Each symbol is put in single quotes so that the shell does not take the angle brackets of
    // "<s>" for redirections. A symbol with a single quote in it would break the command.
    std::string command = "python3 " TOKENIZER_TEST_DIR "/flat_table_tool.py " + path + " " +
                          std::to_string(version) + " " + std::to_string(first) + " " + std::to_string(slots);
    for (const auto& s : symbols) command += " '" + s + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string printed;
    char buffer[512];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) printed += buffer;
    // A pipe that could not be opened counts as -1 and fails here like a writer that exits with an
    // error. The expectation does not end the test, so the caller still goes on to read the file.
    EXPECT_EQ(pipe ? pclose(pipe) : -1, 0) << command;
    std::istringstream in(printed);
    std::vector<uint32_t> placed;
    for (uint32_t slot; in >> slot;) placed.push_back(slot);
    return placed;
  }

  std::string file(const std::string& name) const { return root_.path() + "/" + name; }

  port::testing::TempRoot root_{"flat"};
};

TEST_F(FlatSymbolTableTest, BothVersionsFindEverySymbolAndNothingElse) {
  std::vector<std::vector<uint32_t>> homes;
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    const std::string path = file("v" + std::to_string(version));
    write(path, version, 100, 16, kSymbols);
    const auto table = FlatSymbolTable::read(path);
    EXPECT_EQ(table->version(), version);
    std::vector<uint32_t> home;
    for (size_t i = 0; i < kSymbols.size(); ++i) {
      EXPECT_EQ(table->lookup(kSymbols[i]), static_cast<int32_t>(100 + i)) << kSymbols[i];
      EXPECT_EQ(table->text(static_cast<int64_t>(100 + i)), kSymbols[i]);
      home.push_back(table->homeSlot(kSymbols[i]));
    }
    homes.push_back(home);
    // Near misses matter most here: "hell" and "<s" are beginnings of stored texts, and "hello "
    // is a stored text with one character more. A comparison that stopped at the shorter length
    // would find them.
    for (const std::string absent : {"", "hell", "hello ", "zzz", "<s"}) EXPECT_EQ(table->lookup(absent), -1) << absent;
    // Eight symbols from 100 take the labels 100 to 107, so 99 and 108 are the nearest labels
    // outside on either side.
    EXPECT_EQ(table->text(99), "");
    EXPECT_EQ(table->text(100 + static_cast<int64_t>(kSymbols.size())), "");
  }
  // Each version must hash in its own way. If both gave the same home slots, the lookups above
  // would not show that the version byte selects the hash.
  EXPECT_NE(homes[0], homes[1]);
}

// Four symbols fill all four slots, so no empty slot ends the probing for "e". The lookup has to
// stop by itself after going round the table.
TEST_F(FlatSymbolTableTest, FullTableWithoutTheTextEndsTheSearch) {
  const std::string path = file("full");
  write(path, 2, 0, 4, {"a", "b", "c", "d"});
  const auto table = FlatSymbolTable::read(path);
  EXPECT_EQ(table->lookup("d"), 3);
  EXPECT_EQ(table->lookup("e"), -1);
}

TEST_F(FlatSymbolTableTest, RefusedFiles) {
  const std::string good = file("good");
  write(good, 2, 0, 8, {"a", "b"});
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Makes a damaged copy of the good file. The cut at the end comes first, then bytes are
  // overwritten one for one, so everything after the changed place keeps its position. The stream
  // is a temporary and closes with its statement, so the file is complete when the path is
  // returned.
  const auto variant = [&](const std::string& name, size_t at, const std::string& replacement, size_t cut = 0) {
    std::string changed = bytes.substr(0, bytes.size() - cut);
    changed.replace(at, replacement.size(), replacement);
    std::ofstream(file(name), std::ios::binary) << changed;
    return file(name);
  };
  // The positions belong to this table of two symbols: its two four-byte offsets start at 22 and
  // the mask follows at 30, so more symbols would move the mask. Replacements with zero bytes give
  // their length, since a plain literal would end at the first zero. The count becomes 2147483647,
  // far more than the file can hold.
  struct Case {
    std::string path, error;
  } cases[] = {
      {file("missing"), "FlatSymbolTable not provided"},
      {variant("magic", 0, "\x07"), "Magic word received [7] does not match [42] expected of this class."},
      {variant("v3", 1, "\x03"),
       "Unknown version [3] of FlatSymbolTable. This build has knowledge of only upto version [2]."},
      {variant("v0", 1, std::string(1, '\0')), "Unknown version 0."},
      {variant("short", 0, "", 5), "FlatSymbolTable [" + file("short") + "] is malformed: the file ends early"},
      {variant("count", 6, std::string("\xff\xff\xff\x7f", 4)),
       "FlatSymbolTable [" + file("count") + "] is malformed: the file ends early"},
      // The first offset now points past the text block.
      {variant("offset", 22, std::string("\x09\x00\x00\x00", 4)),
       "FlatSymbolTable [" + file("offset") + "] is malformed: a symbol text lies outside the text block"},
      // Mask 6: seven slots.
      {variant("mask", 30, std::string("\x06\x00\x00\x00", 4)),
       "FlatSymbolTable [" + file("mask") + "] is malformed: the slot count is not a power of two"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { FlatSymbolTable::read(c.path); }), c.error) << c.path;
  }
}

}  // namespace
}  // namespace zarn
