/*
 * Tests the G2P engines on a small hand-written model, which the OpenFst command-line tools
 * compile and sort anew for each test. Expected answers come from costs worked out by hand or from
 * a second composition done by those same tools, so an engine is not judged by its own search
 * alone. The fixture owns the temporary directory and the loaded model, and the engines the tests
 * build share that model. The tests run from ranking, merging and beam limits through the decoder
 * that widens its beam to text formatting, path extraction and loading errors.
 */
#include "ravix/g2p/phonetisaurus.h"

#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/testing/thrown_text.h"

namespace {

using ravix::test_support::ThrownText;
using Texts = std::vector<std::string>;

// Graphemes with the tie "|" (key 1) and the cluster a|b; phones with the
// phone cluster A|B, the skipped "_" and the expanded EM and TS.
const char kInputs[] = "<eps> 0\n| 1\n<s> 2\n</s> 3\na 4\nb 5\nc 6\na|b 7\n";
// The keys matter as well as the names: the reference names 2, 3 and 9 by number and the path
// extraction test uses 9, so renumbering this table means changing those places too.
const char kOutputs[] = "<eps> 0\n| 1\n<s> 2\n</s> 3\nA 4\nB 5\nC 6\nA|B 7\nEM 8\n_ 9\nTS 10\nK 11\n";
// The word's begin, weighted grapheme-to-phone choices (clusters among
// them) on one state, and the word's end.
const char kModel[] =
    "0 1 <s> <s> 0\n1 2 </s> </s> 0\n1 1 a A 1.1\n1 1 a B 2.25\n1 1 b B 0.5\n1 1 b _ 1.4\n"
    "1 1 a|b K 0.75\n1 1 a|b A 3.0\n1 1 c K 1.0\n1 1 c A 1.25\n1 1 c C 1.75\n2\n";

// GoogleTest makes a new fixture object for each test, so the files written by one test are not
// seen by the next.
class PhonetisaurusTest : public ::testing::Test {
 protected:
  // Leaves both the unsorted and the sorted model on disk: the composition and most engines need
  // the second, the loading test needs the first to provoke an error. The symbol tables are
  // compiled into the model, which is what lets model_ supply them later.
  void SetUp() override {
    // The stream is a temporary, flushed and closed at the end of its statement, so the file is
    // complete before a tool opens it.
    std::ofstream(path("in.syms")) << kInputs;
    std::ofstream(path("out.syms")) << kOutputs;
    std::ofstream(path("model.txt")) << kModel;
    run("/usr/bin/fstcompile", {"--isymbols=" + path("in.syms"), "--osymbols=" + path("out.syms"),
                                "--keep_isymbols", "--keep_osymbols", path("model.txt"), path("unsorted.fst")});
    run("/usr/bin/fstarcsort", {"--sort_type=ilabel", path("unsorted.fst"), path("model.fst")});
    model_.reset(fst::StdVectorFst::Read(path("model.fst")));
    // Read gives null on failure. The assertion is fatal, so the test body does not run without a
    // model.
    ASSERT_TRUE(model_);
  }
  std::string path(const std::string& name) const { return root_.path() + "/" + name; }
  // A non-zero exit code is recorded as a failure together with the program's output, but it does
  // not stop the caller: the steps after it still run.
  std::string run(const std::string& program, const std::vector<std::string>& args) const {
    const auto result = port::testing::runProgram(program, args, "", true);
    EXPECT_EQ(result.code, 0) << program << ": " << result.output;
    return result.output;
  }
  // Hands the loaded model to the factory directly, so modelPath stays unset and no file is read
  // here.
  boost::shared_ptr<ravix_g2p::G2PBase> engine(int nbest, int ambNbest, float beam, bool markers = false) {
    ravix::G2pConfig config;
    config.type = "phonetisaurus";
    config.nbest = nbest;
    config.ambNbest = ambNbest;
    config.beam = beam;
    config.autoAddWordBoundaryMarkers = markers;
    return ravix_g2p::createG2P(config, model_);
  }

