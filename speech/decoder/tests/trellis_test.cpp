/*
 * Builds small hand-made trellises and checks what Trellis does with them: cost offsets, best
 * tokens and scores per frame, copies of the best path, pruning, folding and the reuse of freed
 * storage. Tokens are added frame by frame, mostly at infinite cost, and AddLink then lowers the
 * target's tot_cost to the source's plus the link's graph and acoustic costs, so links have to be
 * added from the start outwards. Chain and FoldChain hold the graphs that several tests share, and
 * LogScope records the log text that the pruning tests read. Costs are chosen so that each winner
 * can be worked out by hand.
 */
#include "ravix/decoder/trellis.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <limits>
#include <set>
#include <vector>

#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/logging.h"

namespace kaldi {
namespace {

using ravix::test_support::RecordingLogger;
using ravix::test_support::StartsWith;
using ravix::test_support::ThrownText;

// Installs a recording logger for the lifetime of the object and registers a null one in its
// destructor, so later tests do not write into this sink. Declare it before the calls whose
// messages are to be counted.
struct LogScope {
  LogScope() : sink(boost::make_shared<RecordingLogger>()) { ravix::util::registerLogger(sink, ""); }
  ~LogScope() { ravix::util::registerLogger(nullptr, ""); }
  int count(const std::string& fragment) const {
    int n = 0;
    // Adds 0 or 1 per message, so a fragment that occurs twice in one message still counts once.
    for (const auto& text : sink->texts()) n += text.find(fragment) != std::string::npos;
    return n;
  }
  boost::shared_ptr<RecordingLogger> sink;
};

TEST(TrellisTest, LatticeBeamAndCostOffsets) {
  Trellis trellis(5);
  // The beam may be slightly negative: fst::kDelta is 1/1024, about 0.00098, so -0.0009 passes the
  // check lb > -kDelta while -0.01 fails it.
  trellis.SetLatticeBeam(-0.0009f);
  EXPECT_FLOAT_EQ(trellis.LatticeBeam(), -0.0009f);
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { trellis.SetLatticeBeam(-0.01f); }),
                         "assertion \"lb > -fst::kDelta\" failed at "));

  trellis.SetCostOffset(0, 1.0f);
  trellis.SetCostOffset(2, 4.0f);  // pads frame 1 with 0
  EXPECT_EQ(trellis.GetCostOffsets(), (std::vector<float>{1, 0, 4}));
  trellis.SetCostOffset(0, 2.0f);  // replaces its share
  // The total for a frame is the running sum up to and including it. After the replacement the
  // offsets are 2, 0, 4, which gives 2 for frame 0, 2 for frame 1 and 6 for frame 2. Adding the
  // new value to the old one instead would give 7 for frame 2.
  EXPECT_FLOAT_EQ(trellis.GetTotalCostOffset(2), 6.0f);
  EXPECT_FLOAT_EQ(trellis.GetTotalCostOffset(1), 2.0f);
  EXPECT_FLOAT_EQ(trellis.GetTotalCostOffset(0), 2.0f);
}

TEST(TrellisTest, ATokenMadeForAStateHasNoIndexLinksOrFinalCostYet) {
  Trellis::Token head;
  // A token that stands outside any trellis: the third argument becomes its next pointer, as when
  // a token is put at the front of a frame's list.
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
  // On tot_cost alone a and b tie at 3 and the later b wins. With final costs added a comes to 3.5
  // and c to 4 - 1 = 3, so c wins although its tot_cost is the highest.
  auto* a = trellis.AddToken(0, 1, 3.0f);
  auto* b = trellis.AddToken(0, 2, 3.0f);
  auto* c = trellis.AddToken(0, 3, 4.0f);
  a->final_cost_known = true;
  a->final_cost = 0.5f;
  c->final_cost_known = true;
  c->final_cost = -1.0f;
  // The pair holds the best token with final costs in first and the best without them in second;
  // GetBestToken answers with the latter.
  auto best = trellis.GetBestTokens(0);
  EXPECT_EQ(best.second, b);
  EXPECT_EQ(best.first, c);
  EXPECT_EQ(trellis.GetBestToken(0), b);
  // One frame exists, so 1 is the first index past the end. The negative frame is tested as well
  // because the check has a lower bound of its own.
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
    // Infinity stands for a token not reached yet, so the first link into it sets its cost.
    // AddLink then gives cheap 0 + 1 + 1 = 2 and dear 0 + 5 + 5 = 10.
    cheap = trellis.AddToken(1, 1, std::numeric_limits<float>::infinity());
    dear = trellis.AddToken(1, 2, std::numeric_limits<float>::infinity());
    end = trellis.AddToken(2, 3, std::numeric_limits<float>::infinity());
    trellis.AddLink(start, cheap, 1, 0, 1, 1);
    trellis.AddLink(start, dear, 2, 0, 5, 5);
    // Through cheap the end costs 2 + 1 = 3, through dear 10 + 1 = 11. The route through dear is
    // therefore 8 above the best, and the pruning tests pick their beams against that distance.
    trellis.AddLink(cheap, end, 3, 7, 1, 0);
    trellis.AddLink(dear, end, 4, 8, 1, 0);
  }
  // The frames a garbage-collection prune covers: all but the newest.
  std::vector<Trellis::TokenList*> frames() {
    return {&trellis.ActiveTokens()[0], &trellis.ActiveTokens()[1]};
  }
  Trellis trellis;
  // These point at tokens the trellis holds and are not freed here. They can still be read after a
  // prune, when the state of a freed token is -1.
  Trellis::Token* start;
  Trellis::Token* cheap;
  Trellis::Token* dear;
  Trellis::Token* end;
};

