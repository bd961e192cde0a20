// The token trellis of a lattice-generating search: per frame the list of
// live tokens, per token its forward links to tokens of the same frame
// (input label 0) or of the next frame, per frame an acoustic cost offset.
// Tokens and links come from pools and are recycled, never freed one by
// one. Pruning drops tokens and links whose best path lies more than the
// lattice beam above the best complete path, and folds tokens that have a
// single incoming link into their predecessor.
//
// The trellis takes no lock: one writer (the search) and at most one prune
// at a time, a prune covering only frames the search no longer fills.
#pragma once

#include <array>
#include <atomic>
#include <boost/pool/pool.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "ravix/results/decoder_frame_events.h"
#include "ravix_export.h"

namespace ravix {
class SearchGraphTravelogue;
}  // namespace ravix

namespace kaldi {

struct TrellisForwardLink;

struct TrellisToken {
  TrellisToken() = default;
  // A token of `state` with forward cost `tot_cost` at the head of the list
  // `next` begins: no index, links or final cost yet.
  TrellisToken(int64_t state_, float tot_cost_, TrellisToken* next_) : state(state_), tot_cost(tot_cost_), next(next_) {}

  int64_t state = -1;  // -1 once deleted
  int32_t aux_index = -1;
  float tot_cost = 0;
  float extra_cost = 0;
  bool final_cost_known = false;
  float final_cost = 0;
  TrellisForwardLink* links = nullptr;
  void* aux_ptr = nullptr;
  TrellisToken* next = nullptr;
  TrellisToken* backpointer = nullptr;
  int32_t best_in_label = 0;
  uint32_t backporch_frame = 0;
  uint8_t carried_flags[2] = {0, 0};
  TrellisForwardLink* best_in_link = nullptr;
  int32_t in_link_count = 0;
};

struct TrellisForwardLink {
  TrellisToken* next_tok = nullptr;
  int64_t next_state = -1;
  int32_t ilabel = 0;  // non-zero: the link crosses into the next frame
  int32_t olabel = 0;
  float graph_cost = 0;
  float acoustic_cost = 0;
  TrellisForwardLink* next = nullptr;
};

class RAVIX_API Trellis {
 public:
  using Token = TrellisToken;
  using ForwardLink = TrellisForwardLink;

  struct TokenList {
    Token* toks = nullptr;
    int32_t count = 0;
    bool must_prune_forward_links = true;
    Token* best_tok = nullptr;
  };

  explicit Trellis(float lattice_beam);
  ~Trellis();
  Trellis(const Trellis&) = delete;
  Trellis& operator=(const Trellis&) = delete;

  // Fails the assertion "lb > -fst::kDelta" for a lower beam.
  void SetLatticeBeam(float lb);
  float LatticeBeam() const { return lattice_beam_; }

  std::deque<TokenList>& ActiveTokens() { return active_toks_; }
  const std::deque<TokenList>& ActiveTokens() const { return active_toks_; }
  size_t NumFrames() const { return active_toks_.size(); }
  int32_t NumTokens() const {
    return added_toks_.load(std::memory_order_relaxed) - deleted_toks_.load(std::memory_order_relaxed);
  }
  Token* StartToken() const { return start_tok_; }
  void SetStartToken(Token* tok) { start_tok_ = tok; }

  Token* NewToken();
  ForwardLink* NewLink();
  // Fills a token as the search creates it; the caller puts it on its frame.
  static void InitToken(Token* tok, int64_t state, float tot_cost, Token* next);

  // What the search does per new token and link: the token goes to the head
  // of its frame's list (frames are appended as needed); the link goes to
  // the head of the source's links and, when it gives the destination a
  // lower total cost (or the destination has none yet), becomes its best
  // incoming link.
  Token* AddToken(size_t frame, int64_t state, float tot_cost);
  ForwardLink* AddLink(Token* from, Token* to, int32_t ilabel, int32_t olabel, float graph_cost,
                       float acoustic_cost);

  void SetCostOffset(size_t frame, float offset);
  const std::vector<float>& GetCostOffsets() const { return cost_offsets_; }
  // The offsets of frames 0 .. frame summed (the running total for the last).
  float GetTotalCostOffset(size_t frame) const;
  // The offsets of all frames summed.
  float TotalCostOffset() const { return total_cost_offset_; }

