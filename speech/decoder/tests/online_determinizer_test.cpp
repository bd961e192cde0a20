/*
 * Tests the online determiniser, which turns a growing trellis of tokens and links into a compact
 * lattice with one path for each word sequence. Most tests build a trellis from a seed, hand its
 * frames over in growing prefixes on a worker thread, then finalise and write the lattice. Word
 * sequences and costs are compared with what OpenFst's own epsilon removal and determinisation
 * give for the same trellis, and the best path with its transition ids is compared with the
 * trellis's backpointers. The final frame must be set before finalising, and references that leave
 * out cycle links can only be built once the determiniser has numbered the tokens. The remaining
 * tests cover copies, interruptions, pruning, limits of the string repository and refused input.
 */
#include "ravix/decoder/online_determinizer.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>
#include <condition_variable>
#include <deque>
#include <fst/fstlib.h>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <unordered_map>

#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

using kaldi::CompactLattice;
using kaldi::Trellis;
using test_support::RecordingLogger;
using test_support::StartsWith;
using test_support::ThrownText;
using Token = Trellis::Token;
using Words = std::vector<int32_t>;
using Paths = std::map<Words, double>;

constexpr float kInf = std::numeric_limits<float>::infinity();
// Far above what a path costs in these trellises, so that no word sequence is lost to the beam.
constexpr float kWideBeam = 1000.0f;
// Subsets merge when their weights agree within 1/1024, a few times a path.
constexpr double kTolerance = 1e-2;

// Records log messages while it lives. The destructor registers no logger rather than the previous
// one, so scopes must not be nested: the end of an inner one would silence the outer.
struct LogScope {
  LogScope() : sink(boost::make_shared<RecordingLogger>()) { util::registerLogger(sink, ""); }
  ~LogScope() { util::registerLogger(nullptr, ""); }
  // Counts messages that contain the fragment, not occurrences: a message holding it twice adds
  // one.
  int count(const std::string& fragment) const {
    int n = 0;
    for (const auto& text : sink->texts()) n += text.find(fragment) != std::string::npos;
    return n;
  }
  boost::shared_ptr<RecordingLogger> sink;
};

// The decoder's background worker, owned by the test: tasks run one after
// the other on a boost thread, so that they can be interrupted there.
class Worker {
 public:
  Worker() : thread_([this] { run(); }) {}
  // The flag is set under the lock so that the worker cannot miss it between testing its condition
  // and going to sleep. Tasks still queued are run before the thread ends.
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  // The packaged task carries a result or an exception into the future, so whatever the work
  // throws, boost::thread_interrupted included, comes out of get() on the test's thread and the
  // worker lives on.
  std::future<void> post(std::function<void()> work) {
    std::packaged_task<void()> task(std::move(work));
    auto done = task.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return done;
  }
  // Only raises a request, which stays pending until the thread reaches a boost interruption
  // point. It can therefore be made before the task it is meant for is posted.
  void interrupt() { thread_.interrupt(); }