// A frame's best scores run back over non-emitting links to the last
// emitting arc, the previous frame's offset taken off its acoustic cost.
TEST(TrellisTest, BestScoresOfAFrameByTotalAcousticAndGraphScore) {
  Trellis trellis(5);
  const float none = std::numeric_limits<float>::infinity();
  Trellis::Token* start = trellis.AddToken(0, 0, 0);
  trellis.SetStartToken(start);
  // Frame 0's offset of 0.25 comes off the acoustic cost of the arcs that lead into frame 1, so
  // cheap's arc counts as 1 - 0.25 = 0.75.
  trellis.SetCostOffset(0, 0.25f);
  Trellis::Token* cheap = trellis.AddToken(1, 1, none);
  trellis.AddLink(start, cheap, 1, 0, 1, 1);
  // x nearly wins on graph score: its 0.2 is the lowest of the direct arcs, but e reaches 1 - 1 =
  // 0 by way of cheap.
  Trellis::Token* x = trellis.AddToken(1, 2, none);
  trellis.AddLink(start, x, 5, 0, 0.2f, 3);
  Trellis::Token* y = trellis.AddToken(1, 3, none);
  trellis.AddLink(start, y, 6, 0, 4, 0.1f);
  // e hangs on a non-emitting link, so the result carries e's state 4 but label 1, taken from the
  // emitting arc into cheap. Its graph score adds up both links.
  Trellis::Token* e = trellis.AddToken(1, 4, none);
  trellis.AddLink(cheap, e, 0, 9, -1, 0);
  // Adds frame 2 without tokens. That makes 2 a valid frame whose scores stay infinite, and 3 the
  // first one out of range.
  trellis.ActiveTokens().resize(3);
  const auto best = trellis.GetBestScores(1);
  struct Expected {
    int64_t state, label;
    double acoustic, graph, total;
  } expected[] = {
      {4, 1, 0.75, 0.0, 0.75},                                      // total: through e's link back to cheap's arc
      {3, 6, 0.1f - 0.25, 4.0, (double(y->tot_cost) - 0.1f) + (0.1f - 0.25)},  // acoustic
      {4, 1, 0.75, 0.0, 0.75},                                      // graph
  };
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(best[k].state, expected[k].state) << k;
    EXPECT_EQ(best[k].label, expected[k].label) << k;
    EXPECT_DOUBLE_EQ(best[k].acousticScore, expected[k].acoustic) << k;
    EXPECT_DOUBLE_EQ(best[k].graphScore, expected[k].graph) << k;
    EXPECT_DOUBLE_EQ(best[k].totalScore, expected[k].total) << k;
  }
  for (const auto& empty : trellis.GetBestScores(2)) {
    EXPECT_EQ(empty.totalScore, std::numeric_limits<double>::infinity());
    EXPECT_EQ(empty.acousticScore, std::numeric_limits<double>::infinity());
    EXPECT_EQ(empty.graphScore, std::numeric_limits<double>::infinity());
  }
  // Frame 0 is refused by a check of its own, since no earlier frame exists whose offset could be
  // taken off.
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { trellis.GetBestScores(0); }),
                         "assertion \"frame >= 1\" failed"));
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { trellis.GetBestScores(3); }),
                         "assertion \"frame >= 0 && frame < active_toks_.size()\" failed"));
}

