/*
 * Pins down how the parser's symbol tables hand out keys and how symbols are compared. Keys come
 * from one counter that starts above those the model and the dynamic map already use. Static
 * symbols are found again by text, while a repeated dynamic one gets a new key.
 */
#include "ravix/parser_symbol_table.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

namespace ravix {
namespace {

TEST(ParserSymbolTable, StaticAndDynamicSymbolsShareOneCounter) {
    ParserSymbolTable table;
    EXPECT_EQ(table.getMaximumStaticModelSymbolTableKeyValue(), 0);
    EXPECT_EQ(table.addStaticSymbol("a"), 1);
    EXPECT_EQ(table.addDynamicSymbol("#GRXML1"), 2);
    EXPECT_EQ(table.addStaticSymbol("b"), 3);
    EXPECT_EQ(table.addStaticSymbol("a"), 1);
    EXPECT_EQ(table.addDynamicSymbol("#GRXML1"), 4) << "dynamic symbols are never looked up";

    const auto staticTable = table.getStaticSymbolTable();
    EXPECT_EQ(staticTable->NumSymbols(), 2u);
    EXPECT_EQ(staticTable->Find("#GRXML1"), fst::kNoSymbol);
    const auto &dynamic = *table.getDynamicSymbolTable();
    ASSERT_EQ(dynamic.size(), 2u);
    EXPECT_EQ(dynamic.at(2), (SymbolAndType{"normal_token", "#GRXML1"}));
}

TEST(ParserSymbolTable, ContinuesAfterModelTableAndDynamicMap) {
    struct Case {
        int64_t largestDynamic;
        int64_t next;
    };
    // The model's highest key is 99, so the reported maximum is 100, and the next key is one above
    // the larger of that and the largest dynamic key: max(100, 250) + 1 = 251 and max(100, 50) + 1
    // = 101.
    for (const Case &c : {Case{250, 251}, Case{50, 101}}) {
        auto model = boost::make_shared<fst::SymbolTable>("model");
        model->AddSymbol("w", 99);
        auto dynamic = boost::make_shared<DynamicSymbolMap>();
        (*dynamic)[c.largestDynamic] = SymbolAndType{"normal_token", "#x"};
        RavixSymbolTable table(model, dynamic);
        EXPECT_EQ(table.getMaximumStaticModelSymbolTableKeyValue(), 100);
        EXPECT_EQ(table.addDynamicSymbol(SymbolAndType{"normal_token", "#y"}), c.next);
        EXPECT_EQ(table.getDynamicSymbolTable()->size(), 2u);
    }
}

TEST(ParserSymbolTable, HashSeesOnlyTheSymbol) {
    const SymbolAndType a{"normal_token", "hello"};
    const SymbolAndType b{"other", "hello"};
    // Equal hashes for unequal values are allowed, because equality still looks at the type; the
    // reverse would break a hash container.
    EXPECT_EQ(SymbolAndTypeHasher()(a), SymbolAndTypeHasher()(b));
    EXPECT_NE(a, b);
    EXPECT_NE(SymbolAndTypeHasher()(a), SymbolAndTypeHasher()(SymbolAndType{"normal_token", "hellp"}));
}

}  // namespace
}  // namespace ravix