  // The distinct phone strings of the word's composition with the model,
  // cheapest first, by Debian's tools alone: the acceptor written out by
  // hand (with its cluster arcs), composed, the skipped phones dropped,
  // and the n shortest unique strings.
  Texts reference(const std::string& acceptorText, int n) const {
    // Each call overwrites the files of the call before, which works because the result is read
    // into memory before returning.
    std::ofstream(path("word.txt")) << acceptorText;
    // Sends the output labels <s>, </s> and _ to 0, which is epsilon, so that they vanish from the
    // phone strings.
    std::ofstream(path("skip.txt")) << "2 0\n3 0\n9 0\n";
    run("/usr/bin/fstcompile", {"--isymbols=" + path("in.syms"), "--osymbols=" + path("in.syms"), "--acceptor",
                                path("word.txt"), path("word.fst")});
    // Composition needs the labels it matches to be sorted on at least one side; here the word is
    // sorted by output and the model by input.
    run("/usr/bin/fstarcsort", {"--sort_type=olabel", path("word.fst"), path("words.fst")});
    run("/usr/bin/fstcompose", {path("words.fst"), path("model.fst"), path("composed.fst")});
    run("/usr/bin/fstrelabel", {"--relabel_opairs=" + path("skip.txt"), path("composed.fst"), path("relabelled.fst")});
    run("/usr/bin/fstproject", {"--project_type=output", path("relabelled.fst"), path("phones.fst")});
    // Must come before the unique search, which compares label sequences with epsilons counted as
    // labels. For "ab", A followed by a dropped phone and A from the cluster would otherwise pass
    // as two strings.
    run("/usr/bin/fstrmepsilon", {path("phones.fst"), path("clean.fst")});
    run("/usr/bin/fstshortestpath", {"--nshortest=" + std::to_string(n), "--unique", path("clean.fst"),
                                     path("best.fst")});
    std::unique_ptr<fst::StdVectorFst> best(fst::StdVectorFst::Read(path("best.fst")));
    std::multimap<float, std::string> byCost;
    const fst::SymbolTable* phones = model_->OutputSymbols();
    // The shortest-path result branches at its start state, one arc per string, and runs on as a
    // simple chain. The word therefore needs at least one path through the model.
    for (fst::ArcIterator<fst::StdFst> first(*best, best->Start()); !first.Done(); first.Next()) {
      float cost = 0;
      std::string text;
      for (fst::StdArc arc = first.Value();;) {
        cost += arc.weight.Value();
        if (arc.olabel != 0) {
          std::string symbol = phones->Find(arc.olabel);
          // A phone cluster is one symbol in the table but several phones in the text: A|B is
          // written as "A B".
          std::replace(symbol.begin(), symbol.end(), '|', ' ');
          text += (text.empty() ? "" : " ") + symbol;
        }
        // The chain ends at the first final state, whose own weight belongs to the path's cost.
        if (best->Final(arc.nextstate) != fst::TropicalWeight::Zero()) {
          cost += best->Final(arc.nextstate).Value();
          break;
        }
        // Past the start state the first arc is the only one, so no further iteration is needed.
        arc = fst::ArcIterator<fst::StdFst>(*best, arc.nextstate).Value();
      }
      // Sorting by cost makes the result independent of the order in which the arcs leave the
      // start state.
      byCost.emplace(cost, text);
    }
    Texts texts;
    for (const auto& entry : byCost) texts.push_back(entry.second);
    return texts;
  }