 private:
  void run() {
    for (;;) {
      std::packaged_task<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // A std condition variable is no boost interruption point, so an idle worker is not ended
        // by a pending request; it surfaces inside the next task that has such a point.
        wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
        // Awake with an empty queue means stop_ is set; as long as tasks remain they are run
        // first.
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Run outside the lock, so that post can queue more work meanwhile.
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> tasks_;
  bool stop_ = false;
  // Declared last because members are initialised in order of declaration: run uses the mutex, the
  // condition, the queue and the flag as soon as the thread starts.
  boost::thread thread_;
};

// A trellis as a search would leave it: per frame some tokens, emitting
// links into the next frame, links without input label inside a frame (some
// with words), optionally links closing cycles inside a frame, final costs
// on the last frame.
struct TrellisShape {
  // Tests fill the struct by position, so the order of the fields matters. Equal values give the
  // same trellis again, which the narrow-beam tests rely on to build one trellis twice.
  int frames;
  int tokens;
  uint32_t seed;
  bool cycles;
  bool offsets;
  double wordChance = 0.35;  // of an emitting link
};

// Puts a link at the head of the source's list by hand. Of the destination only the count of
// incoming links changes; its total cost and backpointer stay as they were. The input label and
// acoustic cost are left as NewLink made them.
void addLinkAsIs(Trellis* trellis, Token* from, Token* to, int32_t olabel, float graph) {
  auto* link = trellis->NewLink();
  link->next_tok = to;
  link->next_state = to->state;
  link->olabel = olabel;
  link->graph_cost = graph;
  link->next = from->links;
  from->links = link;
  ++to->in_link_count;
}

// Draws the whole trellis from the seed. The beam goes only to the trellis and takes no part in
// the draws, so one shape with two beams is offered the same links. The start token costs 0, the
// others begin at infinity until a link reaches them.
boost::shared_ptr<Trellis> makeTrellis(const TrellisShape& shape, float beam) {
  auto trellis = boost::make_shared<Trellis>(beam);
  std::mt19937 random(shape.seed);
  std::uniform_real_distribution<float> cost(0.0f, 2.0f);
  // Gives a word from 1 to 4 with the given chance, else 0 for none. With so few words, different
  // paths often spell the same sequence, which gives the determiniser something to merge.
  auto word = [&](double chance) { return std::uniform_real_distribution<double>(0, 1)(random) < chance ? 1 + static_cast<int32_t>(random() % 4) : 0; };
  int64_t state = 0;
  std::vector<Token*> previous;
  for (int f = 0; f < shape.frames; ++f) {
    std::vector<Token*> current;
    for (int k = 0; k < shape.tokens; ++k) current.push_back(trellis->AddToken(f, state++, f == 0 && k == 0 ? 0 : kInf));
    if (f == 0) {
      trellis->SetStartToken(current[0]);
    } else {
      for (size_t j = 0; j < current.size(); ++j) {
        const int sources = 1 + static_cast<int>(random() % 2);
        for (int s = 0; s < sources; ++s) {
          // The source is drawn at random, so a token of the previous frame may be chosen by
          // nobody and become a dead end, and two draws may give parallel links between the same
          // tokens.
          Token* from = previous[random() % previous.size()];
          // The input label lies in 1 to 30, as 0 marks links inside a frame. Graph costs range
          // from 0 to 2, acoustic costs from 1 to 3.
          trellis->AddLink(from, current[j], 1 + static_cast<int32_t>(random() % 30), word(shape.wordChance), cost(random),
                           cost(random) + 1.0f);
        }
      }
    }
    for (size_t i = 0; i < current.size(); ++i) {
      for (size_t j = i + 1; j < current.size(); ++j) {
        // Frame 0's tokens are all reached from the start token.
        const bool cyclePair = shape.cycles && i == 1 && j == 2;
        // Links inside a frame run from a lower to a higher index, so they close no cycle by
        // themselves. The pair 1, 2 is left to the cycle links added below when cycles are wanted.
        if (!cyclePair && ((f == 0 && i == 0) || random() % 3 == 0)) {
          trellis->AddLink(current[i], current[j], 0, word(0.3), cost(random), 0);
        }
      }
    }
    // A cycle of two links too dear to be on any best path: the determiniser
    // follows only one of them.
    if (shape.cycles && current.size() > 2) {
      addLinkAsIs(trellis.get(), current[1], current[2], 0, 50.0f);
      addLinkAsIs(trellis.get(), current[2], current[1], 0, 50.0f);
    }
    // One of 0, 0.25, 0.5, 0.75 or 1.
    if (shape.offsets) trellis->SetCostOffset(f, 0.25f * static_cast<float>(random() % 5));
    previous = current;
  }
  bool anyFinal = false;
  for (size_t k = 0; k < previous.size(); ++k) {
    previous[k]->final_cost_known = true;
    // About two tokens in three are final. The last one is made final if none before it was, so at
    // least one ending exists.
    const bool final = random() % 3 != 0 || (!anyFinal && k + 1 == previous.size());
    previous[k]->final_cost = final ? cost(random) : kInf;
    anyFinal = anyFinal || final;
  }
  return trellis;
}

// Path costs summed from links or tokens contain the offsets of the frames passed, while the
// lattice is expected without them. A path ending in frame 3 has crossed frames 0 to 2, so the
// total is asked for frame 2; in frame 0 nothing has been added yet.
float offsetBefore(const Trellis& trellis, uint32_t frame) {
  return frame == 0 || trellis.GetCostOffsets().empty() ? 0.0f : trellis.GetTotalCostOffset(frame - 1);
}

// The trellis up to a final frame as a tropical acceptor over words. The
// links the determiniser cannot follow (those that close a cycle inside a
// frame, seen by their token numbers) are left out when asked.
fst::StdVectorFst wordAcceptor(const Trellis& trellis, uint32_t finalFrame, bool useFinalCosts, bool numbered) {
  // One state for each token up to the final frame, including tokens that lead nowhere. States are
  // numbered in list order, not by token number.
  fst::StdVectorFst out;
  std::unordered_map<const Token*, int> states;
  for (uint32_t f = 0; f <= finalFrame; ++f) {
    for (const Token* t = trellis.ActiveTokens()[f].toks; t != nullptr; t = t->next) states[t] = out.AddState();
  }
  out.SetStart(states.at(trellis.StartToken()));
  const float offset = offsetBefore(trellis, finalFrame);
  for (const auto& entry : states) {
    for (const auto* link = entry.first->links; link != nullptr; link = link->next) {
      const auto dest = states.find(link->next_tok);
      // A link into a frame after the final one has no state to go to and is dropped.
      if (dest == states.end()) continue;
      // Keeps only links to a higher number. This works only after the determiniser has numbered
      // the tokens, so callers that ask for it build the acceptor after a frame step or
      // finalisation.
      if (numbered && link->next_tok->aux_index <= entry.first->aux_index) continue;
      out.AddArc(entry.second, fst::StdArc(link->olabel, link->olabel, link->graph_cost + link->acoustic_cost, dest->second));
    }
  }
  for (const Token* t = trellis.ActiveTokens()[finalFrame].toks; t != nullptr; t = t->next) {
    // With final costs, a token whose cost is not known cannot end a path; without them, every
    // token of the final frame ends one for nothing. The offset is taken off here, once for each
    // path.
    const float final = useFinalCosts ? (t->final_cost_known ? t->final_cost : kInf) : 0.0f;
    if (final != kInf) out.SetFinal(states.at(t), final - offset);
  }
  return out;
}

// Every word sequence of an acyclic acceptor with its best cost.
void collectPaths(const fst::StdVectorFst& f, int s, Words* words, double cost, Paths* out) {
  const float final = f.Final(s).Value();
  if (final != kInf) {
    auto inserted = out->emplace(*words, cost + final);
    // Two paths may spell the same words; the cheaper cost stays.
    if (!inserted.second) inserted.first->second = std::min(inserted.first->second, cost + final);
  }
  for (fst::ArcIterator<fst::StdVectorFst> it(f, s); !it.Done(); it.Next()) {
    const auto& arc = it.Value();
    // The vector serves as a stack shared by the whole recursion: a word is pushed before going
    // down and popped after, so the caller finds it unchanged. Label 0 adds no word.
    if (arc.olabel != 0) words->push_back(arc.olabel);
    collectPaths(f, arc.nextstate, words, cost + arc.weight.Value(), out);
    if (arc.olabel != 0) words->pop_back();
  }
}

Paths pathsOf(const fst::StdVectorFst& f) {
  Paths out;
  Words words;
  if (f.Start() != fst::kNoStateId) collectPaths(f, f.Start(), &words, 0, &out);
  return out;
}

// OpenFst's Determinize treats epsilon as an ordinary label, so epsilons have to go first;
// RmEpsilon works in place, hence the copy. In the tropical semiring the result keeps one path for
// each word sequence, at its lowest cost.
Paths referencePaths(const fst::StdVectorFst& acceptor) {
  fst::StdVectorFst copy(acceptor);
  fst::RmEpsilon(&copy);
  fst::StdVectorFst det;
  fst::Determinize(copy, &det);
  return pathsOf(det);
}

// Adds graph and acoustic cost into one weight and drops the transition ids. States are added in
// order, so their numbers match the lattice's. An empty lattice passes on its missing start state,
// which pathsOf turns into no paths.
fst::StdVectorFst asAcceptor(const CompactLattice& lattice) {
  fst::StdVectorFst out;
  for (int s = 0; s < lattice.NumStates(); ++s) out.AddState();
  out.SetStart(lattice.Start());
  for (int s = 0; s < lattice.NumStates(); ++s) {
    const auto final = lattice.Final(s);
    if (final != kaldi::CompactLatticeWeight::Zero()) out.SetFinal(s, final.Weight().Value1() + final.Weight().Value2());
    for (fst::ArcIterator<CompactLattice> it(lattice, s); !it.Done(); it.Next()) {
      const auto& arc = it.Value();
      out.AddArc(s, fst::StdArc(arc.ilabel, arc.olabel, arc.weight.Weight().Value1() + arc.weight.Weight().Value2(),
                                arc.nextstate));
    }
  }
  return out;
}

// With no epsilon arcs and no label twice at a state, a word sequence has at most one path through
// the lattice.
void expectDeterministicOnWords(const CompactLattice& lattice) {
  for (int s = 0; s < lattice.NumStates(); ++s) {
    std::set<int32_t> labels;
    for (fst::ArcIterator<CompactLattice> it(lattice, s); !it.Done(); it.Next()) {
      const auto& arc = it.Value();
      EXPECT_EQ(arc.ilabel, arc.olabel);
      EXPECT_NE(arc.ilabel, 0) << "epsilon arc at state " << s;
      EXPECT_TRUE(labels.insert(arc.ilabel).second) << "label " << arc.ilabel << " twice at state " << s;
    }
  }
}

void expectSamePaths(const Paths& actual, const Paths& expected) {
  // Equal sizes, together with every expected sequence being found, rule out extra sequences as
  // well.
  ASSERT_EQ(actual.size(), expected.size());
  for (const auto& entry : expected) {
    const auto found = actual.find(entry.first);
    ASSERT_NE(found, actual.end()) << "missing a word sequence of " << entry.first.size() << " words";
    EXPECT_NEAR(found->second, entry.second, kTolerance);
  }
}

struct BestPath {
  Words words;
  std::vector<int32_t> alignment;
  // Infinity stands for no way to a final state.
  double cost = kInf;
};

// Best path of an acyclic compact lattice, with its transition ids.
BestPath bestLatticePath(const CompactLattice& lattice, int s, std::map<int, BestPath>* memo) {
  // Results are kept by state, so a tail shared by many paths is worked out once.
  const auto cached = memo->find(s);
  if (cached != memo->end()) return cached->second;
  BestPath best;
  const auto final = lattice.Final(s);
  if (final != kaldi::CompactLatticeWeight::Zero()) {
    best.cost = final.Weight().Value1() + final.Weight().Value2();
    // Ending here contributes the transition ids stored in the final weight, and no words.
    best.alignment = final.String();
  }
  for (fst::ArcIterator<CompactLattice> it(lattice, s); !it.Done(); it.Next()) {
    const auto& arc = it.Value();
    const BestPath rest = bestLatticePath(lattice, arc.nextstate, memo);
    const double cost = arc.weight.Weight().Value1() + arc.weight.Weight().Value2() + rest.cost;
    // On a tie the earlier choice stays. An arc whose rest is infinite is rejected too, since
    // infinity is not below the starting value.
    if (cost >= best.cost) continue;
    best.cost = cost;
    best.words = {arc.ilabel};
    best.words.insert(best.words.end(), rest.words.begin(), rest.words.end());
    best.alignment = arc.weight.String();
    best.alignment.insert(best.alignment.end(), rest.alignment.begin(), rest.alignment.end());
  }
  (*memo)[s] = best;
  return best;
}

// The trellis's own best path, traced back from the best final token.
BestPath bestTrellisPath(const Trellis& trellis, uint32_t finalFrame, bool useFinalCosts) {
  const auto tokens = trellis.GetBestTokens(static_cast<int32_t>(finalFrame));
  // The first token is the best with final costs counted, the second the best without them.
  const Token* end = useFinalCosts ? tokens.first : tokens.second;
  BestPath best;
  best.cost = end->tot_cost + (useFinalCosts ? end->final_cost : 0.0f) - offsetBefore(trellis, finalFrame);
  // Follows the backpointers from the end to the start, so labels are inserted at the front. Zero
  // labels are left out, as words and transition ids in a lattice have none.
  for (const Token* t = end; t != trellis.StartToken(); t = t->backpointer) {
    const auto* link = t->best_in_link;
    if (link->olabel != 0) best.words.insert(best.words.begin(), link->olabel);
    if (link->ilabel != 0) best.alignment.insert(best.alignment.begin(), link->ilabel);
  }
  return best;
}

void expectBestPathOfTrellis(const CompactLattice& lattice, const Trellis& trellis, uint32_t finalFrame,
                             bool useFinalCosts) {
  ASSERT_NE(lattice.Start(), fst::kNoStateId);
  std::map<int, BestPath> memo;
  const BestPath ours = bestLatticePath(lattice, lattice.Start(), &memo);
  const BestPath expected = bestTrellisPath(trellis, finalFrame, useFinalCosts);
  EXPECT_EQ(ours.words, expected.words);
  EXPECT_EQ(ours.alignment, expected.alignment);
  EXPECT_NEAR(ours.cost, expected.cost, kTolerance);
}

// Pointers to the trellis's own token lists, not copies: pruning by the determiniser changes the
// trellis, and references built later see what is left.
std::vector<Trellis::TokenList*> firstFrames(Trellis* trellis, size_t n) {
  std::vector<Trellis::TokenList*> out;
  for (size_t f = 0; f < n; ++f) out.push_back(&trellis->ActiveTokens()[f]);
  return out;
}

// Filled by position. The prune interval must not exceed the frontier delay, or the constructor
// refuses. An interval of 0 prunes at each step; the largest delay leaves all determinising to
// finalisation.
struct Settings {
  uint32_t gcPruneInterval;
  uint32_t minFrontierAdvance;
  uint32_t frontierDelay;
};

// The decoder's part: a frame step after every frame, each on the worker
// and finished before the next. A step hands over the frames the search has
// finished, never the one it fills (whose tokens have no links yet).
void runFrameSteps(Worker* worker, const boost::shared_ptr<OnlineDeterminizer>& det, Trellis* trellis, size_t from,
                   size_t to) {
  // Step n hands over frames 0 to n - 1 again, not just the newest one, and both ends of the range
  // are run. Waiting on get() keeps the steps in order and rethrows what a step threw.
  for (size_t n = from; n <= to; ++n) {
    auto frames = firstFrames(trellis, n);
    worker->post([det, frames] { det->processFrames(frames); }).get();
  }
}

// Keeps the required order: final frame, finalisation, writing. It runs on the calling thread, so
// the worker must be done with its steps.
CompactLattice finalLattice(OnlineDeterminizer* det, bool useFinalCosts) {
  det->setFinalFrameToLast();
  det->finalize(2, useFinalCosts);
  CompactLattice lattice;
  det->writeLattice(&lattice);
  return lattice;
}

struct WideBeamCase {
  const char* name;
  TrellisShape shape;
  Settings settings;
  bool useFinalCosts;
};

TEST(OnlineDeterminizerTest, WideBeamLatticeHasTheWordSequencesAndBestPathOfTheTrellis) {
  const std::vector<WideBeamCase> cases = {
      {"frame steps", {8, 3, 1, false, false}, {1, 0, 1}, true},
      {"frame steps, no final costs", {8, 3, 2, false, false}, {1, 0, 1}, false},
      {"cycles inside frames", {7, 4, 3, true, false}, {2, 1, 3}, true},
      {"cost offsets", {7, 3, 4, false, true}, {1, 1, 2}, true},
      {"cost offsets, no final costs", {6, 3, 5, true, true}, {1, 0, 1}, false},
      {"prune every step", {8, 3, 6, true, false}, {0, 0, 2}, true},
      {"all in finalisation", {8, 3, 7, true, false}, {3, 0, 0xFFFFFFFFu}, true},
      {"one frame", {1, 3, 8, false, false}, {1, 0, 1}, true},
      // A word's transition waits in its subset while pruning deletes the
      // token behind it (a dead end).
      {"pruned behind a waiting transition", {10, 2, 1130, false, true, 0.6}, {1, 0, 1}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogScope log;
    auto trellis = makeTrellis(c.shape, kWideBeam);
    auto det = boost::make_shared<OnlineDeterminizer>(trellis, c.settings.gcPruneInterval,
                                                      c.settings.minFrontierAdvance, c.settings.frontierDelay, 100);
    Worker worker;
    // The last step leaves out the newest frame, which only finalisation sees. With a single frame
    // the range runs from 1 to 0 and there is no step at all.
    runFrameSteps(&worker, det, trellis.get(), 1, trellis->NumFrames() - 1);
    const CompactLattice lattice = finalLattice(det.get(), c.useFinalCosts);
    const uint32_t last = static_cast<uint32_t>(trellis->NumFrames() - 1);
    expectDeterministicOnWords(lattice);
    // Built after finalisation, when every token still in the trellis has the number that tells
    // cycle links apart.
    expectSamePaths(pathsOf(asAcceptor(lattice)), referencePaths(wordAcceptor(*trellis, last, c.useFinalCosts, true)));
    expectBestPathOfTrellis(lattice, *trellis, last, c.useFinalCosts);
    // The message must appear when the shape has cycles and must not appear otherwise.
    EXPECT_EQ(log.count("Detected cycles, ignoring the arc.") > 0, c.shape.cycles);
  }
}

TEST(OnlineDeterminizerTest, RandomTrellisesAgreeWithOpenFst) {
  const std::vector<Settings> settings = {{1, 0, 1}, {2, 1, 3}, {0, 0, 2}, {3, 0, 0xFFFFFFFFu}, {1, 2, 1}, {4, 0, 5}};
  for (uint32_t seed = 1100; seed < 1150; ++seed) {
    std::mt19937 random(seed);
    // Values in braces are evaluated from left to right, so a seed draws the same shape with any
    // compiler: 2 to 10 frames, 1 to 5 tokens, and a word chance of 0, 0.3 or 0.6.
    const TrellisShape shape{static_cast<int>(2 + random() % 9), static_cast<int>(1 + random() % 5), seed,
                             random() % 2 == 0, random() % 2 == 0, static_cast<double>(random() % 3) * 0.3};
    const Settings& s = settings[random() % settings.size()];
    const bool useFinalCosts = random() % 2 == 0;
    SCOPED_TRACE(seed);
    auto trellis = makeTrellis(shape, kWideBeam);
    auto det = boost::make_shared<OnlineDeterminizer>(trellis, s.gcPruneInterval, s.minFrontierAdvance,
                                                      s.frontierDelay, 100);
    Worker worker;
    runFrameSteps(&worker, det, trellis.get(), 1, trellis->NumFrames() - 1);
    const CompactLattice lattice = finalLattice(det.get(), useFinalCosts);
    const uint32_t last = static_cast<uint32_t>(trellis->NumFrames() - 1);
    expectDeterministicOnWords(lattice);
    const Paths expected = referencePaths(wordAcceptor(*trellis, last, useFinalCosts, true));
    expectSamePaths(pathsOf(asAcceptor(lattice)), expected);
    if (!expected.empty()) expectBestPathOfTrellis(lattice, *trellis, last, useFinalCosts);
    // Stops at the first bad seed, so that its trace is not buried under later ones.
    if (HasFailure()) return;
  }
}

// Every word sequence within the beam of the best is kept at its cost; none
// is cheaper than in the trellis.
void expectWithinBeam(const Paths& kept, const Paths& all, float beam) {
  // With a best cost of 4.0 and a beam of 2.0, a sequence at 5.9 must be kept, while one at 6.0
  // may go either way because of the tolerance.
  double best = kInf;
  for (const auto& entry : all) best = std::min(best, entry.second);
  for (const auto& entry : all) {
    if (entry.second > best + beam - kTolerance) continue;
    const auto found = kept.find(entry.first);
    ASSERT_NE(found, kept.end()) << "a word sequence within the beam is missing";
    EXPECT_NEAR(found->second, entry.second, kTolerance);
  }
  for (const auto& entry : kept) {
    const auto found = all.find(entry.first);
    ASSERT_NE(found, all.end());
    // A kept sequence outside the beam may have lost its cheapest path and cost more than in the
    // full trellis, but it can never cost less.
    EXPECT_GE(entry.second, found->second - kTolerance);
  }
}

TEST(OnlineDeterminizerTest, RandomTrellisesWithNarrowBeams) {
  const std::vector<Settings> settings = {{1, 0, 1}, {2, 1, 3}, {0, 0, 2}, {3, 0, 0xFFFFFFFFu}, {1, 2, 1}, {4, 0, 5}};
  std::vector<uint32_t> seeds;
  for (uint32_t seed = 2000; seed < 2050; ++seed) seeds.push_back(seed);
  // Finalisation reached a state made before more cheaply (2039), and an
  // arc's best path was judged by forward costs gone stale (2179).
  seeds.push_back(2179);
  for (const uint32_t seed : seeds) {
    std::mt19937 random(seed);
    // No cycles here: the reference comes from a trellis that no determiniser has numbered, so
    // wordAcceptor could not leave cycle links out.
    const TrellisShape shape{static_cast<int>(2 + random() % 9), static_cast<int>(1 + random() % 5), seed, false,
                             random() % 2 == 0, static_cast<double>(random() % 3) * 0.3};
    const Settings& s = settings[random() % settings.size()];
    // From 0.3 to 5.2 in steps of 0.1.
    const float beam = 0.3f + static_cast<float>(random() % 50) / 10.0f;
    SCOPED_TRACE(seed);
    const uint32_t last = static_cast<uint32_t>(shape.frames - 1);
    // The reference needs a trellis of its own with the wide beam, as the one under test loses
    // tokens to its beam.
    const Paths all = referencePaths(wordAcceptor(*makeTrellis(shape, kWideBeam), last, true, false));
    auto trellis = makeTrellis(shape, beam);
    auto det = boost::make_shared<OnlineDeterminizer>(trellis, s.gcPruneInterval, s.minFrontierAdvance,
                                                      s.frontierDelay, 100);
    Worker worker;
    runFrameSteps(&worker, det, trellis.get(), 1, trellis->NumFrames() - 1);
    const CompactLattice lattice = finalLattice(det.get(), true);
    expectDeterministicOnWords(lattice);
    expectWithinBeam(pathsOf(asAcceptor(lattice)), all, beam);
    if (!all.empty()) expectBestPathOfTrellis(lattice, *trellis, last, true);
    if (HasFailure()) return;
  }
}

TEST(OnlineDeterminizerTest, NarrowerBeamsKeepEveryWordSequenceWithinTheBeam) {
  const TrellisShape shape{9, 4, 21, false, false};
  const Paths all = referencePaths(wordAcceptor(*makeTrellis(shape, kWideBeam), 8, true, false));
  for (const float beam : {0.5f, 2.0f, 4.0f}) {
    SCOPED_TRACE(beam);
    auto trellis = makeTrellis(shape, beam);
    auto det = boost::make_shared<OnlineDeterminizer>(trellis, 1, 0, 2, 100);
    Worker worker;
    runFrameSteps(&worker, det, trellis.get(), 1, trellis->NumFrames() - 1);
    const CompactLattice lattice = finalLattice(det.get(), true);
    expectDeterministicOnWords(lattice);
    const Paths kept = pathsOf(asAcceptor(lattice));
    expectWithinBeam(kept, all, beam);
    // The beam must really have dropped something, or the check above would say little about
    // pruning.
    EXPECT_LT(kept.size(), all.size());
    expectBestPathOfTrellis(lattice, *trellis, 8, true);
  }
}

TEST(OnlineDeterminizerTest, WithoutFrontierAdvanceFrameStepsOnlyNumberAndPrune) {
  LogScope log;
  auto trellis = makeTrellis({6, 3, 31, false, false}, kWideBeam);
  auto det = boost::make_shared<OnlineDeterminizer>(trellis, 0, 0, 0xFFFFFFFFu, 100);
  Worker worker;
  // Steps 1 to 5 of a trellis of 6 frames: frames 0 to 4 are handed over, frame 5 is not.
  runFrameSteps(&worker, det, trellis.get(), 1, 5);
  // Every step pruned (interval 0); the handed frames are numbered, the
  // newest not.
  EXPECT_EQ(log.count("PruneActiveTokens: pruned tokens from"), 5);
  std::set<int32_t> indices;
  size_t live = 0;
  int32_t previousLargest = -1;
  for (size_t f = 0; f < 5; ++f) {
    int32_t smallest = std::numeric_limits<int32_t>::max();
    for (const Token* t = trellis->ActiveTokens()[f].toks; t != nullptr; t = t->next, ++live) {
      indices.insert(t->aux_index);
      smallest = std::min(smallest, t->aux_index);
      // Five frames of three tokens can use the numbers 0 to 14 at most.
      EXPECT_LT(t->aux_index, 15);
    }
    // Indices grow from frame to frame.
    EXPECT_GT(smallest, previousLargest);
    // Takes the head of the frame's list as its largest number, against which the next frame's
    // smallest is held.
    previousLargest = trellis->ActiveTokens()[f].toks->aux_index;
  }
  // As many different numbers as live tokens means that no number was given twice.
  EXPECT_EQ(indices.size(), live);
  EXPECT_EQ(*indices.begin(), 0);
  // -1 marks a token without a number.
  EXPECT_EQ(trellis->ActiveTokens()[5].toks->aux_index, -1);
  // Nothing was determinised yet.
  CompactLattice lattice;
  // The state added beforehand has to be gone afterwards, which shows that writing clears the
  // lattice it is given.
  lattice.AddState();
  det->writeLattice(&lattice);
  EXPECT_EQ(lattice.NumStates(), 0);
  EXPECT_EQ(lattice.Start(), fst::kNoStateId);

  const CompactLattice final = finalLattice(det.get(), true);
  expectSamePaths(pathsOf(asAcceptor(final)), referencePaths(wordAcceptor(*trellis, 5, true, true)));
}

TEST(OnlineDeterminizerTest, FrameStepsDeterminiseBehindTheFrontierAndPruneByTheInterval) {
  LogScope log;
  // Every emitting link carries a word, so subsets close within a frame.
  auto trellis = makeTrellis({9, 3, 41, false, false, 1.0}, kWideBeam);
  auto det = boost::make_shared<OnlineDeterminizer>(trellis, 3, 0, 3, 100);
  Worker worker;
  runFrameSteps(&worker, det, trellis.get(), 1, 8);
  EXPECT_EQ(log.count("PruneActiveTokens: pruned tokens from"), 2);  // after frames 3 and 6
  CompactLattice partial;
  det->writeLattice(&partial);
  // Frame steps alone have already made states, and writing them out in between must not disturb
  // the steps or the finalisation that follow.
  EXPECT_GT(partial.NumStates(), 0);
  const CompactLattice final = finalLattice(det.get(), true);
  EXPECT_GT(final.NumStates(), partial.NumStates());
  expectSamePaths(pathsOf(asAcceptor(final)), referencePaths(wordAcceptor(*trellis, 8, true, true)));
}

TEST(OnlineDeterminizerTest, SpeculativeResultsOnCopiesLeaveTheRunningDeterminiserAlone) {
  auto trellis = makeTrellis({10, 3, 51, true, true}, kWideBeam);
  auto det = boost::make_shared<OnlineDeterminizer>(trellis, 1, 0, 1, 100);
  Worker worker;
  for (const uint32_t upTo : {4u, 7u}) {
    // The first round runs steps 1 to 4, the second carries on with 5 to 7 on the same
    // determiniser, after a copy of it was finalised.
    runFrameSteps(&worker, det, trellis.get(), upTo == 4 ? 1 : 5, upTo);
    SCOPED_TRACE(upTo);
    // Only the copy gets a final frame and is finalised, while the original stays open. Both work
    // on the same trellis, so finalising the copy must leave intact what the original still needs.
    OnlineDeterminizer speculative(*det);
    speculative.setFinalFrame(upTo - 1);
    EXPECT_EQ(speculative.getFinalFrame(), upTo - 1);
    // Asked without final costs, as only tokens of the trellis's last frame have known ones.
    speculative.finalize(1, false);
    CompactLattice lattice;
    speculative.writeLattice(&lattice);
    expectDeterministicOnWords(lattice);
    expectSamePaths(pathsOf(asAcceptor(lattice)), referencePaths(wordAcceptor(*trellis, upTo - 1, false, true)));
    expectBestPathOfTrellis(lattice, *trellis, upTo - 1, false);
  }
  runFrameSteps(&worker, det, trellis.get(), 8, 9);
  const CompactLattice final = finalLattice(det.get(), true);
  expectSamePaths(pathsOf(asAcceptor(final)), referencePaths(wordAcceptor(*trellis, 9, true, true)));
  expectBestPathOfTrellis(final, *trellis, 9, true);
}

TEST(OnlineDeterminizerTest, ACopyCarriesOnFromTheFramesNumberedSoFar) {
  auto trellis = makeTrellis({10, 3, 55, true, false}, kWideBeam);
  auto det = boost::make_shared<OnlineDeterminizer>(trellis, 2, 0, 2, 100);
  Worker worker;
  runFrameSteps(&worker, det, trellis.get(), 1, 6);
  auto copy = boost::make_shared<OnlineDeterminizer>(*det);
  // The original is destroyed before the copy goes on, so the copy has to hold all it needs
  // itself, including how far the tokens have been numbered.
  det.reset();
  runFrameSteps(&worker, copy, trellis.get(), 7, 9);
  const CompactLattice final = finalLattice(copy.get(), true);
  expectDeterministicOnWords(final);
  expectSamePaths(pathsOf(asAcceptor(final)), referencePaths(wordAcceptor(*trellis, 9, true, true)));
  expectBestPathOfTrellis(final, *trellis, 9, true);
}

TEST(OnlineDeterminizerTest, AnInterruptedFrameStepLosesNothing) {
  auto trellis = makeTrellis({9, 4, 61, true, false}, kWideBeam);
  auto det = boost::make_shared<OnlineDeterminizer>(trellis, 1, 0, 1, 100);
  Worker worker;
  runFrameSteps(&worker, det, trellis.get(), 1, 4);
  for (const size_t n : {5u, 7u}) {
    const auto frames = firstFrames(trellis.get(), n);
    // Requested before the task is posted; the request waits until the frame step reaches an
    // interruption point and throws there.
    worker.interrupt();
    auto interrupted = worker.post([det, frames] { det->processFrames(frames); });
    EXPECT_THROW(interrupted.get(), boost::thread_interrupted);
    // The decoder hands the frames over again with its next step.
    runFrameSteps(&worker, det, trellis.get(), n, n + 1);
  }
  const CompactLattice final = finalLattice(det.get(), true);
  expectDeterministicOnWords(final);
  expectSamePaths(pathsOf(asAcceptor(final)), referencePaths(wordAcceptor(*trellis, 8, true, true)));
  expectBestPathOfTrellis(final, *trellis, 8, true);
}

// A step the worker is interrupted in is handed over again, as the decoder
// does; an interruption requested where a step expands nothing comes with
// the next one.
TEST(OnlineDeterminizerTest, RandomInterruptionsLoseNothing) {
  const std::vector<Settings> settings = {{1, 0, 1}, {2, 1, 3}, {0, 0, 2}, {1, 2, 1}, {4, 0, 5}};
  int interrupted = 0;
  for (uint32_t seed = 4000; seed < 4020; ++seed) {
    std::mt19937 random(seed);
    const TrellisShape shape{static_cast<int>(4 + random() % 8), static_cast<int>(1 + random() % 5), seed,
                             random() % 2 == 0, random() % 2 == 0, static_cast<double>(random() % 3) * 0.3};
    const Settings& s = settings[random() % settings.size()];
    SCOPED_TRACE(seed);
    auto trellis = makeTrellis(shape, kWideBeam);
    auto det = boost::make_shared<OnlineDeterminizer>(trellis, s.gcPruneInterval, s.minFrontierAdvance,
                                                      s.frontierDelay, 100);
    Worker worker;
    for (size_t n = 1; n < trellis->NumFrames(); ++n) {
      const auto frames = firstFrames(trellis.get(), n);
      if (random() % 2 == 0) worker.interrupt();
      // Repeats the same step until it comes through. Throwing uses up the request, so one request
      // costs at most one extra round.
      for (;;) {
        try {
          worker.post([det, frames] { det->processFrames(frames); }).get();
          break;
        } catch (const boost::thread_interrupted&) {
          ++interrupted;
        }
      }
    }
    // Finalisation runs on the test's own thread, so a request still pending on the worker cannot
    // reach it.
    const CompactLattice final = finalLattice(det.get(), true);
    const uint32_t last = static_cast<uint32_t>(trellis->NumFrames() - 1);
    expectSamePaths(pathsOf(asAcceptor(final)), referencePaths(wordAcceptor(*trellis, last, true, true)));
    if (HasFailure()) return;
  }
  // Makes sure that interruptions really happened inside steps, not just that they were requested.
  EXPECT_GT(interrupted, 10);
}

TEST(OnlineDeterminizerTest, StringRepositoryRebuildsKeepTheLattice) {
  LogScope log;
  auto trellis = makeTrellis({8, 3, 71, true, false}, kWideBeam);
  // The cap on rebuilds is set far out of reach, since the limits below force one again and again.
  auto det = boost::make_shared<OnlineDeterminizer>(trellis, 1, 0, 2, 1000000);
  det->setStringRepoLimits({0, 0xFFFFFFFFu});  // a rebuild before every subset
  Worker worker;
  runFrameSteps(&worker, det, trellis.get(), 1, 7);
  const CompactLattice final = finalLattice(det.get(), true);
  EXPECT_GT(det->numStringRepoRebuilds(), 3u);
  // Each rebuild logs exactly one line.
  EXPECT_EQ(log.count("Rebuilt string repo sizefrom ["), static_cast<int>(det->numStringRepoRebuilds()));
  expectSamePaths(pathsOf(asAcceptor(final)), referencePaths(wordAcceptor(*trellis, 7, true, true)));
  expectBestPathOfTrellis(final, *trellis, 7, true);
}

TEST(OnlineDeterminizerTest, StringRepositoryLimitsStopFinalisationWithAWarning) {
  struct Case {
    const char* name;
    // The first value is the size beyond which the repository is rebuilt, the second the size it
    // may still have after a rebuild.
    OnlineDeterminizer::StringRepoLimits limits;
    uint32_t maxRebuilds;
    // With a threshold of 5 it is the sixth rebuild that goes over it, hence 6. In the second case
    // the first rebuild already leaves more than 10 bytes, hence 1.
    uint32_t rebuilds;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"too many rebuilds", {0, 0xFFFFFFFFu}, 5, 6,
       "] bytes. We decide to not continue as we are likely to be stuck re-building. We have already done this [6] "
       "times, more than the threshold of [5]."},
      {"still too large", {0, 10}, 5, 1,
       "] bytes. We decide to not continue as we are likely to be stuck re-building, as this is greater than [10] "
       "bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogScope log;
    auto trellis = makeTrellis({8, 3, 81, false, false}, kWideBeam);
    // No frame step is run, so all rebuilds fall into finalisation.
    auto det = boost::make_shared<OnlineDeterminizer>(trellis, 0, 0, 0xFFFFFFFFu, c.maxRebuilds);
    det->setStringRepoLimits(c.limits);
    const CompactLattice final = finalLattice(det.get(), true);
    EXPECT_EQ(det->numStringRepoRebuilds(), c.rebuilds);
    int warnings = 0;
    for (const auto& line : log.sink->lines()) {
      if (line.second.find(c.warning) == std::string::npos) continue;
      ++warnings;
      // The line has to come as a warning, and the count below allows it once.
      EXPECT_EQ(line.first, util::LOG_WARN);
      EXPECT_TRUE(StartsWith(line.second, "Rebuilt string repo sizefrom [")) << line.second;
    }
    EXPECT_EQ(warnings, 1);
    // What was built until then is still written.
    const Paths full = referencePaths(wordAcceptor(*trellis, 7, true, true));
    const Paths partial = pathsOf(asAcceptor(final));
    // Stopping early loses word sequences but not the whole lattice.
    EXPECT_LT(partial.size(), full.size());
  }
}

TEST(OnlineDeterminizerTest, RefusesUnusableTrellisesAndCalls) {
  const auto runtimeText = [](const std::function<void()>& call) { return ThrownText<std::runtime_error>(call); };
  auto empty = boost::make_shared<Trellis>(kWideBeam);
  EXPECT_EQ(runtimeText([&] { OnlineDeterminizer(empty, 0, 0, 1, 1); }),
            "Needs to be initialized with an initialized trellis (one that has frame zero setup).");
  auto noTokens = boost::make_shared<Trellis>(kWideBeam);
  // Frame 0 exists but holds no token, which is a different refusal from having no frame at all.
  noTokens->ActiveTokens().resize(1);
  EXPECT_EQ(runtimeText([&] { OnlineDeterminizer(noTokens, 0, 0, 1, 1); }),
            "No tokens active on frame 0, no start state!");
  auto noStart = boost::make_shared<Trellis>(kWideBeam);
  // The token is added but never named as the start token.
  noStart->AddToken(0, 0, 0);
  EXPECT_EQ(runtimeText([&] { OnlineDeterminizer(noStart, 0, 0, 1, 1); }), "No start tok found!");
  auto trellis = makeTrellis({3, 2, 91, false, false}, kWideBeam);
  // An interval of 3 exceeds the delay of 2. Only the beginning of the text is compared, as the
  // source place follows it.
  EXPECT_TRUE(StartsWith(runtimeText([&] { OnlineDeterminizer(trellis, 3, 0, 2, 1); }),
                         "assertion \"mGcPruneInterval <= mFrontierDelay\" failed at "));

  OnlineDeterminizer det(trellis, 1, 0, 1, 1);
  // No final frame has been set yet, so finalising and both getters must refuse instead of
  // returning something unset.
  EXPECT_TRUE(StartsWith(runtimeText([&] { det.finalize(2, true); }), "assertion \"mFinalFrame\" failed at "));
  EXPECT_TRUE(StartsWith(runtimeText([&] { det.getFinalFrame(); }), "assertion \"mFinalFrame\" failed at "));
  EXPECT_TRUE(StartsWith(runtimeText([&] { det.getBestCostsFinal(); }), "assertion \"mBestCostsFinal\" failed at "));
  // Needed to get past the first assertion, so that the unknown result type 3 is what is refused.
  det.setFinalFrameToLast();
  EXPECT_EQ(runtimeText([&] { det.finalize(3, true); }),
            "Unrecognized ASR result type when trying to finalize determinizer: 3");
}

TEST(OnlineDeterminizerTest, SubsetsThatLeaveAlikeShareOneState) {
  // "a" and "b" reach different tokens whose ways on ("c", same labels and
  // costs) are the same: one state after either word.
  auto trellis = boost::make_shared<Trellis>(kWideBeam);
  Token* start = trellis->AddToken(0, 0, 0);
  trellis->SetStartToken(start);
  Token* x = trellis->AddToken(1, 1, kInf);
  Token* y = trellis->AddToken(1, 2, kInf);
  Token* z = trellis->AddToken(2, 3, kInf);
  Token* w = trellis->AddToken(3, 4, kInf);
  trellis->AddLink(start, x, 1, 11, 1, 1);
  trellis->AddLink(start, y, 2, 12, 2, 1);
  trellis->AddLink(x, z, 3, 0, 0.5f, 1);
  trellis->AddLink(y, z, 3, 0, 0.5f, 1);
  trellis->AddLink(z, w, 4, 13, 0.25f, 1);
  w->final_cost_known = true;
  w->final_cost = 0;
  OnlineDeterminizer det(trellis, 1, 0, 1, 1);
  det.setFinalFrameToLast();
  det.finalize(2, true);
  CompactLattice lattice;
  det.writeLattice(&lattice);
  // The start, the state shared after the first word, and the end after word 13.
  ASSERT_EQ(lattice.NumStates(), 3);
  const int s0 = lattice.Start();
  std::map<int32_t, kaldi::CompactLatticeArc> first;
  for (fst::ArcIterator<CompactLattice> it(lattice, s0); !it.Done(); it.Next()) first[it.Value().ilabel] = it.Value();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first.at(11).nextstate, first.at(12).nextstate);
  // The shared state's common string moved onto the arcs into it.
  EXPECT_EQ(first.at(11).weight.String(), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(first.at(12).weight.String(), (std::vector<int32_t>{2, 3, 4}));
  // The graph costs of the two first links are 2 and 1; the rest of the way is the same, so the
  // arcs differ by exactly 1.
  EXPECT_FLOAT_EQ(first.at(12).weight.Weight().Value1() - first.at(11).weight.Weight().Value1(), 1.0f);
  const Paths paths = pathsOf(asAcceptor(lattice));
  EXPECT_EQ(paths.size(), 2u);
  // (1 + 1) + (0.5 + 1) + (0.25 + 1) = 4.75; by way of word 12 the first link costs 2 + 1, which
  // makes 5.75.
  EXPECT_NEAR(paths.at(Words{11, 13}), 4.75, kTolerance);
  EXPECT_NEAR(paths.at(Words{12, 13}), 5.75, kTolerance);
  std::map<int, BestPath> memo;
  EXPECT_EQ(bestLatticePath(lattice, s0, &memo).alignment, (std::vector<int32_t>{1, 3, 4}));
}

TEST(OnlineDeterminizerTest, WithoutAWordOrAFinalTokenNoStateIsMade) {
  // No link carries a word and no token of the last frame is final.
  auto trellis = makeTrellis({5, 3, 111, false, false, 0.0}, kWideBeam);
  // makeTrellis makes sure of a final token, so the final costs have to be taken back by hand.
  for (Token* t = trellis->ActiveTokens()[4].toks; t != nullptr; t = t->next) t->final_cost = kInf;
  // A word chance of 0 covers only emitting links; links inside a frame still draw words with a
  // chance of 0.3, so the labels are wiped here.
  for (auto& frame : trellis->ActiveTokens()) {
    for (Token* t = frame.toks; t != nullptr; t = t->next) {
      for (auto* link = t->links; link != nullptr; link = link->next) link->olabel = 0;
    }
  }
  auto det = boost::make_shared<OnlineDeterminizer>(trellis, 1, 0, 1, 1);
  Worker worker;
  runFrameSteps(&worker, det, trellis.get(), 1, 4);
  CompactLattice lattice;
  // A state and a start set beforehand show that an empty result also clears the lattice.
  lattice.AddState();
  lattice.SetStart(0);
  det->setFinalFrameToLast();
  det->finalize(0, true);
  det->writeLattice(&lattice);
  EXPECT_EQ(lattice.NumStates(), 0);
  EXPECT_EQ(lattice.Start(), fst::kNoStateId);
}

TEST(OnlineDeterminizerTest, FinalFrameRecordsTheBestTokensAndCosts) {
  auto trellis = makeTrellis({4, 3, 101, false, false}, kWideBeam);
  OnlineDeterminizer det(trellis, 1, 0, 1, 1);
  det.setFinalFrame(3);
  const auto best = trellis->GetBestTokens(3);
  EXPECT_EQ(det.getFinalFrameBestToken(), best.first);
  // The first cost includes the token's final cost, the second is the best total without it.
  EXPECT_FLOAT_EQ(det.getBestCostsFinal().first, best.first->tot_cost + best.first->final_cost);
  EXPECT_FLOAT_EQ(det.getBestCostsFinal().second, best.second->tot_cost);
  // Without a final token the best token stands in, the final cost is none.
  for (Token* t = trellis->ActiveTokens()[2].toks; t != nullptr; t = t->next) EXPECT_FALSE(t->final_cost_known);
  // The final frame can be set again, and the recorded token and costs are then replaced by those
  // of the new frame.
  det.setFinalFrame(2);
  EXPECT_EQ(det.getFinalFrameBestToken(), trellis->GetBestTokens(2).second);
  EXPECT_EQ(det.getBestCostsFinal().first, kInf);
}

}  // namespace
}  // namespace ravix
