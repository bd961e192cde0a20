// What a decoder asks of the acoustic scores of an utterance.
//
// The third virtual is NumFramesReady() and the fourth NumIndices(): the
// engine has decodables written against each (the forced aligner's counts
// frames, the score-shelf decodable counts pdf indices), so both exist in
// that order, each failing unless a decodable that needs it overrides it.
#ifndef KALDI_DECODER_DECODABLE_ITF_H_
#define KALDI_DECODER_DECODABLE_ITF_H_

#include <cstdint>

#include "kaldi_export.h"

namespace kaldi {

class KALDI_API DecodableInterface {
 public:
  // Log-likelihood of frame `frame` (from 0) for `index` (a transition id).
  virtual float LogLikelihood(int32_t frame, int32_t index) = 0;
  // Whether `frame` is the utterance's last frame; asked with -1 first.
  virtual bool IsLastFrame(int32_t frame) const = 0;
  // Frames whose scores can be asked for.
  virtual int32_t NumFramesReady() const;
  // Number of indices (largest transition id or pdf count).
  virtual int32_t NumIndices() const;
  virtual ~DecodableInterface();
};

}  // namespace kaldi

#endif  // KALDI_DECODER_DECODABLE_ITF_H_
