/*
 * Checks the classes that turn symbols into integer labels, and those that decide whether a token
 * is valid. Some providers only look symbols up and answer kNoSymbol for unknown ones; others add
 * a new symbol to a table and hand out the next label. Tables and generators are shared by
 * pointer, so several tests look at the shared object after a call, to see whether it grew or
 * stayed as it was. Constructor checks and log output are compared by their exact text.
 */
#include "ravix/fstext/label_providers.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <string>

#include "ravix/fstext/overlay_symbol_table.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/util/logging.h"

namespace {

using fst::kNoSymbol;

std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Each call builds a separate table holding only <eps> at 0, so cases do not affect one another.
// The counter may be set to a taken or invalid label on purpose.
boost::shared_ptr<fst::PositiveLabelGenerator> generator(int64_t next) {
  auto made = boost::make_shared<fst::PositiveLabelGenerator>();
  made->symbols = boost::make_shared<fst::SymbolTable>();
  made->symbols->AddSymbol("<eps>", 0);
  made->nextLabel = next;
  return made;
}

TEST(LabelProvidersTest, PositiveLabelsInFirstAskedOrder) {
  auto labels = generator(1);
  srgs::PositiveLabelProvider provider(labels);
  srgs::PositiveLabelProvider second(labels);
  EXPECT_EQ(provider.getLabel("a"), 1);
  EXPECT_EQ(second.getLabel("b"), 2) << "providers over one generator share its counter";
  EXPECT_EQ(provider.getLabel("a"), 1);
  EXPECT_EQ(provider.getLabel("<eps>"), 0);
  // Two new symbols moved the counter from 1 to 3; asking again for "a" or for <eps> used up no
  // label.
  EXPECT_EQ(labels->nextLabel, 3);

  auto taken = generator(5);
  // Puts "x" on the label the counter will offer next, so the request for "y" must fail.
  taken->symbols->AddSymbol("x", 5);
  srgs::PositiveLabelProvider collides(taken);
  EXPECT_EQ(errorOf([&] { collides.getLabel("y"); }),
            "The positive label: 5 should be free, but it is assigned to symbol: x");
  EXPECT_EQ(taken->nextLabel, 5) << "a failed request changes nothing";
  EXPECT_EQ(taken->symbols->Find("y"), kNoSymbol);

  // -1 equals kNoSymbol, so handing it out would look the same as a symbol not found.
  srgs::PositiveLabelProvider none(generator(-1));
  EXPECT_EQ(errorOf([&] { none.getLabel("z"); }), "Alleged positive label: -1 is fst::SymbolTable::kNoSymbol");
  EXPECT_EQ(none.getLabel("<eps>"), 0) << "known symbols still answer";
  EXPECT_EQ(errorOf([] { srgs::PositiveLabelProvider(nullptr); }), "positive label generator can not be null");
}

TEST(LabelProvidersTest, TablesCheckersAndSources) {
  fst::SymbolTable table;
  table.AddSymbol("<eps>", 0);
  table.AddSymbol("known", 7);
  srgs::SymbolTableLabelProvider fixed(&table);
  EXPECT_EQ(fixed.getLabel("known"), 7);
  EXPECT_EQ(fixed.getLabel("new"), kNoSymbol);
  EXPECT_EQ(table.NumSymbols(), 2u) << "the table never grows";

  auto overlay = boost::make_shared<fst::OverlaySymbolTable>(&table, "o");
  srgs::OverlaySymbolTableLabelProvider growing(overlay);
  EXPECT_EQ(growing.getLabel("known"), 7);
  // One past the highest label of the base table, 7. The second request must find the entry the
  // first one added.
  EXPECT_EQ(growing.getLabel("new"), 8);
  EXPECT_EQ(growing.getLabel("new"), 8);

  EXPECT_TRUE(srgs::SymbolTableTokenChecker(&table).isValidToken("known"));
  EXPECT_FALSE(srgs::SymbolTableTokenChecker(&table).isValidToken("new"));
  auto set = boost::make_shared<const std::unordered_set<std::string>>(std::unordered_set<std::string>{"w"});
  EXPECT_TRUE(srgs::SymbolSetTokenChecker(set).isValidToken("w"));
  EXPECT_FALSE(srgs::SymbolSetTokenChecker(set).isValidToken("v"));
  // This checker refuses to answer at all: the question itself raises the error.
  EXPECT_EQ(errorOf([] { srgs::InvalidTokenChecker().isValidToken("w"); }), "Attempted to use an InvalidTokenChecker");

  struct Case {
    // Type 0 takes labels from the table and type 1 from the generator, and each requires its own
    // source to be present. Type 2 is refused although both are given.
    int type;
    const fst::SymbolTable* table;
    bool withGenerator;
    std::string error;
  } cases[] = {
      {1, nullptr, false, "Label generator cannot be null if you set source to be self generated based."},
      {0, nullptr, true, "Symbol table cannot be null if you set source to be symbol table based."},
      {2, &table, true, "Unexpected source value: 2"},
      {0, &table, false, "no error"},
      {1, nullptr, true, "no error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { srgs::LabelSource(c.type, c.table, c.withGenerator ? generator(1) : nullptr); }), c.error);
  }
  EXPECT_EQ(srgs::makeLabelProvider(srgs::LabelSource(0, &table, nullptr))->getLabel("known"), 7);
  EXPECT_EQ(srgs::makeLabelProvider(srgs::LabelSource(1, nullptr, generator(1)))->getLabel("fresh"), 1);

  srgs::SymbolTableLabelProvider outputs(&table);
  // Where the provider would answer kNoSymbol, this helper raises an error naming the symbol.
  EXPECT_EQ(srgs::requireStaticOutputLabel(outputs, "known"), 7);
  EXPECT_EQ(errorOf([&] { srgs::requireStaticOutputLabel(outputs, "gone"); }),
            "Symbol \"gone\" is present in static model input symbol table but is missing in static model output "
            "symbol table.");
}

TEST(LabelProvidersTest, SymbolTypeNamesAndVariants) {
  const char* names[] = {"normal_token", "complete_oov_token", "partial_oov_token",
                         "complete_word", "partial_word", "internally_generated_oov_token"};
  for (int type = 0; type < 6; ++type) EXPECT_EQ(srgs::symbolTypeName(type), names[type]);
  auto sink = boost::make_shared<ravix::test_support::RecordingLogger>();
  // Registered after the loop over known types, so only the call with 6 can add a line. The logged
  // text ends with a period and the returned one does not.
  ravix::util::registerLogger(sink, "");
  EXPECT_EQ(srgs::symbolTypeName(6), "Unknown symbol type");
  ravix::util::registerLogger(nullptr, "");
  EXPECT_EQ(sink->lines(), (std::vector<ravix::test_support::RecordingLogger::Line>{
                               {ravix::util::LOG_ERROR, "Unknown symbol type."}}));

  auto table = boost::make_shared<fst::SymbolTable>();
  table->AddSymbol("<eps>", 0);
  const ravix::SymbolTableVariant readOnly(ravix::SymbolTableVariant::ReadOnly{table});
  // The lookup must not add "x", or the growing variant would have nothing new to label next.
  EXPECT_EQ(readOnly.labelOf("x"), kNoSymbol);
  const ravix::SymbolTableVariant growing(ravix::SymbolTableVariant::Growing{table});
  EXPECT_EQ(growing.labelOf("x"), 1);
  EXPECT_EQ(readOnly.labelOf("x"), 1) << "both share the table";
  // A variant that has a table keeps both its kind and the very same table object.
  const auto sharedReadOnly = ravix::SymbolTableVariant::fromShared(readOnly);
  EXPECT_EQ(sharedReadOnly.which(), 0);
  EXPECT_EQ(sharedReadOnly.table(), table);
  EXPECT_EQ(ravix::SymbolTableVariant::fromShared(growing).which(), 1);
  // Without a table both kinds come back as the growing one, with a new table that is empty and
  // lacks even <eps>.
  for (const auto& empty : {ravix::SymbolTableVariant(ravix::SymbolTableVariant::ReadOnly{nullptr}),
                            ravix::SymbolTableVariant(ravix::SymbolTableVariant::Growing{nullptr})}) {
    const auto made = ravix::SymbolTableVariant::fromShared(empty);
    EXPECT_EQ(made.which(), 1);
    ASSERT_TRUE(made.table());
    EXPECT_EQ(made.table()->NumSymbols(), 0u);
  }
}

}  // namespace