  port::testing::TempRoot root_{"g2p"};
  std::shared_ptr<const fst::StdFst> model_;
};

TEST_F(PhonetisaurusTest, NBestBesideAnIndependentComposition) {
  // "abc": states 0..5, the cluster a|b from before a to after b.
  const std::string abc = "0 1 <s>\n1 2 a\n2 3 b\n3 4 c\n4 5 </s>\n1 3 a|b\n5\n";
  // The six are K K (0.75 + 1.0 = 1.75), K A (2.0), K C (2.5), A B K (2.6), A B A (2.85) and A B C
  // (3.35). No two costs are equal, so the order is fixed.
  const Texts expected = reference(abc, 6);
  // Fatal, because the prefix of three taken below needs that many entries.
  ASSERT_EQ(expected.size(), 6u);
  EXPECT_EQ(engine(6, 50, 100)->phoneticize("abc"), expected);
  EXPECT_EQ(engine(3, 50, 100)->phoneticize("abc"), Texts(expected.begin(), expected.begin() + 3));
  // Unknown characters are dropped: "axc" is spelled as "ac".
  EXPECT_EQ(engine(4, 50, 100)->phoneticize("axc"), reference("0 1 <s>\n1 2 a\n2 3 c\n3 4 </s>\n4\n", 4));
}

// Of the six alignments of "ab", the five cheapest spell four distinct strings, just as many as
// the first check asks for.
TEST_F(PhonetisaurusTest, DuplicateAlignmentsCountOnceWithTheirBestWeight) {
  // "ab": K by the cluster (0.75), "A B" (1.6), "A" by a and the skipped
  // b (2.5) and again by the cluster (3.0), "B B" (2.75), "B" (3.65).
  EXPECT_EQ(engine(4, 5, 100)->phoneticize("ab"), (Texts{"K", "A B", "A", "B B"}));
  EXPECT_EQ(engine(2, 5, 100)->phoneticize("ab"), (Texts{"K", "A B"}));
  // The beam keeps only paths within it of the best.
  EXPECT_EQ(engine(5, 50, 1.0f)->phoneticize("ab"), (Texts{"K", "A B"}));
  // With no alignments allowed there is nothing to format, however many pronunciations are wanted.
  EXPECT_TRUE(engine(5, 0, 100)->phoneticize("ab").empty());
  // All three letters are unknown and dropped, which leaves only the word's begin and end.
  EXPECT_TRUE(engine(5, 5, 100)->phoneticize("xyz").empty());
  EXPECT_TRUE(engine(5, 5, 100)->phoneticize("").empty()) << "only skipped phones";
}

TEST_F(PhonetisaurusTest, DecoderAgreesInsideTheBeamAndWidensIt) {
  // Builds a decoder directly, so that the beam increment and its maximum can be chosen and the
  // beams tried can be observed.
  const auto decoder = [this](int nbest, int ambNbest, float beam, float inc, float maxInc) {
    return ravix_g2p::G2PPhonetisaurusDecoder(nbest, ambNbest, beam, inc, maxInc,
                                              std::make_shared<const ravix_g2p::Phonetisaurus>(model_, false));
  };
  struct Case {
    const char* word;
    int nbest;
  };
  // The beam of 100 is far wider than any cost in this model, so both engines must give the same
  // list in the same order.
  for (const Case& c : {Case{"abc", 6}, Case{"ab", 4}, Case{"axc", 4}, Case{"c", 3}, Case{"ab", 1}}) {
    auto own = decoder(c.nbest, 50, 100, 1, 0);
    EXPECT_EQ(own.phoneticize(c.word), engine(c.nbest, 50, 100)->phoneticize(c.word)) << c.word;
  }
  std::vector<float> beams;
  // The expected beams start at 2, grow by the increment 2 and end at 6, which is the first beam
  // plus the maximum increment 4.
  const auto wide = decoder(10, 50, 2, 2, 4);
  wide.phoneticize("abc", &beams);
  EXPECT_EQ(beams, (std::vector<float>{2, 4, 6})) << "fewer than ten pronunciations lie within 2.0 of the best";
  beams.clear();
  // One pronunciation is asked for and K K at 1.75 is the best, so the first beam is enough and no
  // wider one is tried.
  EXPECT_EQ(decoder(1, 50, 2, 2, 4).phoneticize("abc", &beams), (Texts{"K K"}));
  EXPECT_EQ(beams, (std::vector<float>{2}));
  EXPECT_TRUE(decoder(3, 0, 100, 1, 0).phoneticize("abc").empty());
  EXPECT_TRUE(decoder(3, 5, 100, 1, 0).phoneticize("xyz").empty());
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { decoder(1, 1, 1, 0, 4); }), "G2P beam increment must be positive");

  ravix::G2pConfig config;
  config.type = "phonetisaurus-decoder";
  config.nbest = 2;
  config.ambNbest = 10;
  config.beam = 3;
  config.beamInc = 1;
  // K costs 0.75 and A B 1.6, a gap of 0.85 that lies well inside the beam of 3.
  EXPECT_EQ(ravix_g2p::createG2P(config, model_)->phoneticize("ab"), (Texts{"K", "A B"}));
}

