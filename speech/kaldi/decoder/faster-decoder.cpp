/*
 * Beam-search decoder over a weighted graph that keeps one token per state, the better one when
 * two paths meet. For each frame ProcessEmitting follows arcs with a nonzero input label and adds
 * acoustic costs, then ProcessNonemitting follows label-0 arcs within the cutoff it returned.
 * Tokens point back to their predecessors and are reference counted, so history shared by several
 * paths lives as long as one of them does. GetBestPath walks those links to write a linear
 * lattice. InitDecoding must precede AdvanceDecoding, while Decode runs it itself.
 */
#include "kaldi/decoder/faster-decoder.h"

#include <algorithm>
#include <cmath>

#include "kaldi/base/kaldi-error.h"

namespace kaldi {
namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();
}  // namespace

// A new token starts with one reference, held by its creator, and adds one to prev to keep it
// alive. cost_ is the running total from the start of the path, with graph and acoustic costs
// merged.
FasterDecoder::Token::Token(const Arc &arc, float ac_cost, Token *prev)
    : arc_(arc), prev_(prev), ref_count_(1) {
  if (prev) {
    prev->ref_count_++;
    cost_ = prev->cost_ + (arc.weight.Value() + ac_cost);
  } else {
    cost_ = arc.weight.Value() + ac_cost;
  }
}

FasterDecoder::Token::Token(const Arc &arc, Token *prev) : arc_(arc), prev_(prev), ref_count_(1) {
  if (prev) {
    prev->ref_count_++;
    cost_ = prev->cost_ + arc.weight.Value();
  } else {
    cost_ = arc.weight.Value();
  }
}

// Drops one reference. If it was the last, the token is freed and the loop goes on to drop the
// reference it held on its predecessor. Looping instead of recursing keeps stack use constant on
// long histories.
void FasterDecoder::Token::TokenDelete(Token *tok) {
  while (--tok->ref_count_ == 0) {
    Token *prev = tok->prev_;
    delete tok;
    if (prev == nullptr) return;
    tok = prev;
  }
}

// The result points into list_, so a later Insert may invalidate it.
FasterDecoder::Elem *FasterDecoder::TokenList::Find(StateId key) {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &list_[it->second];
}

// The key must not be present yet: emplace would keep the old index while list_ still grew,
// leaving the new token unreachable through Find.
void FasterDecoder::TokenList::Insert(StateId key, Token *tok) {
  index_.emplace(key, list_.size());
  list_.push_back(Elem{key, tok});
}

// Passes the token references to the caller, who must release each one with TokenDelete.
std::vector<FasterDecoder::Elem> FasterDecoder::TokenList::Clear() {
  std::vector<Elem> out;
  out.swap(list_);
  index_.clear();
  return out;
}

FasterDecoder::FasterDecoder(const fst::Fst<fst::StdArc> &fst, const FasterDecoderOptions &config)
    : fst_(fst), config_(config) {
  if (config.hash_ratio < 1.0f) KALDI_ERR << "FasterDecoder: hash_ratio must be at least 1, got " << config.hash_ratio;
  toks_.SetSize(1000);
}

FasterDecoder::~FasterDecoder() { ClearToks(toks_.Clear()); }

void FasterDecoder::ClearToks(std::vector<Elem> list) {
  for (Elem &e : list) Token::TokenDelete(e.val);
}

void FasterDecoder::InitDecoding() {
  ClearToks(toks_.Clear());
  const StateId start = fst_.Start();
  if (start == fst::kNoStateId) KALDI_ERR << "FasterDecoder: the decoding graph has no start state";
  // A zero-cost placeholder that gives the start token a state. Its nextstate is read by
  // GetBestPath when the start token itself is the best one.
  const Arc dummy_arc(0, 0, Weight::One(), start);
  toks_.Insert(start, new Token(dummy_arc, nullptr));
  // An infinite cutoff prunes nothing, so the states reachable over label-0 arcs are present
  // before the first frame.
  ProcessNonemitting(kInfinity);
  num_frames_decoded_ = 0;
}

void FasterDecoder::Decode(DecodableInterface *decodable) {
  InitDecoding();
  // The test looks at the previous frame, so it begins with -1 and an input without frames can end
  // the loop at once.
  for (int32_t frame = 0; !decodable->IsLastFrame(frame - 1); ++frame) {
    const double weight_cutoff = ProcessEmitting(decodable, frame);
    ProcessNonemitting(weight_cutoff);
  }
}

// Decodes the frames that are ready, at most max_num_frames of them unless that is negative. With
// 40 frames decoded, 100 ready and a maximum of 25, the target is 65. The loop advances because
// ProcessEmitting increments num_frames_decoded_.
void FasterDecoder::AdvanceDecoding(DecodableInterface *decodable, int32_t max_num_frames) {
  if (num_frames_decoded_ < 0) KALDI_ERR << "You must call InitDecoding() before AdvanceDecoding()";
  const int32_t ready = decodable->NumFramesReady();
  const int32_t target =
      max_num_frames >= 0 ? std::min(ready, num_frames_decoded_ + max_num_frames) : ready;
  while (num_frames_decoded_ < target) {
    const double weight_cutoff = ProcessEmitting(decodable, num_frames_decoded_);
    ProcessNonemitting(weight_cutoff);
  }
}