// The best path alone, copied: with final costs the path ends at the token
// of the lowest total plus final cost, without them at the lowest total; a
// non-emitting last link keeps its token on the frame of its predecessor.
TEST(TrellisTest, BestPathCopyHoldsThePathAloneWithItsLinksAndOffsets) {
  Chain chain(5);
  // tail sits on frame 2 beside end, joined to it by a non-emitting link, and its tot_cost is 3 +
  // 0.5 = 3.5.
  Trellis::Token* tail = chain.trellis.AddToken(2, 4, std::numeric_limits<float>::infinity());
  chain.trellis.AddLink(chain.end, tail, 0, 9, 0.5f, 0);
  // With final costs end comes to 3 + 2 = 5 and tail to 3.5 + 0.5 = 4, so the path runs on to
  // tail. Without them end wins with 3 against 3.5, and the copy stops there.
  chain.end->final_cost_known = tail->final_cost_known = true;
  chain.end->final_cost = 2.0f;
  tail->final_cost = 0.5f;
  tail->backporch_frame = 6;
  // Set in the source so that the copy can be seen to leave it out: backporch_frame is carried
  // over, carried_flags is not.
  tail->carried_flags[1] = 1;
  chain.trellis.SetCostOffset(0, 1.5f);
  chain.trellis.SetCostOffset(1, 2.5f);
  struct Case {
    bool useFinal;
    std::vector<int64_t> states;  // start first
    std::vector<int32_t> counts;  // per frame
  } cases[] = {{true, {0, 1, 3, 4}, {1, 1, 2}}, {false, {0, 1, 3}, {1, 1, 1}}};
  for (const auto& c : cases) {
    const auto copy = chain.trellis.MakeBestPathTrellis(c.useFinal);
    ASSERT_EQ(copy->NumFrames(), 3u);
    EXPECT_EQ(copy->GetCostOffsets(), chain.trellis.GetCostOffsets());
    EXPECT_EQ(copy->GetTotalCostOffset(2), chain.trellis.GetTotalCostOffset(2));
    EXPECT_EQ(copy->NumTokens(), static_cast<int32_t>(c.states.size()));
    // In the first case frame 2 holds both end and tail, hence the count of 2. dear is on neither
    // path, so frame 1 holds one token.
    for (size_t f = 0; f < c.counts.size(); ++f) EXPECT_EQ(copy->ActiveTokens()[f].count, c.counts[f]) << f;
    // Forward from the start token through the single links.
    const Trellis::Token* tok = copy->StartToken();
    ASSERT_NE(tok, nullptr);
    EXPECT_EQ(tok->best_in_link, nullptr);
    EXPECT_EQ(tok->backpointer, nullptr);
    std::vector<int64_t> states = {tok->state};
    // Each copied token has a single outgoing link and the last has none. The walk checks the
    // forward link, best_in_link and backpointer against one another, so a pointer left aimed into
    // the source trellis would show up here.
    while (tok->links != nullptr) {
      const Trellis::ForwardLink* link = tok->links;
      EXPECT_EQ(link->next, nullptr);
      const Trellis::Token* next = link->next_tok;
      EXPECT_EQ(link->next_state, next->state);
      EXPECT_EQ(next->best_in_link, link);
      EXPECT_EQ(next->backpointer, tok);
      EXPECT_EQ(next->in_link_count, 1);
      EXPECT_EQ(next->aux_index, -1);
      tok = next;
      states.push_back(tok->state);
    }
    EXPECT_EQ(states, c.states);
    const Trellis::ForwardLink* last = tok->best_in_link;
    if (c.useFinal) {
      // Label 0 with word 9 is the link from end to tail; in the other case labels 3 and 7 belong
      // to the link from cheap to end.
      EXPECT_EQ(last->ilabel, 0);
      EXPECT_EQ(last->olabel, 9);
      EXPECT_EQ(last->graph_cost, 0.5f);
      EXPECT_EQ(tok->final_cost, 0.5f);
      EXPECT_TRUE(tok->final_cost_known);
      EXPECT_EQ(tok->backporch_frame, 6u);
      EXPECT_EQ(tok->carried_flags[1], 0);
      EXPECT_EQ(tok->tot_cost, tail->tot_cost);
    } else {
      EXPECT_EQ(last->ilabel, 3);
      EXPECT_EQ(last->olabel, 7);
      EXPECT_EQ(tok->best_in_label, 3);
      EXPECT_EQ(tok->tot_cost, chain.end->tot_cost);
    }
  }
  // The source is untouched.
  EXPECT_EQ(chain.trellis.NumTokens(), 5);
  EXPECT_EQ(chain.trellis.ActiveTokens()[1].count, 2);
}