// Two model arcs from one token to one state with one phone: the cheaper
// weight is the one its path has, whichever arc comes first.
TEST_F(PhonetisaurusTest, DecoderRanksByTheCheaperOfParallelArcs) {
  // Built by hand to control the order of the arcs. The arcs leaving each state already have equal
  // or rising input labels, as the engines require.
  auto model = std::make_shared<fst::StdVectorFst>();
  for (int s = 0; s < 7; ++s) model->AddState();
  model->SetStart(0);
  const fst::SymbolTable& in = *model_->InputSymbols();
  const fst::SymbolTable& out = *model_->OutputSymbols();
  const auto arc = [&](int from, const char* g, const char* p, float w, int to) {
    model->AddArc(from, fst::StdArc(static_cast<int>(in.Find(g)), static_cast<int>(out.Find(p)), w, to));
  };
  arc(0, "<s>", "<s>", 0, 1);
  arc(1, "a", "A", 1.0f, 2);
  arc(1, "a", "B", 1.0f, 3);
  arc(1, "a", "C", 1.0f, 4);
  arc(2, "b", "K", 0.1f, 5);
  // The dearer arc is added first. With 0.5 the path B K costs 1.5 and ranks between A K (1.1) and
  // C A (2.0); with 2.0 it would cost 3.0 and come last.
  arc(3, "b", "K", 2.0f, 5);
  arc(3, "b", "K", 0.5f, 5);
  arc(4, "b", "A", 1.0f, 5);
  arc(5, "</s>", "</s>", 0, 6);
  model->SetFinal(6, 0);
  model->SetInputSymbols(&in);
  model->SetOutputSymbols(&out);
  const auto data = std::make_shared<const ravix_g2p::Phonetisaurus>(model, false);
  const Texts expected = {"A K", "B K", "C A"};
  EXPECT_EQ(ravix_g2p::G2PPhonetisaurusDecoder(3, 10, 10, 1, 0, data).phoneticize("ab"), expected);
  EXPECT_EQ(ravix_g2p::G2PPhonetisaurus(3, 10, 10, data).phoneticize("ab"), expected);
}