bool FasterDecoder::ReachedFinal() const {
  for (const Elem &e : toks_.GetList())
    if (e.val->cost_ != kInfinity && fst_.Final(e.key) != Weight::Zero()) return true;
  return false;
}

// Returns false and leaves fst_out empty when no token survives. If a token sits in a final state,
// final weights take part in choosing the best path even when use_final_probs is false; that flag
// only decides whether the weight is written to the last state.
bool FasterDecoder::GetBestPath(fst::MutableFst<LatticeArc> *fst_out, bool use_final_probs) {
  fst_out->DeleteStates();
  Token *best_tok = nullptr;
  const bool is_final = ReachedFinal();
  if (!is_final) {
    for (const Elem &e : toks_.GetList())
      if (best_tok == nullptr || *best_tok < *e.val) best_tok = e.val;
  } else {
    double best_cost = kInfinity;
    for (const Elem &e : toks_.GetList()) {
      const double cost = e.val->cost_ + fst_.Final(e.key).Value();
      if (cost < best_cost) {
        best_cost = cost;
        best_tok = e.val;
      }
    }
  }
  if (best_tok == nullptr) return false;
  std::vector<LatticeArc> arcs_reverse;
  for (Token *tok = best_tok; tok != nullptr; tok = tok->prev_) {
    // Tokens store only the total, so the acoustic part is recovered by subtraction: costs 12.5
    // and 10.0 with a graph cost of 0.5 give 2.5 - 0.5 = 2.0.
    const float tot_cost = static_cast<float>(tok->cost_ - (tok->prev_ ? tok->prev_->cost_ : 0.0));
    const float graph_cost = tok->arc_.weight.Value(), ac_cost = tot_cost - graph_cost;
    arcs_reverse.emplace_back(tok->arc_.ilabel, tok->arc_.olabel, LatticeWeight(graph_cost, ac_cost),
                              tok->arc_.nextstate);
  }
  arcs_reverse.pop_back();  // the start token's placeholder arc
  StateId cur_state = fst_out->AddState();
  fst_out->SetStart(cur_state);
  for (auto it = arcs_reverse.rbegin(); it != arcs_reverse.rend(); ++it) {
    LatticeArc arc = *it;
    arc.nextstate = fst_out->AddState();
    fst_out->AddArc(cur_state, arc);
    cur_state = arc.nextstate;
  }
  if (is_final && use_final_probs)
    fst_out->SetFinal(cur_state, LatticeWeight(fst_.Final(best_tok->arc_.nextstate).Value(), 0.0f));
  else
    fst_out->SetFinal(cur_state, LatticeWeight::One());
  return true;
}

// Returns the cost a token must stay below to be expanded. It starts as the best cost plus the
// beam; max_active can tighten it and min_active can loosen it. For costs 1, 2, 3, 9 with beam 5
// and max_active 2, the beam gives 6 but the element at index 2 is 3, so only the tokens at 1 and
// 2 are expanded. *best_elem points into list and is left untouched when list is empty.
double FasterDecoder::GetCutoff(const std::vector<Elem> &list, size_t *tok_count, float *adaptive_beam,
                                const Elem **best_elem) {
  double best_cost = kInfinity;
  const size_t count = list.size();
  tmp_array_.clear();
  for (const Elem &e : list) {
    const double w = e.val->cost_;
    tmp_array_.push_back(static_cast<float>(w));
    if (w < best_cost) {
      best_cost = w;
      if (best_elem) *best_elem = &e;
    }
  }
  if (tok_count) *tok_count = count;
  const double beam_cutoff = best_cost + config_.beam;
  double min_active_cutoff = kInfinity, max_active_cutoff = kInfinity;
  if (tmp_array_.size() > static_cast<size_t>(config_.max_active)) {
    std::nth_element(tmp_array_.begin(), tmp_array_.begin() + config_.max_active, tmp_array_.end());
    max_active_cutoff = tmp_array_[config_.max_active];
  }
  if (max_active_cutoff < beam_cutoff) {
    *adaptive_beam = static_cast<float>(max_active_cutoff - best_cost) + config_.beam_delta;
    return max_active_cutoff;
  }
  // The earlier nth_element only reordered the array, so it can be partitioned again. With no more
  // than a positive min_active tokens, the minimum cutoff stays infinite and nothing is pruned.
  if (tmp_array_.size() > static_cast<size_t>(std::max(config_.min_active, 0))) {
    if (config_.min_active <= 0) {
      min_active_cutoff = best_cost;
    } else {
      std::nth_element(tmp_array_.begin(), tmp_array_.begin() + config_.min_active, tmp_array_.end());
      min_active_cutoff = tmp_array_[config_.min_active];
    }
  }
  if (min_active_cutoff > beam_cutoff) {
    *adaptive_beam = static_cast<float>(min_active_cutoff - best_cost) + config_.beam_delta;
    return min_active_cutoff;
  }
  *adaptive_beam = config_.beam;
  return beam_cutoff;
}