TEST(TrellisTest, BestPathCopyOfAnEmptyTrellisHasNoFrames) {
  Trellis trellis(3);
  trellis.SetCostOffset(0, 1.0f);
  // Without tokens there is no path to follow, yet the offsets and the beam are still carried over
  // and the start token stays null.
  const auto copy = trellis.MakeBestPathTrellis(true);
  EXPECT_EQ(copy->NumFrames(), 0u);
  EXPECT_EQ(copy->NumTokens(), 0);
  EXPECT_EQ(copy->StartToken(), nullptr);
  EXPECT_EQ(copy->GetCostOffsets(), trellis.GetCostOffsets());
  EXPECT_EQ(copy->LatticeBeam(), 3.0f);
}

TEST(TrellisTest, PruningDropsWhatLiesBeyondTheBeam) {
  LogScope log;
  Chain chain(3.0f);
  // The beam is 3 and the route through dear lies 8 above the best, so dear goes together with
  // both of its links. That leaves end with one incoming link instead of two.
  chain.trellis.PruneActiveTokens(chain.frames(), 0, 0.3f);
  EXPECT_EQ(chain.trellis.NumTokens(), 3);
  EXPECT_EQ(chain.trellis.ActiveTokens()[1].count, 1);
  EXPECT_EQ(chain.trellis.ActiveTokens()[1].toks, chain.cheap);
  // A freed token is marked by state -1, and its storage stays readable, which this check relies
  // on.
  EXPECT_EQ(chain.dear->state, -1);
  EXPECT_FLOAT_EQ(chain.cheap->extra_cost, 0.0f);
  EXPECT_EQ(chain.end->in_link_count, 1);
  EXPECT_TRUE(log.sink->has("PruneActiveTokens: pruned tokens from 4 to 3"));
}

// A prune's freed tokens and links wait until they are released; then the
// search takes them again before new storage, every field reset.
TEST(TrellisTest, WhatAPruneFreedIsTakenAgainOnlyOnceReleasedAndComesBackFresh) {
  Chain chain(3.0f);
  Trellis::Token* dear = chain.dear;
  // Taken before the prune, while dear still refers to them: the link from start to dear and the
  // link from dear to end.
  const std::set<Trellis::ForwardLink*> dearLinks{dear->best_in_link, dear->links};
  chain.trellis.PruneActiveTokens(chain.frames(), 0, 0.3f);
  // Until the release, new tokens and links must not reuse the freed storage.
  Trellis::Token* unreleased = chain.trellis.AddToken(2, 7, 1.0f);
  EXPECT_NE(unreleased, dear);
  EXPECT_EQ(dearLinks.count(chain.trellis.NewLink()), 0u);

  // Tokens and links are released by separate calls, and both are needed before the checks below
  // can hold.
  chain.trellis.ReleaseFreedTokens();
  chain.trellis.ReleaseFreedLinks();
  Trellis::Token* again = chain.trellis.AddToken(2, 8, 2.0f);
  EXPECT_EQ(again, dear);
  EXPECT_EQ(again->state, 8);
  EXPECT_EQ(again->tot_cost, 2.0f);
  // AddToken puts the new token at the front of its frame's list, so next is the one added just
  // before.
  EXPECT_EQ(again->next, unreleased);
  EXPECT_EQ(again->links, nullptr);
  EXPECT_EQ(again->best_in_link, nullptr);
  EXPECT_EQ(again->backpointer, nullptr);
  EXPECT_EQ(again->in_link_count, 0);
  EXPECT_EQ(again->extra_cost, 0.0f);
  EXPECT_FALSE(again->final_cost_known);
  std::set<Trellis::ForwardLink*> taken;
  // The two freed links may come back in either order, so they are compared as a set. The third
  // request below has to come from other storage.
  for (int i = 0; i < 2; ++i) {
    Trellis::ForwardLink* link = chain.trellis.NewLink();
    EXPECT_EQ(link->next_tok, nullptr);
    EXPECT_EQ(link->next, nullptr);
    EXPECT_EQ(link->next_state, -1);
    EXPECT_EQ(link->ilabel, 0);
    EXPECT_EQ(link->olabel, 0);
    EXPECT_EQ(link->graph_cost, 0.0f);
    EXPECT_EQ(link->acoustic_cost, 0.0f);
    taken.insert(link);
  }
  EXPECT_EQ(taken, dearLinks);
  EXPECT_EQ(dearLinks.count(chain.trellis.NewLink()), 0u);
  // Three tokens outlived the prune and two were added since. Frame 2 now holds end, unreleased
  // and again.
  EXPECT_EQ(chain.trellis.NumTokens(), 5);
  EXPECT_EQ(chain.trellis.ActiveTokens()[2].count, 3);
}

