// The vocabulary check of static confidence data against a runtime word
// table holding a symbol of every type.
#include "ravix/confidence/token_id_validation.h"

#include <fst/symbol-table.h>
#include <gtest/gtest.h>

#include <string>

#include "ravix/fstext/label_providers.h"
#include "ravix/fstext/runtime_symbol_table.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::ThrownText;

// Counts the lookups the check makes.
class CountingTable : public SingleThreadRuntimeSymbolTable {
 public:
  using SingleThreadRuntimeSymbolTable::SingleThreadRuntimeSymbolTable;
  // Counts before delegating, so lookups that find nothing are included. It works only while the
  // check calls findSymbol through the virtual interface.
  Symbol findSymbol(int64_t key) const override {
    ++lookups;
    return SingleThreadRuntimeSymbolTable::findSymbol(key);
  }
  // Mutable because findSymbol is const. The test resets it to leave out the lookups of earlier
  // steps.
  mutable int lookups = 0;
};

// The ids leave gaps, so that 5 lies between known words and is still unknown. The table's name
// appears in the error text checked below.
fst::SymbolTable Words() {
  fst::SymbolTable words("model-words");
  words.AddSymbol("<eps>", 0);
  words.AddSymbol("hello", 4);
  words.AddSymbol("world", 7);
  return words;
}

// Refused ids must throw and stay out of the validated set, while accepted ids are stored there
// and skip the table next time.
TEST(TokenIdValidationTest, OnlyNormalWordsOfTheModelPassEachLookedUpOnce) {
  // Held in a local declared before the table, which is given its address, so the words outlive
  // it.
  const fst::SymbolTable words = Words();
  CountingTable table(&words);
  // A word added at runtime gets its own id and has to pass like the model's words.
  const int64_t added = table.AddSymbol("added");
  // Pairs each refused symbol type with the name the error message prints for it.
  const struct {
    srgs::SymbolType type;
    const char* name;
  } oovTypes[] = {
      {srgs::COMPLETE_OOV_TOKEN, "complete_oov_token"},
      {srgs::PARTIAL_OOV_TOKEN, "partial_oov_token"},
      {srgs::COMPLETE_WORD, "complete_word"},
      {srgs::PARTIAL_WORD, "partial_word"},
      {srgs::INTERNALLY_GENERATED_OOV_TOKEN, "internally_generated_oov_token"},
  };
  // Shared by all calls below, as the set is what carries the result from one call to the next.
  boost::unordered_set<int64_t> validated;
  for (const auto& oov : oovTypes) {
    const int64_t key = table.addOovSymbol(std::string("oov-") + oov.name, oov.type);
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { validateTokenId(key, validated, table); }),
              "Token ID " + std::to_string(key) + " in static confidence data was type " + oov.name +
                  " which is not part of the static ASR model");
  }
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { validateTokenId(5, validated, table); }),
            "Token ID 5 in static confidence data not found in symbol table (model-words, plus OOV)");
  EXPECT_TRUE(validated.empty()) << "refused ids are not remembered";

  // The refusals above also went through findSymbol, so the count starts afresh here.
  table.lookups = 0;
  // Five calls with three different ids: the repeated 4 and 7 are answered from the set, leaving
  // three lookups.
  for (const int64_t id : {int64_t{4}, int64_t{7}, added, int64_t{4}, int64_t{7}}) {
    EXPECT_NO_THROW(validateTokenId(id, validated, table)) << id;
  }
  EXPECT_EQ(table.lookups, 3) << "an id of two maps is looked up once";
  EXPECT_EQ(validated, (boost::unordered_set<int64_t>{4, 7, added}));
}

}  // namespace
}  // namespace ravix