void FasterDecoder::PossiblyResizeHash(size_t num_toks) {
  toks_.SetSize(static_cast<size_t>(num_toks * config_.hash_ratio));
}

double FasterDecoder::ProcessEmitting(DecodableInterface *decodable, int32_t frame) {
  // Emptying toks_ first lets it collect only states reached in this frame. last_toks now owns the
  // old references, and best_elem points into it, so it must not be resized below.
  std::vector<Elem> last_toks = toks_.Clear();
  size_t tok_cnt = 0;
  float adaptive_beam = config_.beam;
  const Elem *best_elem = nullptr;
  const double weight_cutoff = GetCutoff(last_toks, &tok_cnt, &adaptive_beam, &best_elem);
  PossiblyResizeHash(tok_cnt);
  double next_weight_cutoff = kInfinity;
  // The best token's arcs first give a reasonably tight bound.
  if (best_elem) {
    const Token *tok = best_elem->val;
    for (fst::ArcIterator<fst::Fst<Arc>> aiter(fst_, best_elem->key); !aiter.Done(); aiter.Next()) {
      const Arc &arc = aiter.Value();
      if (arc.ilabel == 0) continue;
      const float ac_cost = -decodable->LogLikelihood(frame, arc.ilabel);
      const double new_weight = arc.weight.Value() + tok->cost_ + ac_cost;
      next_weight_cutoff = std::min(next_weight_cutoff, new_weight + adaptive_beam);
    }
  }
  for (Elem &e : last_toks) {
    Token *tok = e.val;
    if (tok->cost_ < weight_cutoff) {
      for (fst::ArcIterator<fst::Fst<Arc>> aiter(fst_, e.key); !aiter.Done(); aiter.Next()) {
        const Arc &arc = aiter.Value();
        if (arc.ilabel == 0) continue;
        const float ac_cost = -decodable->LogLikelihood(frame, arc.ilabel);
        const double new_weight = arc.weight.Value() + tok->cost_ + ac_cost;
        if (new_weight >= next_weight_cutoff) continue;
        Token *new_tok = new Token(arc, ac_cost, tok);
        // The bound tightens as cheaper tokens appear, so tokens created early may lie above the
        // value finally returned.
        next_weight_cutoff = std::min(next_weight_cutoff, new_weight + adaptive_beam);
        Elem *found = toks_.Find(arc.nextstate);
        if (found == nullptr) {
          toks_.Insert(arc.nextstate, new_tok);
        } else if (*found->val < *new_tok) {
          Token::TokenDelete(found->val);
          found->val = new_tok;
        } else {
          Token::TokenDelete(new_tok);
        }
      }
    }
    // Releases the old list's reference. Tokens with successors live on through their count; dead
    // ends are freed together with history no other path uses.
    Token::TokenDelete(e.val);
  }
  num_frames_decoded_++;
  return next_weight_cutoff;
}

// Relaxes label-0 arcs until no token improves. A state is queued again when its token is
// replaced, because costs computed from the old token are out of date.
void FasterDecoder::ProcessNonemitting(double cutoff) {
  queue_.clear();
  for (const Elem &e : toks_.GetList()) queue_.push_back(e.key);
  while (!queue_.empty()) {
    const StateId state = queue_.back();
    queue_.pop_back();
    // Find cannot return null here: queued states have a token, and this loop replaces tokens but
    // removes no entry. The Token pointer is kept rather than the Elem, which Insert may move.
    Token *tok = toks_.Find(state)->val;
    if (tok->cost_ > cutoff) continue;
    for (fst::ArcIterator<fst::Fst<Arc>> aiter(fst_, state); !aiter.Done(); aiter.Next()) {
      const Arc &arc = aiter.Value();
      if (arc.ilabel != 0) continue;
      Token *new_tok = new Token(arc, tok);
      if (new_tok->cost_ > cutoff) {
        Token::TokenDelete(new_tok);
        continue;
      }
      Elem *found = toks_.Find(arc.nextstate);
      if (found == nullptr) {
        toks_.Insert(arc.nextstate, new_tok);
        queue_.push_back(arc.nextstate);
      } else if (*found->val < *new_tok) {
        Token::TokenDelete(found->val);
        found->val = new_tok;
        queue_.push_back(arc.nextstate);
      } else {
        Token::TokenDelete(new_tok);
      }
    }
  }
}

}  // namespace kaldi
