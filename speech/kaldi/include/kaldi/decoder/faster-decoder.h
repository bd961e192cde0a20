// One-best token-passing decoder over a graph whose input labels are
// transition ids and output labels words: one token per graph state, each
// with the arc it came by and a reference-counted predecessor; beam and
// max-active pruning with an adaptive beam.
//
// The emitting step takes the frame explicitly and returns the cutoff for
// the following epsilon closure; the token list, the tokens and the steps
// are protected so that an engine decoder derived from this class can
// drive the search one frame at a time, insert the start token itself and
// walk the predecessor chains.
#ifndef KALDI_DECODER_FASTER_DECODER_H_
#define KALDI_DECODER_FASTER_DECODER_H_

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "kaldi/decoder/decodable-itf.h"
#include "kaldi/lat/kaldi-lattice.h"

namespace kaldi {

struct KALDI_API FasterDecoderOptions {
  float beam = 16.0f;
  int32_t max_active = std::numeric_limits<int32_t>::max();
  // The cutoff never keeps fewer than this many tokens.
  int32_t min_active = 20;
  // Slack added to the beam when max_active or min_active decides it.
  float beam_delta = 0.5f;
  // Hash buckets per active token.
  float hash_ratio = 2.0f;
};

class KALDI_API FasterDecoder {
 public:
  typedef fst::StdArc Arc;
  typedef Arc::Label Label;
  typedef Arc::StateId StateId;
  typedef Arc::Weight Weight;

  // The graph must outlive the decoder.
  FasterDecoder(const fst::Fst<fst::StdArc> &fst, const FasterDecoderOptions &config);
  FasterDecoder(const FasterDecoder &) = delete;
  FasterDecoder &operator=(const FasterDecoder &) = delete;
  virtual ~FasterDecoder();

  void SetOptions(const FasterDecoderOptions &config) { config_ = config; }

  // Decodes the whole utterance: InitDecoding, then for frame = 0 while
  // IsLastFrame(frame - 1) is false, the emitting step of the frame and
  // the epsilon closure with its cutoff.
  void Decode(DecodableInterface *decodable);
  // Some active token sits on a final state.
  bool ReachedFinal() const;
  // The best path as a linear lattice (graph and acoustic costs per arc),
  // through a final state when one was reached; false with no tokens.
  bool GetBestPath(fst::MutableFst<LatticeArc> *fst_out, bool use_final_probs = true);

  // Clears the tokens, inserts the start token and closes it over epsilon
  // arcs.
  void InitDecoding();
  // Decodes frames up to NumFramesReady() (or max_num_frames more).
  void AdvanceDecoding(DecodableInterface *decodable, int32_t max_num_frames = -1);
  int32_t NumFramesDecoded() const { return num_frames_decoded_; }

 protected:
  class KALDI_API Token {
   public:
    Arc arc_;  // the arc that led here (the start token's has no labels)
    Token *prev_;
    int32_t ref_count_;
    double cost_;  // total cost so far, lower is better
    // Emitting: the predecessor's cost plus the arc's and the acoustic one.
    Token(const Arc &arc, float ac_cost, Token *prev);
    // Non-emitting: the predecessor's cost plus the arc's.
    Token(const Arc &arc, Token *prev);
    // This token is worse than `other`.
    bool operator<(const Token &other) const { return cost_ > other.cost_; }
    // Drops one reference, freeing the token and any predecessors left
    // without references.
    static void TokenDelete(Token *tok);
  };

  struct Elem {
    StateId key;
    Token *val;
  };

  // The tokens of the current frame in insertion order, and where each
  // state's token sits in that list.
  class TokenList {
   public:
    Elem *Find(StateId key);
    void Insert(StateId key, Token *tok);
    // Hands the list over, leaving this one empty.
    std::vector<Elem> Clear();
    const std::vector<Elem> &GetList() const { return list_; }
    size_t Size() const { return list_.size(); }
    void SetSize(size_t buckets) { index_.reserve(buckets); }

   private:
    std::vector<Elem> list_;
    std::unordered_map<StateId, size_t> index_;
  };

  // The pruning cutoff of a token list, with its size, the beam that
  // applies and its best element.
  double GetCutoff(const std::vector<Elem> &list, size_t *tok_count, float *adaptive_beam, const Elem **best_elem);
  void PossiblyResizeHash(size_t num_toks);
  // Moves the tokens over the emitting arcs of frame `frame`; returns the
  // cutoff for the epsilon closure that follows.
  double ProcessEmitting(DecodableInterface *decodable, int32_t frame);
  // Closes the tokens over epsilon (input label 0) arcs within `cutoff`.
  void ProcessNonemitting(double cutoff);
  void ClearToks(std::vector<Elem> list);

  TokenList toks_;
  const fst::Fst<fst::StdArc> &fst_;
  FasterDecoderOptions config_;
  std::vector<StateId> queue_;
  std::vector<float> tmp_array_;
  int32_t num_frames_decoded_ = -1;
};

}  // namespace kaldi

#endif  // KALDI_DECODER_FASTER_DECODER_H_
