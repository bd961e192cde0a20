/*
 * Stores a search's tokens frame by frame, joined by forward links, and prunes, copies and traces
 * them. AddToken and AddLink build the graph, and AddLink records the cheapest way into a token in
 * best_in_link and backpointer, which the best-path methods follow backwards. Pruning runs from
 * later frames to earlier ones, because a token's extra_cost is worked out from the tokens its
 * links lead to. Dropped tokens wait until no link points at them; they and dropped links then
 * wait for the Release calls, which return them to the pools for reuse.
 */
#include "ravix/decoder/trellis.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <fst/weight.h>
#include <limits>
#include <new>
#include <stdexcept>
#include <sstream>
#include <string>
#include <unordered_set>

#include "ravix/decoder/travelogue.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace kaldi {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
// Rounding can make a link look slightly cheaper than the best path into its target, so small
// negative values pass silently and those below this one are logged.
constexpr float kNegativeLinkCostWarning = -0.01f;

// Equal values are equal; an infinite or NaN difference is unequal;
// otherwise equal within delta of the magnitudes.
bool ApproxEqualCost(float a, float b, float delta) {
  // This also settles infinity against infinity, whose difference would be NaN and count as
  // unequal. Pruning relies on it: a token whose extra cost stays infinite must not keep the
  // passes going.
  if (a == b) return true;
  const float diff = std::fabs(a - b);
  if (std::isinf(diff) || std::isnan(diff)) return false;
  return diff <= delta * (std::fabs(a) + std::fabs(b));
}