// Works on label paths made by hand, so formatting and extraction are tested without any search.
TEST_F(PhonetisaurusTest, FormattingRules) {
  const ravix_g2p::Phonetisaurus plain(model_, false), marked(model_, true);
  const fst::SymbolTable& phones = *model_->OutputSymbols();
  const auto path = [&phones](std::vector<std::string> symbols) {
    ravix_g2p::Phonetisaurus::Path p;
    for (const auto& s : symbols) p.labels.push_back(static_cast<int32_t>(phones.Find(s)));
    return p;
  };
  struct Case {
    std::vector<std::string> symbols;
    std::string plain;
    std::string marked;
  };
  // Position markers go on after clusters are split and phones expanded. A|B and C become three
  // phones: A takes _B, the middle B stays bare and C takes _E. A phone on its own takes _S.
  const Case cases[] = {
      {{"A|B", "C"}, "A B C", "A_B B C_E"},
      {{"K"}, "K", "K_S"},
      {{"EM"}, "IH M", "IH_B M_E"},
      {{"TS", "C"}, "T C", "T_B C_E"},
      {{"|"}, "|", "|_S"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain.format({path(c.symbols)}, 1), Texts{c.plain}) << c.plain;
    EXPECT_EQ(marked.format({path(c.symbols)}, 1), Texts{c.marked}) << c.marked;
  }
  // Paths of one label list merge into the first with the smaller weight.
  fst::StdVectorFst best;
  for (int i = 0; i < 5; ++i) best.AddState();
  best.SetStart(0);
  // A is reached directly at 2.0 + 0.25 = 2.25 and again behind the skipped phone at 0.5 + 0.5 =
  // 1.0, so the merged path must weigh 1.0. K stays at 1.5.
  const int a = static_cast<int>(phones.Find("A")), k = static_cast<int>(phones.Find("K")), skip = 9;
  best.AddArc(0, fst::StdArc(0, a, 2.0f, 1));
  best.AddArc(0, fst::StdArc(0, k, 1.5f, 2));
  best.AddArc(0, fst::StdArc(0, skip, 0.5f, 3));
  best.AddArc(3, fst::StdArc(0, a, 0.5f, 4));
  best.SetFinal(1, 0.25f);
  best.SetFinal(2, 0);
  best.SetFinal(4, 0);
  const auto paths = plain.extractPaths(best);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].labels, std::vector<int32_t>{a});
  EXPECT_FLOAT_EQ(paths[0].weight, 1.0f);
  EXPECT_EQ(paths[1].labels, std::vector<int32_t>{k});
  EXPECT_FLOAT_EQ(paths[1].weight, 1.5f);

  // An empty pronunciation is skipped but counts toward nbest.
  EXPECT_EQ(plain.format({ravix_g2p::Phonetisaurus::Path(), path({"K"})}, 1), Texts{});
  EXPECT_EQ(plain.format({ravix_g2p::Phonetisaurus::Path(), path({"K"})}, 2), Texts{"K"});
}

TEST_F(PhonetisaurusTest, ModelLoadingErrors) {
  ravix::G2pConfig config;
  config.type = "phonetisaurus";
  config.modelPath = path("none.fst");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { ravix_g2p::createG2P(config); }),
            "Cannot open G2P model file: " + config.modelPath);
  // This file exists and opens but holds the text form of the model, so the failure comes from
  // reading it and not from opening it.
  config.modelPath = path("model.txt");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { ravix_g2p::createG2P(config); }),
            "Cannot read G2P model file: " + config.modelPath);
  config.modelPath = path("model.fst");
  // K is the cheapest phone for c, at 1.0 against 1.25 for A and 1.75 for C.
  EXPECT_EQ(ravix_g2p::createG2P(config)->phoneticize("c").front(), "K");
  // Through the model loaders' seam and the pronunciation provider.
  srgs::G2pPronProvider provider(ravix_g2p::g2pFactory()(config), 1);
  EXPECT_EQ(provider.provide("c"), (Texts{"K"}));
  config.type = "other";
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { ravix_g2p::createG2P(config); }),
            "Attempting to load unsupported G2P typeother");
  EXPECT_EQ(ThrownText<std::invalid_argument>([] { ravix_g2p::Phonetisaurus(nullptr, false); }),
            "Given G2P model is null");
  // In this file the arcs of the cluster a|b (key 7) come before those of c (key 6), so the input
  // labels are out of order.
  std::shared_ptr<const fst::StdFst> unsorted(fst::StdVectorFst::Read(path("unsorted.fst")));
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { ravix_g2p::Phonetisaurus(unsorted, false); }),
            "G2P model is not ilabel-sorted");
}

}  // namespace