  // (best final token, best token) of a frame; null where none qualifies.
  std::pair<Token*, Token*> GetBestTokens(int32_t frame) const;
  Token* GetBestToken(int32_t frame);

  // A frame's best tokens by total, acoustic and graph score, in that order
  // (the first wins on ties): each token's scores run back to the last
  // emitting arc of its best path, the acoustic one without the previous
  // frame's cost offset; all +infinity on an empty frame. The frame must be
  // at least 1.
  std::array<ravix::FrameBestToken, 3> GetBestScores(int32_t frame) const;

  // Garbage-collection prune from the newest listed frame down to first_frame.
  void PruneActiveTokens(std::vector<TokenList*> frames, int32_t first_frame, float delta);
  // End-of-utterance prune with the final costs, from last_frame down.
  void PruneActiveTokensFinal(int32_t first_frame, int32_t last_frame, bool prune, bool use_final_costs,
                              float best_final_total_cost, float best_total_cost);

  // A new trellis holding only the best path: traced back from the last
  // frame's token of lowest total cost (plus its final cost when
  // use_final_costs; ties to the token nearer the list head), with this
  // trellis's frame count and cost offsets. Throws std::runtime_error
  // "Found cycle in shortest path through trellis." for a backpointer cycle
  // and when the last frame has no token.
  boost::shared_ptr<Trellis> MakeBestPathTrellis(bool use_final_costs) const;

  // Walks the best path from `final_tok` on `frame` back to the start
  // token: `ilabels` gets the input label of each of the frame's emitting
  // arcs (0 where none), `words` the (output label, frame) pairs in time
  // order; returns (graph cost, acoustic cost), the graph cost with the
  // final token's final cost when `frame` is the last frame and
  // `use_final`, the acoustic cost still holding the frames' cost offsets.
  // The travelogue, when given, hears the final state, each step and the
  // start. Throws std::runtime_error "Found cycle in shortest path through
  // trellis." for a backpointer cycle, and for a token other than the
  // start without an incoming link.
  std::pair<float, float> TraceBestPath(int32_t frame, const Token* final_tok, bool use_final,
                                        std::vector<int32_t>* ilabels,
                                        std::vector<std::pair<int32_t, int32_t>>* words,
                                        ravix::SearchGraphTravelogue* travelogue) const;

  void ReleaseFreedTokens();
  void ReleaseFreedLinks();

 private:
  // fold_across: a token whose best incoming link comes from the previous
  // frame may be folded into that frame. Off on the lowest pruned frame: the
  // frames below it are no longer walked by the lattice determinisation, so
  // a link moved there would be lost to it.
  float PruneTokenForwardLinks(Token* tok, bool prune, float initial_extra_cost, bool fold_across);
  void PruneForwardLinks(TokenList* list, bool prune, bool* changed, float delta, bool limit_passes,
                         int max_passes, bool fold_across);
  void DeleteToken(TokenList* list, Token* prev, Token* tok);
  void FreeLink(ForwardLink* link);
  void CheckFrame(int64_t frame) const;

  // Taken from and refilled by the search's thread only (a prune's freed
  // items are handed back after it finished). The recycled items are kept
  // as an array of pointers, not chained through the items: taking one
  // then writes to it without first waiting to read it.
  template <typename T>
  struct Pool {
    Pool() : chunks(sizeof(T), 32, 0) {}
    boost::pool<> chunks;
    std::vector<T*> recycled;
    T* take();
  };

  Pool<Token> token_pool_;
  Pool<ForwardLink> link_pool_;
  // Tokens added (by the search) and deleted (by the prune), each counted
  // by its one writer at a time: a plain store, not a locked increment per
  // token.
  std::atomic<int32_t> added_toks_{0};
  std::atomic<int32_t> deleted_toks_{0};
  Token* start_tok_ = nullptr;
  std::deque<TokenList> active_toks_;
  std::vector<float> cost_offsets_;
  float total_cost_offset_ = 0;
  float lattice_beam_;
  std::vector<Token*> removed_toks_;
  std::vector<Token*> freed_toks_;
  std::vector<ForwardLink*> freed_links_;
};

}  // namespace kaldi