// An atomic counter of one writer: a load and a store, no locked
// read-modify-write.
void bump(std::atomic<int32_t>* counter) {
  // With a second writing thread, both could load the same value and one increment would be lost.
  // Readers on other threads get a whole number, but relaxed order promises them nothing about the
  // tokens it counts.
  counter->store(counter->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

constexpr size_t kCacheLine = 64;

void prefetchForWriting(const void* item, size_t size) {
#if defined(__GNUC__)
  // Rounds down to the start of a cache line so that an item lying across a boundary has all its
  // lines fetched. An item of 60 bytes at address 100 ends at byte 159, so the lines at 64 and 128
  // are fetched.
  const uintptr_t first = reinterpret_cast<uintptr_t>(item) & ~static_cast<uintptr_t>(kCacheLine - 1);
  const uintptr_t last = reinterpret_cast<uintptr_t>(item) + size - 1;
  for (uintptr_t line = first; line <= last; line += kCacheLine) __builtin_prefetch(reinterpret_cast<const void*>(line), 1);
#else
  (void)item;
  (void)size;
#endif
}

}  // namespace

// Reuses the item handed back last and turns to the chunk pool when none is waiting. Either way a
// new T is constructed in the storage, so a caller never sees a recycled item's old contents; no
// destructor runs on the old item here.
template <typename T>
T* Trellis::Pool<T>::take() {
  void* storage = nullptr;
  if (!recycled.empty()) {
    storage = recycled.back();
    recycled.pop_back();
    // The prune freed the items in no particular order: the next one taken
    // is fetched for writing now, while the search fills this one.
    if (!recycled.empty()) prefetchForWriting(recycled.back(), sizeof(T));
  } else {
    storage = chunks.malloc();
  }
  if (storage == nullptr) throw std::bad_alloc();
  return new (storage) T();
}

Trellis::Trellis(float lattice_beam) : lattice_beam_(lattice_beam) {}

Trellis::~Trellis() = default;

void Trellis::SetLatticeBeam(float lb) {
  // Zero and tiny negative beams are accepted, since the pruning code raises the beam to at least
  // fst::kDelta before using it.
  RAVIX_ASSERT(lb > -fst::kDelta);
  lattice_beam_ = lb;
}

Trellis::Token* Trellis::NewToken() { return token_pool_.take(); }

Trellis::ForwardLink* Trellis::NewLink() { return link_pool_.take(); }

void Trellis::InitToken(Token* tok, int64_t state, float tot_cost, Token* next) {
  *tok = Token();
  tok->state = state;
  tok->aux_index = -1;
  tok->tot_cost = tot_cost;
  // A token is not final until its final cost has been computed.
  tok->final_cost = kInfinity;
  tok->next = next;
}

// Puts the token at the head of its frame's list, so a list runs from newest to oldest. A frame
// past the end grows the trellis and leaves skipped frames with empty lists. Nothing here looks
// for a token with the same state, so a repeated call adds a second one.
Trellis::Token* Trellis::AddToken(size_t frame, int64_t state, float tot_cost) {
  if (active_toks_.size() <= frame) active_toks_.resize(frame + 1);
  TokenList& list = active_toks_[frame];
  Token* tok = NewToken();
  InitToken(tok, state, tot_cost, list.toks);
  list.toks = tok;
  ++list.count;
  bump(&added_toks_);
  return tok;
}

Trellis::ForwardLink* Trellis::AddLink(Token* from, Token* to, int32_t ilabel, int32_t olabel, float graph_cost,
                                       float acoustic_cost) {
  ForwardLink* link = NewLink();
  link->next_tok = to;
  link->next_state = to->state;
  link->ilabel = ilabel;
  link->olabel = olabel;
  link->graph_cost = graph_cost;
  link->acoustic_cost = acoustic_cost;
  link->next = from->links;
  from->links = link;
  // This count must match the links that point at the token: pruning lowers it link by link, folds
  // tokens where it is 1, and frees a dropped token's memory when it reaches 0.
  ++to->in_link_count;
  const float cost = from->tot_cost + graph_cost + acoustic_cost;
  // The first link always sets the cost, even above the value given to AddToken; after that a link
  // has to be strictly cheaper, so the earlier one wins a tie. With links costing 7, 5 and 5, the
  // second stays best.
  if (to->best_in_link == nullptr || cost < to->tot_cost) {
    to->tot_cost = cost;
    to->best_in_link = link;
    to->backpointer = from;
    to->best_in_label = ilabel;
  }
  return link;
}

// Keeps total_cost_offset_ equal to the sum of all frames' offsets. A new frame adds to it, with
// skipped frames at 0; a known frame swaps its old value. For offsets 1 and 2 with total 3,
// setting frame 0 to 4 gives 4 + (3 - 1) = 6.
void Trellis::SetCostOffset(size_t frame, float offset) {
  if (frame >= cost_offsets_.size()) {
    total_cost_offset_ += offset;
    cost_offsets_.resize(frame + 1, 0.0f);
  } else {
    total_cost_offset_ = offset + (total_cost_offset_ - cost_offsets_[frame]);
  }
  cost_offsets_[frame] = offset;
}

float Trellis::GetTotalCostOffset(size_t frame) const {
  // The running total answers for the newest frame without a loop. Earlier frames are summed
  // again, and a frame past the end gets the sum of all offsets.
  if (frame + 1 == cost_offsets_.size()) return total_cost_offset_;
  float sum = 0;
  for (size_t f = 0; f <= frame && f < cost_offsets_.size(); ++f) sum += cost_offsets_[f];
  return sum;
}

void Trellis::CheckFrame(int64_t frame) const {
  const int64_t size = static_cast<int64_t>(active_toks_.size());
  if (!(frame >= 0 && frame < size)) {
    ravix::throwRuntimeErrorAt("assertion \"frame >= 0 && frame < active_toks_.size()\" failed", __FILE__, __LINE__);
  }
}

// For each token on the frame, goes back over non-emitting arcs to the latest emitting one and
// scores the token by that stretch. Three winners are kept, one per kind of score, and they may be
// three different tokens.
std::array<ravix::FrameBestToken, 3> Trellis::GetBestScores(int32_t frame) const {
  CheckFrame(frame);
  RAVIX_ASSERT(frame >= 1);
  constexpr double kNone = std::numeric_limits<double>::infinity();
  ravix::FrameBestToken bestTotalScoreToken, bestAcousticScoreToken, bestGraphScoreToken;
  for (auto* best : {&bestTotalScoreToken, &bestAcousticScoreToken, &bestGraphScoreToken}) {
    best->acousticScore = best->graphScore = best->totalScore = kNone;
  }
  // An emitting arc that ends on frame n used the input of frame n - 1, so its offset is stored
  // there. This is why frame 0 is refused.
  const size_t previous = static_cast<size_t>(frame - 1);
  const double offset = previous < cost_offsets_.size() ? cost_offsets_[previous] : 0.0;
  for (const Token* tok = active_toks_[static_cast<size_t>(frame)].toks; tok != nullptr; tok = tok->next) {
    double graph = 0;
    const Token* walked = tok;
    while (walked->best_in_link != nullptr && walked->best_in_link->ilabel == 0) {
      graph += walked->best_in_link->graph_cost;
      walked = walked->backpointer;
    }
    const ForwardLink* arc = walked->best_in_link;
    // A path without an emitting arc has no acoustic score to report.
    if (arc == nullptr) continue;
    ravix::FrameBestToken scored;
    scored.state = tok->state;
    scored.label = walked->best_in_label;
    scored.graphScore = graph + arc->graph_cost;
    scored.acousticScore = arc->acoustic_cost - offset;
    // Replaces the arc's acoustic cost inside the total by the one without the offset. With a
    // total of 10, an acoustic cost of 3 and an offset of 2, the acoustic score is 1 and the total
    // score is 8.
    scored.totalScore = (static_cast<double>(tok->tot_cost) - arc->acoustic_cost) + scored.acousticScore;
    if (scored.totalScore < bestTotalScoreToken.totalScore) bestTotalScoreToken = scored;
    if (scored.acousticScore < bestAcousticScoreToken.acousticScore) bestAcousticScoreToken = scored;
    if (scored.graphScore < bestGraphScoreToken.graphScore) bestGraphScoreToken = scored;
  }
  // Each winner must be at least as good in its own score as the other two. The checks also hold
  // when no token could be scored, because all scores are then infinity.
  RAVIX_ASSERT(bestGraphScoreToken.graphScore <= bestAcousticScoreToken.graphScore);
  RAVIX_ASSERT(bestGraphScoreToken.graphScore <= bestTotalScoreToken.graphScore);
  RAVIX_ASSERT(bestAcousticScoreToken.acousticScore <= bestGraphScoreToken.acousticScore);
  RAVIX_ASSERT(bestAcousticScoreToken.acousticScore <= bestTotalScoreToken.acousticScore);
  RAVIX_ASSERT(bestTotalScoreToken.totalScore <= bestGraphScoreToken.totalScore);
  RAVIX_ASSERT(bestTotalScoreToken.totalScore <= bestAcousticScoreToken.totalScore);
  return {bestTotalScoreToken, bestAcousticScoreToken, bestGraphScoreToken};
}

// Returns the best final token first and the best token overall second. A token competes for the
// first place only once its final cost is known, so that pointer can be null while the second is
// not; both are null on an empty frame.
std::pair<Trellis::Token*, Trellis::Token*> Trellis::GetBestTokens(int32_t frame) const {
  CheckFrame(frame);
  Token* best = nullptr;
  Token* bestFinal = nullptr;
  for (Token* tok = active_toks_[frame].toks; tok != nullptr; tok = tok->next) {
    if (best == nullptr || tok->tot_cost < best->tot_cost) best = tok;
    if (!tok->final_cost_known) continue;
    if (bestFinal == nullptr || tok->tot_cost + tok->final_cost < bestFinal->tot_cost + bestFinal->final_cost) {
      bestFinal = tok;
    }
  }
  return {bestFinal, best};
}

Trellis::Token* Trellis::GetBestToken(int32_t frame) {
  CheckFrame(frame);
  TokenList& list = active_toks_[frame];
  // The answer is kept until a prune of this list clears it. AddToken and AddLink do not clear it,
  // so ask once the frame's tokens and costs are settled.
  if (list.best_tok == nullptr) list.best_tok = GetBestTokens(frame).second;
  return list.best_tok;
}

// Builds a new trellis holding just the best path, with its own tokens and links, so it does not
// depend on this one's pools. Frames keep their numbers, and the copied offsets keep the costs
// comparable.
boost::shared_ptr<Trellis> Trellis::MakeBestPathTrellis(bool use_final_costs) const {
  auto copy = boost::make_shared<Trellis>(lattice_beam_);
  copy->cost_offsets_ = cost_offsets_;
  copy->total_cost_offset_ = total_cost_offset_;
  copy->active_toks_.resize(active_toks_.size());
  if (active_toks_.empty()) return copy;
  // If every final cost is infinite no token beats another, and the head of the list, the newest
  // token, is taken.
  const auto endCost = [use_final_costs](const Token* tok) {
    return use_final_costs ? tok->tot_cost + tok->final_cost : tok->tot_cost;
  };
  const Token* tok = nullptr;
  for (const Token* t = active_toks_.back().toks; t != nullptr; t = t->next) {
    if (tok == nullptr || endCost(t) < endCost(tok)) tok = t;
  }
  if (tok == nullptr) throw std::runtime_error("No tokens active on the last frame, no best path");
  // Every step makes one token: more steps than tokens means a cycle.
  const int64_t maxSteps = static_cast<int64_t>(NumTokens()) + 1;
  int64_t frame = static_cast<int64_t>(active_toks_.size()) - 1;
  Token* later = nullptr;
  ForwardLink* laterLink = nullptr;
  for (int64_t step = 0; tok != nullptr && frame >= 0; ++step) {
    if (step > maxSteps) throw std::runtime_error("Found cycle in shortest path through trellis.");
    TokenList& list = copy->active_toks_[static_cast<size_t>(frame)];
    Token* made = copy->NewToken();
    InitToken(made, tok->state, tok->tot_cost, list.toks);
    made->extra_cost = tok->extra_cost;
    made->final_cost_known = tok->final_cost_known;
    made->final_cost = tok->final_cost;
    made->best_in_label = tok->best_in_label;
    made->backporch_frame = tok->backporch_frame;
    // The walk goes backwards, so the link into the later token was made in the previous round; it
    // is hung on its source token here.
    made->links = laterLink;
    list.toks = made;
    ++list.count;
    bump(&copy->added_toks_);
    if (later != nullptr) later->backpointer = made;
    laterLink = nullptr;
    if (const ForwardLink* in = tok->best_in_link) {
      laterLink = copy->NewLink();
      *laterLink = ForwardLink();
      laterLink->next_tok = made;
      laterLink->next_state = made->state;
      laterLink->ilabel = in->ilabel;
      laterLink->olabel = in->olabel;
      laterLink->graph_cost = in->graph_cost;
      laterLink->acoustic_cost = in->acoustic_cost;
      made->best_in_link = laterLink;
      made->in_link_count = 1;
      // Only an emitting arc crosses to the previous frame; the source of any other arc goes into
      // the same frame's list.
      if (in->ilabel != 0) --frame;
    }
    later = made;
    copy->start_tok_ = made;
    tok = tok->backpointer;
  }
  return copy;
}

namespace {

[[noreturn]] void throwCycle(const Trellis::Token* start, const Trellis::Token* at,
                             const std::vector<const Trellis::Token*>& visited) {
  std::ostringstream text;
  text << "Found cycle in shortest path through trellis to start state ( " << (start ? start->state : -1)
       << ") at state " << at->state;
  for (const Trellis::Token* tok : visited) text << "\n  " << tok->state << " " << static_cast<const void*>(tok);
  ravix::util::logMessage(ravix::util::LOG_ERROR, text.str());
  throw std::runtime_error("Found cycle in shortest path through trellis.");
}

}  // namespace

// Follows the backpointers from final_tok to the start token and returns the graph and acoustic
// costs of the path's arcs. Labels go to ilabels by frame, words get the frame count at which
// their arc ends. If it throws, the travelogue gets no reportStartState and is left unfinished.
std::pair<float, float> Trellis::TraceBestPath(int32_t frame, const Token* final_tok, bool use_final,
                                               std::vector<int32_t>* ilabels,
                                               std::vector<std::pair<int32_t, int32_t>>* words,
                                               ravix::SearchGraphTravelogue* travelogue) const {
  CheckFrame(frame);
  if (final_tok == nullptr) throw std::invalid_argument("No final token to trace the best path from");
  ilabels->assign(static_cast<size_t>(frame), 0);
  const bool lastFrame = static_cast<size_t>(frame) + 1 == active_toks_.size();
  // The final cost counts only on the last frame; on an earlier frame the path is still open and
  // use_final has no effect.
  float graph = lastFrame && use_final ? final_tok->final_cost : 0.0f;
  float acoustic = 0.0f;
  int32_t counter = frame;
  if (travelogue != nullptr) travelogue->reportFinalState(*final_tok);
  std::unordered_set<const Token*> seen;
  std::vector<const Token*> visited;
  for (const Token* tok = final_tok; tok != start_tok_; tok = tok->backpointer) {
    if (!seen.insert(tok).second) throwCycle(start_tok_, tok, visited);
    visited.push_back(tok);
    const ForwardLink* link = tok->best_in_link;
    if (link == nullptr || tok->backpointer == nullptr) {
      // A trellis whose search named no start token starts where the path does.
      if (start_tok_ == nullptr) break;
      throw std::runtime_error("Best path through trellis ends before the start state.");
    }
    // The counter is read before it is lowered. With frame 2, a last emitting arc carrying word 7
    // gives the pair (7, 2), then the counter drops to 1 and the arc's input label goes into
    // ilabels[1].
    if (link->olabel != 0) words->emplace_back(link->olabel, counter);
    if (link->ilabel != 0) {
      if (counter == 0) throw std::runtime_error("Best path through trellis has more emitting arcs than frames.");
      --counter;
      (*ilabels)[static_cast<size_t>(counter)] = link->ilabel;
      acoustic += link->acoustic_cost;
    }
    graph += link->graph_cost;
    if (travelogue != nullptr) travelogue->reportStep(*link, *tok->backpointer);
  }
  if (travelogue != nullptr) travelogue->reportStartState();
  // This turns the whole vector round, so words must be empty on entry or its earlier entries end
  // up at the back.
  std::reverse(words->begin(), words->end());
  return {graph, acoustic};
}

void Trellis::FreeLink(ForwardLink* link) { freed_links_.push_back(link); }

// Drops or folds away the token's links and returns its extra cost: how much worse the best
// complete path through it is than the best path. That is the smallest value among the links kept
// and initial_extra_cost, which is infinity for a token that can survive only through its links.
float Trellis::PruneTokenForwardLinks(Token* tok, bool prune, float initial_extra_cost, bool fold_across) {
  const float threshold = std::max(lattice_beam_, static_cast<float>(fst::kDelta));
  float extra = initial_extra_cost;
  ForwardLink** slot = &tok->links;
  while (ForwardLink* link = *slot) {
    Token* dest = link->next_tok;
    // With dest at total 12 and extra 1, a token at 10 and a link costing 3 reach dest at 13. That
    // is 1 worse than its best way in, so the link's extra cost is 1 + 1 = 2.
    const float linkExtra = dest->extra_cost + ((tok->tot_cost + link->acoustic_cost + link->graph_cost) - dest->tot_cost);
    if (linkExtra > threshold) {
      if (!prune) {
        slot = &link->next;
        continue;
      }
      *slot = link->next;
      --dest->in_link_count;
      FreeLink(link);
      continue;
    }
    const ForwardLink* in = tok->best_in_link;
    // A token with a single way in can be bypassed by joining that link to this one, if no label
    // would be lost: at most one of the two may carry an input label, and at most one an output
    // label. Without fold_across the incoming link must be non-emitting, so nothing is moved onto
    // a token of the previous frame.
    const bool foldable = tok->in_link_count == 1 && in != nullptr && tok->backpointer != nullptr &&
                          (fold_across || in->ilabel == 0) && !(in->ilabel != 0 && link->ilabel != 0) &&
                          !(in->olabel != 0 && link->olabel != 0);
    if (foldable) {
      *slot = link->next;
      Token* pred = tok->backpointer;
      // At most one side is nonzero, so the OR simply picks it. Input label 5 at cost 2 joined to
      // label 0 at cost 1 makes one link with label 5 at cost 3. The link is moved, not copied, so
      // dest's in_link_count stays right.
      link->ilabel |= in->ilabel;
      link->olabel |= in->olabel;
      link->graph_cost += in->graph_cost;
      link->acoustic_cost += in->acoustic_cost;
      link->next_state = dest->state;
      link->next = pred->links;
      pred->links = link;
      // If this was dest's best way in, its backpointer still names the bypassed token, which may
      // soon be deleted, so it has to be moved to pred.
      if (dest->best_in_link == link) {
        dest->backpointer = pred;
        dest->best_in_label = link->ilabel;
        dest->tot_cost = pred->tot_cost + link->graph_cost + link->acoustic_cost;
      }
      continue;
    }
    if (linkExtra < 0) {
      if (linkExtra < kNegativeLinkCostWarning) {
        ravix::util::logMessage(ravix::util::LOG_WARN, "Negative link_extra_cost: " + std::to_string(linkExtra));
      }
      extra = 0;
    } else {
      extra = std::min(extra, linkExtra);
    }
    slot = &link->next;
  }
  return extra;
}

// Takes the token out of its list but keeps its memory, because links from other tokens may still
// point at it. Its infinite extra_cost must stay readable: it is what makes those links fail the
// beam test later. Callers clear best_tok themselves, as this does not.
void Trellis::DeleteToken(TokenList* list, Token* prev, Token* tok) {
  if (prev == nullptr) {
    list->toks = tok->next;
  } else {
    prev->next = tok->next;
  }
  removed_toks_.push_back(tok);
  bump(&deleted_toks_);
  --list->count;
  tok->state = -1;
  tok->aux_index = -1;
}

// Recomputes the extra cost of every token in one list. Links between tokens of the same frame can
// make one result depend on another found later, so without limit_passes the passes repeat until
// none changes anything; otherwise they stop at max_passes.
void Trellis::PruneForwardLinks(TokenList* list, bool prune, bool* changed, float delta, bool limit_passes,
                                int max_passes, bool fold_across) {
  list->best_tok = nullptr;
  if (changed != nullptr) *changed = false;
  for (int pass = 0; !limit_passes || pass < max_passes; ++pass) {
    bool passChanged = false;
    Token* prev = nullptr;
    for (Token* tok = list->toks; tok != nullptr;) {
      Token* next = tok->next;
      const float extra = PruneTokenForwardLinks(tok, prune, kInfinity, fold_across);
      if (!ApproxEqualCost(tok->extra_cost, extra, delta)) passChanged = true;
      tok->extra_cost = extra;
      // An infinite result means that no link out of the token survived, so no path through it is
      // left.
      if (extra == kInfinity && prune) {
        DeleteToken(list, prev, tok);
        passChanged = true;
      } else {
        prev = tok;
      }
      tok = next;
    }
    if (passChanged && changed != nullptr) *changed = true;
    if (!passChanged) break;
  }
}

// Prunes during the search, visiting just the lists marked must_prune_forward_links. A marked list
// whose tokens have no outgoing links yet would lose them all, so the newest frame must not be
// marked before it has been expanded.
void Trellis::PruneActiveTokens(std::vector<TokenList*> frames, int32_t first_frame, float delta) {
  if (frames.empty()) return;
  const int32_t before = NumTokens();
  bool warned = false;
  for (int64_t f = static_cast<int64_t>(frames.size()) - 1; f >= first_frame && f >= 0; --f) {
    TokenList* list = frames[f];
    if (list->toks == nullptr && !warned) {
      ravix::util::logMessage(ravix::util::LOG_WARN, "No active tokens on trellis during prune (warning once)");
      warned = true;
    }
    if (list->must_prune_forward_links) {
      bool changed = false;
      PruneForwardLinks(list, true, &changed, delta, true, 1, f == first_frame ? false : true);
      // New extra costs here alter the result for links coming from the frame before, so that
      // frame is marked too. When f is first_frame the mark is left for a later call.
      if (changed && f > 0) frames[f - 1]->must_prune_forward_links = true;
      list->must_prune_forward_links = false;
    }
  }
  // Runs after all frames are done, since links into a removed token are dropped while earlier
  // frames are handled. The last entry fills the gap, so i stays put to check it as well.
  for (size_t i = 0; i < removed_toks_.size();) {
    Token* tok = removed_toks_[i];
    if (tok->in_link_count != 0) {
      ++i;
      continue;
    }
    removed_toks_[i] = removed_toks_.back();
    removed_toks_.pop_back();
    freed_toks_.push_back(tok);
  }
  ravix::util::logMessage(ravix::util::LOG_TRACE, "PruneActiveTokens: pruned tokens from " + std::to_string(before) +
                                                      " to " + std::to_string(NumTokens()));
}

// Prunes once the search has ended. The last frame is measured against the best cost passed in,
// then the frames before it are repeated until they settle, without looking at the
// must_prune_forward_links marks.
void Trellis::PruneActiveTokensFinal(int32_t first_frame, int32_t last_frame, bool prune, bool use_final_costs,
                                     float best_final_total_cost, float best_total_cost) {
  const int32_t before = NumTokens();
  if (!active_toks_.empty()) {
    CheckFrame(last_frame);
    TokenList* last = &active_toks_[last_frame];
    if (last->toks == nullptr) {
      ravix::util::logMessage(ravix::util::LOG_WARN,
                              "No active tokens on the final trellis frame " + std::to_string(last_frame));
    }
    last->best_tok = nullptr;
    const float threshold = std::max(lattice_beam_, static_cast<float>(fst::kDelta));
    Token* prev = nullptr;
    for (Token* tok = last->toks; tok != nullptr;) {
      Token* next = tok->next;
      // Tokens on the last frame need no outgoing link to survive, so they start from their
      // distance to the best end. With a beam of 8 and a best cost of 100, a token at 105 starts
      // at 5 and stays, while one at 110 starts at 10 and is set to infinity below.
      const float initial = use_final_costs ? tok->tot_cost + tok->final_cost - best_final_total_cost
                                            : tok->tot_cost - best_total_cost;
      float extra = PruneTokenForwardLinks(tok, prune, initial, last_frame != first_frame);
      if (extra > threshold) extra = kInfinity;
      tok->extra_cost = extra;
      if (extra == kInfinity && prune) {
        DeleteToken(last, prev, tok);
      } else {
        prev = tok;
      }
      tok = next;
    }
    bool warned = false;
    for (int64_t f = static_cast<int64_t>(last_frame) - 1; f >= first_frame && f >= 0; --f) {
      TokenList* list = &active_toks_[f];
      if (list->toks == nullptr && !warned) {
        ravix::util::logMessage(ravix::util::LOG_WARN, "No active tokens on trellis frame " + std::to_string(f) +
                                                           " during final prune (warning once)");
        warned = true;
      }
      // With a delta of 0 any difference counts as a change, so the passes go on until the extra
      // costs repeat exactly.
      PruneForwardLinks(list, prune, nullptr, 0.0f, false, 0, f != first_frame);
    }
  }
  ravix::util::logMessage(ravix::util::LOG_TRACE, "PruneActiveTokensFinal: pruned tokens from " +
                                                      std::to_string(before) + " to " +
                                                      std::to_string(NumTokens()));
}

namespace {

template <typename T>
void handBack(std::vector<T*>* freed, std::vector<T*>* recycled) {
  recycled->insert(recycled->end(), freed->begin(), freed->end());
  freed->clear();
}

}  // namespace

// From this call on, NewToken may build a new token in this memory, so no pointer to a pruned
// token may be used afterwards.
void Trellis::ReleaseFreedTokens() { handBack(&freed_toks_, &token_pool_.recycled); }

// Links are kept apart from tokens and need their own call; until it comes, dropped links are not
// reused and NewLink draws on the pool's other memory.
void Trellis::ReleaseFreedLinks() { handBack(&freed_links_, &link_pool_.recycled); }

}  // namespace kaldi