TEST(TrellisTest, ABeamOfZeroStillKeepsLinksWithinTheDelta) {
  Chain chain(0.0f);
  // The best path costs 3, and 0.0005 is less than fst::kDelta, about 0.00098, so the link
  // survives even a beam of 0. Word 9 marks it out among the links of start.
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
  // The last two arguments give the best cost that tokens are measured against. With -100 the end
  // token at 3 + 0 lies 103 above it, far outside the beam of 3, and the whole trellis empties.
  chain.trellis.PruneActiveTokensFinal(0, 2, true, false, -100.0f, -100.0f);
  EXPECT_EQ(chain.trellis.ActiveTokens()[1].toks, nullptr);
  EXPECT_EQ(chain.trellis.NumTokens(), 0);
  // Emptying the frames is not reported by the call that does it; the warnings come from the later
  // prunes, which find nothing there.
  EXPECT_EQ(log.count("No active tokens"), 0);
  chain.trellis.PruneActiveTokens(chain.frames(), 0, 0.3f);
  EXPECT_EQ(log.count("No active tokens on trellis during prune (warning once)"), 1);
  chain.trellis.PruneActiveTokensFinal(0, 2, true, false, -100.0f, -100.0f);
  EXPECT_EQ(log.count("No active tokens on the final trellis frame 2"), 1);
  EXPECT_EQ(log.count("during final prune (warning once)"), 1);
  // Frames 0 and 1 are both empty by now, but one warning is logged for them, and it names frame
  // 1.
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
  // Covers frames 0 and 1, while firstFrame sets the lowest frame the prune works on. The beam of
  // 10 is wide enough that no link is dropped for its cost.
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
  // mid has one way in and a non-emitting way out, so the two links become one from start to end.
  // It keeps label 5 and word 9, with graph cost 1 + 0.5 and acoustic cost 2 + 0.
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
  // end has to be re-aimed at start because mid is freed. Its tot_cost stays 3.5, as folding moves
  // costs between links without changing the sum.
  EXPECT_EQ(chain.end->backpointer, chain.start);
  EXPECT_EQ(chain.end->best_in_label, 5);
  EXPECT_FLOAT_EQ(chain.end->tot_cost, 3.5f);
}

TEST(TrellisTest, TheLowestPrunedFrameIsNotFoldedIntoTheFrameBelow) {
  FoldChain chain;
  // With frame 1 as the lowest, folding mid would change a link of start on frame 0, below the
  // pruned range, so mid stays.
  chain.prune(1);
  ASSERT_NE(chain.mid->links, nullptr);
  EXPECT_EQ(chain.mid->links->next_tok, chain.end);
  EXPECT_EQ(chain.start->links->next_tok, chain.mid);
}

}  // namespace
}  // namespace kaldi

