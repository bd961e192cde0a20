#include "ravix/decoder/trellis.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <limits>

#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/logging.h"

namespace kaldi {
namespace {

using ravix::test_support::RecordingLogger;
using ravix::test_support::StartsWith;
using ravix::test_support::ThrownText;

struct LogScope {
  LogScope() : sink(boost::make_shared<RecordingLogger>()) { ravix::util::registerLogger(sink, ""); }
  ~LogScope() { ravix::util::registerLogger(nullptr, ""); }
  int count(const std::string& fragment) const {
    int n = 0;
    for (const auto& text : sink->texts()) n += text.find(fragment) != std::string::npos;
    return n;
  }
  boost::shared_ptr<RecordingLogger> sink;
};

TEST(TrellisTest, LatticeBeamAndCostOffsets) {
  Trellis trellis(5);
  trellis.SetLatticeBeam(-0.0009f);
  EXPECT_FLOAT_EQ(trellis.LatticeBeam(), -0.0009f);
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { trellis.SetLatticeBeam(-0.01f); }),
                         "assertion \"lb > -fst::kDelta\" failed at "));

  trellis.SetCostOffset(0, 1.0f);
  trellis.SetCostOffset(2, 4.0f);  // pads frame 1 with 0
  EXPECT_EQ(trellis.GetCostOffsets(), (std::vector<float>{1, 0, 4}));
  trellis.SetCostOffset(0, 2.0f);  // replaces its share
  EXPECT_FLOAT_EQ(trellis.GetTotalCostOffset(2), 6.0f);
  EXPECT_FLOAT_EQ(trellis.GetTotalCostOffset(1), 2.0f);
  EXPECT_FLOAT_EQ(trellis.GetTotalCostOffset(0), 2.0f);
}

TEST(TrellisTest, ATokenMadeForAStateHasNoIndexLinksOrFinalCostYet) {
  Trellis::Token head;
  const Trellis::Token tok(42, 2.5f, &head);
  EXPECT_EQ(tok.state, 42);
  EXPECT_EQ(tok.tot_cost, 2.5f);
  EXPECT_EQ(tok.next, &head);
  EXPECT_EQ(tok.aux_index, -1);
  EXPECT_EQ(tok.extra_cost, 0.0f);
  EXPECT_FALSE(tok.final_cost_known);
  EXPECT_EQ(tok.links, nullptr);
  EXPECT_EQ(tok.best_in_link, nullptr);
  EXPECT_EQ(tok.backpointer, nullptr);
  EXPECT_EQ(tok.in_link_count, 0);
}

TEST(TrellisTest, BestTokensPreferTheLaterOnTiesAndCheckTheFrame) {
  Trellis trellis(5);
  auto* a = trellis.AddToken(0, 1, 3.0f);
  auto* b = trellis.AddToken(0, 2, 3.0f);
  auto* c = trellis.AddToken(0, 3, 4.0f);
  a->final_cost_known = true;
  a->final_cost = 0.5f;
  c->final_cost_known = true;
  c->final_cost = -1.0f;
  auto best = trellis.GetBestTokens(0);
  EXPECT_EQ(best.second, b);
  EXPECT_EQ(best.first, c);
  EXPECT_EQ(trellis.GetBestToken(0), b);
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { trellis.GetBestTokens(1); }),
                         "assertion \"frame >= 0 && frame < active_toks_.size()\" failed at "));
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { trellis.GetBestTokens(-1); }),
                         "assertion \"frame >= 0 && frame < active_toks_.size()\" failed at "));
}

// Frame 0: start; frame 1: a cheap and an expensive token; frame 2: the end.
struct Chain {
  explicit Chain(float beam) : trellis(beam) {
    start = trellis.AddToken(0, 0, 0);
    trellis.SetStartToken(start);
    cheap = trellis.AddToken(1, 1, std::numeric_limits<float>::infinity());
    dear = trellis.AddToken(1, 2, std::numeric_limits<float>::infinity());
    end = trellis.AddToken(2, 3, std::numeric_limits<float>::infinity());
    trellis.AddLink(start, cheap, 1, 0, 1, 1);
    trellis.AddLink(start, dear, 2, 0, 5, 5);
    trellis.AddLink(cheap, end, 3, 7, 1, 0);
    trellis.AddLink(dear, end, 4, 8, 1, 0);
  }
  // The frames a garbage-collection prune covers: all but the newest.
  std::vector<Trellis::TokenList*> frames() {
    return {&trellis.ActiveTokens()[0], &trellis.ActiveTokens()[1]};
  }
  Trellis trellis;
  Trellis::Token* start;
  Trellis::Token* cheap;
  Trellis::Token* dear;
  Trellis::Token* end;
};

