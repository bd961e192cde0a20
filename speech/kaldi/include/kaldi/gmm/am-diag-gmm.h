// An acoustic model of one diagonal Gaussian mixture per pdf.
//
// File form: "<DIMENSION>" int, "<NUMPDFS>" int, then each DiagGmm.
#ifndef KALDI_GMM_AM_DIAG_GMM_H_
#define KALDI_GMM_AM_DIAG_GMM_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <vector>

#include "kaldi/gmm/diag-gmm.h"

namespace kaldi {

class KALDI_API AmDiagGmm {
 public:
  AmDiagGmm() = default;
  AmDiagGmm(const AmDiagGmm &other);
  AmDiagGmm &operator=(const AmDiagGmm &other);
  virtual ~AmDiagGmm();

  // Appends a copy of `gmm`; every pdf must have the model's dimension.
  void AddPdf(const DiagGmm &gmm);
  int32_t NumPdfs() const { return static_cast<int32_t>(densities_.size()); }
  int32_t Dim() const { return densities_.empty() ? 0 : densities_[0]->Dim(); }
  int32_t NumGauss() const;
  int32_t NumGaussInPdf(int32_t pdf_index) const { return GetPdf(pdf_index).NumGauss(); }

  DiagGmm &GetPdf(int32_t pdf_index);
  const DiagGmm &GetPdf(int32_t pdf_index) const;
  float LogLikelihood(int32_t pdf_index, const VectorBase<float> &data) const {
    return GetPdf(pdf_index).LogLikelihood(data);
  }

  void Write(std::ostream &os, bool binary) const;
  // Replaces the model; on failure the model is left as it was.
  void Read(std::istream &is, bool binary);

 protected:
  std::vector<std::unique_ptr<DiagGmm>> densities_;
};

}  // namespace kaldi

#endif  // KALDI_GMM_AM_DIAG_GMM_H_