namespace kaldi {
namespace {

// Start --11 (word 7)--> x (frame 1) --eps (word 8)--> y (frame 1), and
// start --12--> z (frame 1). Without final costs x ends the best path; with
// them y (x is not final, z dearer).
struct BestPathCase {
  bool useFinal;
  std::vector<int64_t> states;  // the copy's path from the start token on
};

TEST(TrellisTest, ABestPathCopyHoldsOnlyTheBestPathWithItsLabelsCostsAndOffsets) {
  for (const BestPathCase& c : {BestPathCase{false, {0, 1}}, BestPathCase{true, {0, 1, 2}}}) {
    SCOPED_TRACE(c.useFinal);
    Trellis trellis(6);
    Trellis::Token* start = trellis.AddToken(0, 0, 0);
    trellis.SetStartToken(start);
    Trellis::Token* x = trellis.AddToken(1, 1, std::numeric_limits<float>::infinity());
    Trellis::Token* y = trellis.AddToken(1, 2, std::numeric_limits<float>::infinity());
    Trellis::Token* z = trellis.AddToken(1, 3, std::numeric_limits<float>::infinity());
    // The totals are 1.5 for x, 1.75 for y and 2 for z. With final costs y comes to 2.25 and z to
    // 3.
    trellis.AddLink(start, x, 11, 7, 0.5f, 1.0f);
    trellis.AddLink(x, y, 0, 8, 0.25f, 0);
    trellis.AddLink(start, z, 12, 0, 1.0f, 1.0f);
    // x is marked as known but keeps the final cost it was made with. If that were 0, x would win
    // at 1.5 and the second case would fail.
    for (Trellis::Token* t : {x, y, z}) t->final_cost_known = true;
    y->final_cost = 0.5f;
    z->final_cost = 1.0f;
    y->backporch_frame = 3;
    trellis.SetCostOffset(0, 0.5f);
    trellis.SetCostOffset(1, 0.25f);

    const boost::shared_ptr<Trellis> copy = trellis.MakeBestPathTrellis(c.useFinal);
    ASSERT_EQ(copy->NumFrames(), trellis.NumFrames());
    EXPECT_EQ(copy->GetCostOffsets(), trellis.GetCostOffsets());
    EXPECT_FLOAT_EQ(copy->GetTotalCostOffset(1), 0.75f);
    EXPECT_EQ(copy->NumTokens(), static_cast<int32_t>(c.states.size()));
    EXPECT_EQ(copy->ActiveTokens()[0].count, 1);
    EXPECT_EQ(trellis.NumTokens(), 4);  // the source is left as it was

    std::vector<int64_t> states;
    const Trellis::Token* tok = copy->StartToken();
    ASSERT_NE(tok, nullptr);
    EXPECT_EQ(tok->best_in_link, nullptr);
    for (;;) {
      states.push_back(tok->state);
      // States 0 to 3 were given to start, x, y and z, so the state is enough to find the source
      // token.
      const Trellis::Token* source = tok->state == 0 ? start : tok->state == 1 ? x : tok->state == 2 ? y : z;
      EXPECT_EQ(tok->tot_cost, source->tot_cost);
      EXPECT_EQ(tok->final_cost, source->final_cost);
      EXPECT_EQ(tok->backporch_frame, source->backporch_frame);
      EXPECT_EQ(tok->aux_index, -1);
      // The state is recorded before this test, so the last token counts too. In the case without
      // final costs the copy of x ends here, although x itself has a link to y.
      if (tok->links == nullptr) break;
      const Trellis::ForwardLink* link = tok->links;
      EXPECT_EQ(link->next, nullptr);
      // start has links to both x and z in the source, so the matching one is searched for by its
      // target state.
      const Trellis::ForwardLink* original = source->links;
      while (original != nullptr && original->next_state != link->next_state) original = original->next;
      ASSERT_NE(original, nullptr);
      EXPECT_EQ(link->ilabel, original->ilabel);
      EXPECT_EQ(link->olabel, original->olabel);
      EXPECT_EQ(link->graph_cost, original->graph_cost);
      EXPECT_EQ(link->acoustic_cost, original->acoustic_cost);
      EXPECT_EQ(link->next_tok->best_in_link, link);
      EXPECT_EQ(link->next_tok->backpointer, tok);
      EXPECT_EQ(link->next_tok->in_link_count, 1);
      tok = link->next_tok;
    }
    EXPECT_EQ(states, c.states);
  }
}

TEST(TrellisTest, ABestPathCopyRefusesABackpointerCycle) {
  Trellis trellis(6);
  Trellis::Token* start = trellis.AddToken(0, 0, 0);
  trellis.SetStartToken(start);
  Trellis::Token* a = trellis.AddToken(0, 1, std::numeric_limits<float>::infinity());
  Trellis::Token* b = trellis.AddToken(0, 2, std::numeric_limits<float>::infinity());
  trellis.AddLink(start, a, 0, 0, 1, 0);
  trellis.AddLink(a, b, 0, 0, 1, 0);
  // This link would give a a cost of 2 + 1 = 3, which does not beat its 1, so a's back references
  // are set by hand below.
  Trellis::ForwardLink* back = trellis.AddLink(b, a, 0, 0, 1, 0);
  a->backpointer = b;  // as a broken search could leave it
  a->best_in_link = back;
  // With -1 against 0 for start and 1 for a, the trace back begins at b and goes to a and then to
  // b again, never reaching start.
  b->tot_cost = -1;    // b ends the best path
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { trellis.MakeBestPathTrellis(false); }),
            "Found cycle in shortest path through trellis.");
}

}  // namespace
}  // namespace kaldi
