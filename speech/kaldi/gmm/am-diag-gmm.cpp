/*
 * Holds an acoustic model as a list of diagonal Gaussian mixtures, one per pdf index, and reads
 * and writes it as a dimension, a count and the mixtures in order. The model owns its mixtures
 * through unique pointers, so copying it or adding a pdf clones them. AddPdf and Read both keep
 * one feature dimension across the list.
 */
#include "kaldi/gmm/am-diag-gmm.h"

#include <string>

#include "kaldi/base/io-funcs.h"
#include "kaldi/base/kaldi-error.h"

namespace kaldi {
namespace {
// Far above any real model; a larger count in a file is a lie.
constexpr int32_t kMaxPdfs = 1 << 24;
}  // namespace

AmDiagGmm::AmDiagGmm(const AmDiagGmm &other) { *this = other; }

AmDiagGmm &AmDiagGmm::operator=(const AmDiagGmm &other) {
  if (this == &other) return *this;
  // The clones are built aside and swapped in at the end, so a failed allocation leaves the old
  // model intact.
  std::vector<std::unique_ptr<DiagGmm>> copy;
  for (const auto &pdf : other.densities_) copy.push_back(std::make_unique<DiagGmm>(*pdf));
  densities_.swap(copy);
  return *this;
}

AmDiagGmm::~AmDiagGmm() = default;

void AmDiagGmm::AddPdf(const DiagGmm &gmm) {
  // An empty model accepts any dimension; the first pdf then sets it for the rest.
  if (!densities_.empty() && gmm.Dim() != Dim())
    KALDI_ERR << "AmDiagGmm::AddPdf, dimension mismatch " << gmm.Dim() << " vs. " << Dim();
  densities_.push_back(std::make_unique<DiagGmm>(gmm));
}

int32_t AmDiagGmm::NumGauss() const {
  int32_t total = 0;
  for (const auto &pdf : densities_) total += pdf->NumGauss();
  return total;
}

DiagGmm &AmDiagGmm::GetPdf(int32_t pdf_index) {
  if (pdf_index < 0 || pdf_index >= NumPdfs())
    KALDI_ERR << "AmDiagGmm::GetPdf, pdf index " << pdf_index << " out of range [0, " << NumPdfs() << ")";
  return *densities_[pdf_index];
}

const DiagGmm &AmDiagGmm::GetPdf(int32_t pdf_index) const {
  // Casting const away lets both overloads share the range check; the other one changes nothing
  // itself.
  return const_cast<AmDiagGmm *>(this)->GetPdf(pdf_index);
}

void AmDiagGmm::Write(std::ostream &os, bool binary) const {
  WriteToken(os, binary, "<DIMENSION>");
  WriteBasicType<int32_t>(os, binary, Dim());
  if (!binary) os << "\n";
  WriteToken(os, binary, "<NUMPDFS>");
  WriteBasicType<int32_t>(os, binary, NumPdfs());
  if (!binary) os << "\n";
  for (const auto &pdf : densities_) pdf->Write(os, binary);
}

void AmDiagGmm::Read(std::istream &is, bool binary) {
  int32_t dim = 0, num_pdfs = 0;
  ExpectToken(is, binary, "<DIMENSION>");
  ReadBasicType(is, binary, &dim);
  ExpectToken(is, binary, "<NUMPDFS>");
  ReadBasicType(is, binary, &num_pdfs);
  if (dim <= 0 || num_pdfs <= 0 || num_pdfs > kMaxPdfs)
    KALDI_ERR << "AmDiagGmm::Read, bad dimension " << dim << " or pdf count " << num_pdfs;
  std::vector<std::unique_ptr<DiagGmm>> read;
  for (int32_t i = 0; i < num_pdfs; ++i) {
    auto gmm = std::make_unique<DiagGmm>();
    gmm->Read(is, binary);
    // The header's dimension must hold for each mixture, so a mismatch stops the load.
    if (gmm->Dim() != dim)
      KALDI_ERR << "AmDiagGmm::Read, dimension mismatch in pdf " << i << ": " << gmm->Dim() << " vs. " << dim;
    read.push_back(std::move(gmm));
  }
  // Reached only after all mixtures were read and checked, so an error above keeps the previous
  // model.
  densities_.swap(read);
}

}  // namespace kaldi
