// A real and a complex FFT of one length: split-radix for powers of two,
// Kaldi's general transforms otherwise. The real transform leaves the
// packed half spectrum (Re X[0], Re X[L/2], then Re and Im of X[1..L/2-1]).
#pragma once

#include <boost/function.hpp>
#include <memory>

#include "kaldi/matrix/kaldi-vector.h"
#include "kaldi/matrix/srfft.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API FFT {
 public:
  using Transform = boost::function<void(kaldi::VectorBase<float>*, bool)>;

  // Split-radix when L & (L - 1) == 0 (which the split-radix objects
  // refuse for 0 and 1 points), else the general transforms.
  explicit FFT(unsigned length);
  FFT(const FFT&) = delete;
  FFT& operator=(const FFT&) = delete;

  // In place: L real values, forward when the flag is true.
  void realTransform(kaldi::VectorBase<float>* data, bool forward) const { real_(data, forward); }
  // In place: L complex values, 2L floats interleaved.
  void complexTransform(kaldi::VectorBase<float>* data, bool forward) const { complex_(data, forward); }
  bool splitRadix() const { return bool(realFft_); }

 private:
  void splitRadixReal(kaldi::VectorBase<float>* data, bool forward) const;
  void splitRadixComplex(kaldi::VectorBase<float>* data, bool forward) const;

  std::unique_ptr<kaldi::SplitRadixRealFft<float>> realFft_;
  std::unique_ptr<kaldi::SplitRadixComplexFft<float>> complexFft_;
  Transform real_;
  Transform complex_;
};

}  // namespace ravix