TEST(TrellisTest, PruningDropsWhatLiesBeyondTheBeam) {
  LogScope log;
  Chain chain(3.0f);
  chain.trellis.PruneActiveTokens(chain.frames(), 0, 0.3f);
  EXPECT_EQ(chain.trellis.NumTokens(), 3);
  EXPECT_EQ(chain.trellis.ActiveTokens()[1].count, 1);
  EXPECT_EQ(chain.trellis.ActiveTokens()[1].toks, chain.cheap);
  EXPECT_EQ(chain.dear->state, -1);
  EXPECT_FLOAT_EQ(chain.cheap->extra_cost, 0.0f);
  EXPECT_EQ(chain.end->in_link_count, 1);
  EXPECT_TRUE(log.sink->has("PruneActiveTokens: pruned tokens from 4 to 3"));
}

TEST(TrellisTest, ABeamOfZeroStillKeepsLinksWithinTheDelta) {
  Chain chain(0.0f);
  chain.trellis.AddLink(chain.start, chain.end, 0, 9, 3.0005f, 0);  // 0.0005 above the best path
  chain.trellis.PruneActiveTokensFinal(0, 2, true, false, 3.0f, 3.0f);
  int links = 0;
  for (auto* l = chain.start->links; l != nullptr; l = l->next) links += l->olabel == 9;
  EXPECT_EQ(links, 1);
}

TEST(TrellisTest, AFrameBeyondTheBeamEndsEmptyAndTheNextPruneWarnsOnce) {
  LogScope log;
  Chain chain(3.0f);
  // Every token of frame 1 is beyond the beam of the final frame's best.
  chain.end->final_cost_known = true;
  chain.end->final_cost = 0;
  chain.trellis.PruneActiveTokensFinal(0, 2, true, false, -100.0f, -100.0f);
  EXPECT_EQ(chain.trellis.ActiveTokens()[1].toks, nullptr);
  EXPECT_EQ(chain.trellis.NumTokens(), 0);
  EXPECT_EQ(log.count("No active tokens"), 0);
  chain.trellis.PruneActiveTokens(chain.frames(), 0, 0.3f);
  EXPECT_EQ(log.count("No active tokens on trellis during prune (warning once)"), 1);
  chain.trellis.PruneActiveTokensFinal(0, 2, true, false, -100.0f, -100.0f);
  EXPECT_EQ(log.count("No active tokens on the final trellis frame 2"), 1);
  EXPECT_EQ(log.count("during final prune (warning once)"), 1);
  EXPECT_TRUE(log.sink->has("No active tokens on trellis frame 1 during final prune (warning once)"));
}

// start -(emitting)-> mid -(word, inside frame 1)-> end -(two words in a
// row: not folded)-> next
struct FoldChain {
  FoldChain() : trellis(10) {
    start = trellis.AddToken(0, 0, 0);
    trellis.SetStartToken(start);
    mid = trellis.AddToken(1, 1, std::numeric_limits<float>::infinity());
    end = trellis.AddToken(1, 2, std::numeric_limits<float>::infinity());
    auto* next = trellis.AddToken(2, 3, std::numeric_limits<float>::infinity());
    trellis.AddLink(start, mid, 5, 0, 1, 2);
    trellis.AddLink(mid, end, 0, 9, 0.5f, 0);
    trellis.AddLink(end, next, 6, 4, 1, 1);
  }
  void prune(int32_t firstFrame) {
    trellis.PruneActiveTokens({&trellis.ActiveTokens()[0], &trellis.ActiveTokens()[1]}, firstFrame, 0.1f);
  }
  Trellis trellis;
  Trellis::Token* start;
  Trellis::Token* mid;
  Trellis::Token* end;
};

TEST(TrellisTest, ATokenWithOneIncomingLinkIsFoldedIntoItsPredecessor) {
  FoldChain chain;
  chain.prune(0);
  EXPECT_EQ(chain.mid->links, nullptr);
  EXPECT_EQ(chain.mid->state, -1);
  ASSERT_NE(chain.start->links, nullptr);
  const auto* moved = chain.start->links;
  EXPECT_EQ(moved->next_tok, chain.end);
  EXPECT_EQ(moved->ilabel, 5);
  EXPECT_EQ(moved->olabel, 9);
  EXPECT_FLOAT_EQ(moved->graph_cost, 1.5f);
  EXPECT_FLOAT_EQ(moved->acoustic_cost, 2.0f);
  EXPECT_EQ(chain.end->backpointer, chain.start);
  EXPECT_EQ(chain.end->best_in_label, 5);
  EXPECT_FLOAT_EQ(chain.end->tot_cost, 3.5f);
}

TEST(TrellisTest, TheLowestPrunedFrameIsNotFoldedIntoTheFrameBelow) {
  FoldChain chain;
  chain.prune(1);
  ASSERT_NE(chain.mid->links, nullptr);
  EXPECT_EQ(chain.mid->links->next_tok, chain.end);
  EXPECT_EQ(chain.start->links->next_tok, chain.mid);
}

}  // namespace
}  // namespace kaldi
