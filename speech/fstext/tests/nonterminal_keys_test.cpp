/*
 * Checks how output names unknown to a model get negative keys and how an FST moves from its own
 * symbol tables to the model's. An assigner holds pointers to a table of such names and to a
 * counter; a new name takes the counter's key and the counter goes down by one. ReconcileRelabel
 * maps labels by text through both pairs of tables and turns to the assigner for output names the
 * model lacks, while an unknown input name makes it throw. SmLoader supplies the counter's first
 * value, which has to lie below the model's keys.
 */
#include "ravix/fstext/nonterminal_keys.h"

#include <fst/equal.h>
#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/sm_store/sm_loader.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/util/logging.h"
#include "ravix/models/fst_symbol_caches.h"

namespace {

using fst::StdArc;

std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

fst::SymbolTable table(const std::vector<std::pair<std::string, int64_t>>& entries, const std::string& name = "t") {
  fst::SymbolTable made(name);
  for (const auto& e : entries) made.AddSymbol(e.first, e.second);
  return made;
}

// The assigner points at the two members before it, so they have to be declared first, and a copy
// of this struct would still count in the original's.
struct Assigner {
  fst::SymbolTable nonterminals{"nonterminals"};
  int64_t next = -4;
  fst::NonterminalKeyAssigner assigner{&nonterminals, &next};
};

TEST(NonterminalKeysTest, NamesBecomeNonterminalsOnceAndTakenKeysAreRefused) {
  Assigner a;
  EXPECT_EQ(a.assigner.assignNonterminal("$contacts"), -4);
  EXPECT_EQ(a.assigner.assignNonterminal("$apps"), -5);
  EXPECT_EQ(a.assigner.assignNonterminal("$contacts"), -4) << "an assigned name is reused";
  // The two new names took -4 and -5; asking for $contacts again cost no key.
  EXPECT_EQ(a.next, -6);
  a.nonterminals.AddSymbol("word", 12);
  EXPECT_EQ(a.assigner.assignNonterminal("word"), 12) << "a known text keeps its key whatever its sign";

  // Keys from -3 down and ordinary positive keys pass; -1 and -2 lie between and are refused.
  struct Case {
    int64_t key;
    std::string error;
  } cases[] = {
      {-1, "Key -1 is greater than -3, which is the largest key considered nonterminal"},
      {-2, "Key -2 is greater than -3, which is the largest key considered nonterminal"},
      {-3, "no error"},
      {7, "no error"},
  };
  for (const auto& c : cases) {
    try {
      a.assigner.CheckNonterminalKey(c.key, "$x" + std::to_string(c.key));
      EXPECT_EQ("no error", c.error);
    } catch (const fst::ReconcileSymbolsException& e) {
      EXPECT_EQ(e.what(), c.error);
      EXPECT_EQ(e.key, c.key);
    }
  }

  // The counter stands at -8 here, two below the -6 seen before, so the checks in the loop have
  // used up keys as well. The squatter takes the very key that is due next.
  a.nonterminals.AddSymbol("$squatter", a.next);
  EXPECT_EQ(errorOf([&] { a.assigner.assignNonterminal("$new"); }),
            "Nonterminal -8 should be free, but it is assigned to symbol \"$squatter\"");
  a.next = -1;
  EXPECT_EQ(errorOf([&] { a.assigner.assignNonterminal("$new"); }), "Alleged nonterminal -1 is fst::SymbolTable::kNoSymbol");
  // A refused name must not stay in the table.
  EXPECT_EQ(a.nonterminals.Find("$new"), fst::kNoSymbol);
}

// 0 -a:$slot-> 1 -b:b-> 2, with the FST's own keys.
fst::StdVectorFst subFst(const fst::SymbolTable& inputs, const fst::SymbolTable& outputs) {
  fst::StdVectorFst graph;
  for (int s = 0; s < 3; ++s) graph.AddState();
  graph.SetStart(0);
  graph.SetFinal(2, 0);
  graph.AddArc(0, StdArc(inputs.Find("a"), outputs.Find("$slot"), 0.5f, 1));
  graph.AddArc(1, StdArc(inputs.Find("b"), outputs.Find("b"), 0, 2));
  graph.SetInputSymbols(&inputs);
  graph.SetOutputSymbols(&outputs);
  return graph;
}

TEST(NonterminalKeysTest, RelabelledFstsPrintWithTheModelsTables) {
  port::testing::TempRoot root("nonterm");
  const auto modelIn = table({{"<eps>", 0}, {"a", 10}, {"b", 11}}, "model-in");
  const auto modelOut = table({{"<eps>", 0}, {"b", 21}}, "model-out");
  const auto fstIn = table({{"<eps>", 0}, {"a", 1}, {"b", 2}});
  const auto fstOut = table({{"<eps>", 0}, {"$slot", 1}, {"b", 2}});
  Assigner a;
  fst::StdVectorFst first = subFst(fstIn, fstOut);
  // Going by text, input a moves from 1 to 10, input b from 2 to 11 and output b from 2 to 21. The
  // model's outputs have no $slot, so it gets -4 from the assigner.
  fst::ReconcileRelabel(&first, &fstIn, &modelIn, &fstOut, &modelOut, a.assigner);
  // The old tables no longer fit the new labels, so they are detached.
  EXPECT_EQ(first.InputSymbols(), nullptr);
  EXPECT_EQ(first.OutputSymbols(), nullptr);
  fst::StdVectorFst second = subFst(fstIn, fstOut);
  fst::ReconcileRelabel(&second, &fstIn, &modelIn, &fstOut, &modelOut, a.assigner);
  EXPECT_EQ(a.next, -5) << "the second FST's $slot reuses -4";

  // Print with the model's tables beside the nonterminal table.
  fst::SymbolTable outputs = modelOut;
  // The nonterminal here has a negative key and the model's outputs are 0 and 21, so the two sets
  // merge without a clash.
  for (const auto& entry : a.nonterminals) outputs.AddSymbol(entry.Symbol(), entry.Label());
  ASSERT_TRUE(modelIn.WriteText(root.path() + "/in.syms"));
  ASSERT_TRUE(outputs.WriteText(root.path() + "/out.syms"));
  ASSERT_TRUE(second.Write(root.path() + "/g.fst"));
  const auto printed = port::testing::runProgram(
      "/usr/bin/fstprint",
      {"--allow_negative_labels", "--isymbols=" + root.path() + "/in.syms", "--osymbols=" + root.path() + "/out.syms", root.path() + "/g.fst"}, "",
      true);
  ASSERT_EQ(printed.code, 0) << printed.output;
  // fstprint leaves out a weight of One, so 0.5 is the one weight to be seen and the final state
  // prints as a bare 2.
  EXPECT_EQ(printed.output, "0\t1\ta\t$slot\t0.5\n1\t2\tb\tb\n2\n");
  fst::ArcIterator<fst::StdVectorFst> arcs(second, 0);
  EXPECT_EQ(arcs.Value().ilabel, 10);
  EXPECT_EQ(arcs.Value().olabel, -4);
}

TEST(NonterminalKeysTest, RefusedSymbolsLeaveTheFstAlone) {
  const auto modelIn = table({{"<eps>", 0}, {"a", 10}});
  const auto modelOut = table({{"<eps>", 0}, {"b", 21}});
  const auto fstIn = table({{"<eps>", 0}, {"a", 1}, {"b", 2}});
  const auto fstOut = table({{"<eps>", 0}, {"$slot", 1}, {"b", 2}});
  Assigner a;
  fst::StdVectorFst graph = subFst(fstIn, fstOut);
  const fst::StdVectorFst before = graph;
  auto sink = boost::make_shared<ravix::test_support::RecordingLogger>();
  ravix::util::registerLogger(sink, "");
  try {
    // The model's inputs have no b. The arc for a could be relabelled, but nothing may change
    // unless all the labels can be.
    fst::ReconcileRelabel(&graph, &fstIn, &modelIn, &fstOut, &modelOut, a.assigner);
    ADD_FAILURE() << "relabelled";
  } catch (const fst::ReconcileSymbolsException& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot relabel out-of-table symbol");
    EXPECT_EQ(e.key, 2);
  }
  ravix::util::registerLogger(nullptr, "");
  EXPECT_EQ(sink->lines(), (std::vector<ravix::test_support::RecordingLogger::Line>{
                               {ravix::util::LOG_INFO,
                                "ReconcileSymbolsException due to out-of-table symbol : b|"
                                "ReconcileSymbolsException due to out-of-table symbol"}}));
  EXPECT_TRUE(fst::Equal(graph, before));
  ASSERT_TRUE(graph.InputSymbols());

  // An output key -2 unknown to the model.
  const auto badOut = table({{"<eps>", 0}, {"$slot", -2}, {"b", 2}});
  const auto okIn = table({{"<eps>", 0}, {"a", 10}, {"b", 11}});
  fst::StdVectorFst minus = subFst(fstIn, badOut);
  // The FST's own key for an unknown output name is checked too: $slot under 1 was given -4 in the
  // test above, under -2 it is refused.
  EXPECT_EQ(errorOf([&] { fst::ReconcileRelabel(&minus, &fstIn, &okIn, &badOut, &modelOut, a.assigner); }),
            "Key -2 is greater than -3, which is the largest key considered nonterminal");

  // Without output tables only the input side is relabelled; both detach.
  fst::StdVectorFst inputsOnly = subFst(fstIn, fstOut);
  fst::ReconcileRelabel(&inputsOnly, &fstIn, &okIn, nullptr, &modelOut, a.assigner);
  EXPECT_EQ(inputsOnly.OutputSymbols(), nullptr);
  fst::ArcIterator<fst::StdVectorFst> arcs(inputsOnly, 0);
  EXPECT_EQ(arcs.Value().ilabel, 10);
  EXPECT_EQ(arcs.Value().olabel, 1);

  EXPECT_EQ(fst::SymbolOrEmpty(nullptr, 3), "");
  EXPECT_EQ(fst::SymbolOrEmpty(&okIn, 11), "b");
  EXPECT_EQ(fst::SymbolOrEmpty(&okIn, 99), "");
}

TEST(NonterminalKeysTest, LoaderStartsBelowTheModelsKeys) {
  port::testing::TempRoot root("loader");
  // The first key is -4, or one below the model's lowest key where that is smaller: a lowest key
  // of -10 gives -11.
  struct Case {
    std::string symbols;
    int64_t first;
  } cases[] = {{"<eps> 0\na 1\nb 2\n", -4}, {"<eps> 0\n$old -10\n", -11}};
  for (const auto& c : cases) {
    auto config = boost::make_shared<ravix::ReconciliationConfig>();
    config->outputSymbolsPath = root.writeFile("words" + std::to_string(c.first) + ".txt", c.symbols);
    const auto model = boost::make_shared<ravix::ReconciliationModel>(
        config, boost::make_shared<ravix::SymbolTableCache>(), ravix::G2pFactory());
    const auto loader = srgs::SmLoader::create(model);
    EXPECT_EQ(*loader->nextNonterminal(), c.first);
    fst::SymbolTable nonterminals;
    // The assigner counts down through the loader's pointer, starting from the value checked just
    // before.
    fst::NonterminalKeyAssigner assigner{&nonterminals, loader->nextNonterminal()};
    EXPECT_EQ(assigner.assignNonterminal("$n"), c.first);
    EXPECT_EQ(assigner.assignNonterminal("$m"), c.first - 1);
  }
  EXPECT_EQ(errorOf([] { srgs::SmLoader::create(nullptr); }).rfind("assertion \"reconciliationModel\" failed", 0), 0u);
}

}  // namespace
