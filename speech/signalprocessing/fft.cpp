#include "ravix/signalprocessing/fft.h"

#include "kaldi/matrix/matrix-functions.h"

namespace ravix {

FFT::FFT(unsigned length) {
  if ((length & (length - 1)) == 0) {
    const auto points = static_cast<kaldi::MatrixIndexT>(length);
    realFft_ = std::make_unique<kaldi::SplitRadixRealFft<float>>(points);
    complexFft_ = std::make_unique<kaldi::SplitRadixComplexFft<float>>(points);
    real_ = [this](kaldi::VectorBase<float>* v, bool forward) { splitRadixReal(v, forward); };
    complex_ = [this](kaldi::VectorBase<float>* v, bool forward) { splitRadixComplex(v, forward); };
    return;
  }
  real_ = [](kaldi::VectorBase<float>* v, bool forward) { kaldi::RealFft(v, forward); };
  complex_ = [](kaldi::VectorBase<float>* v, bool forward) { kaldi::ComplexFft<float>(v, forward); };
}

void FFT::splitRadixReal(kaldi::VectorBase<float>* data, bool forward) const { realFft_->Compute(data->Data(), forward); }

void FFT::splitRadixComplex(kaldi::VectorBase<float>* data, bool forward) const {
  complexFft_->Compute(data->Data(), forward);
}

}  // namespace ravix
