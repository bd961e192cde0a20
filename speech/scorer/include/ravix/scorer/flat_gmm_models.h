// Gaussian-mixture models in the flat layout: all Gaussians of all pdfs in
// one matrix, an offset array giving each pdf its rows, so that a pdf's
// Gaussians are scored for a batch of frames with one matrix product. The
// float and hierarchical models can be used in place from a mapped file;
// the quantised model is always quantised into owned memory.
#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "ravix/scorer/fixed_point_quantizer.h"
#include "ravix/scorer/kaldi_gmm_scorer.h"
#include "ravix/scorer/two_dim_array.h"
#include "ravix/system/binary_io.h"
#include "ravix_export.h"

namespace ravix {

RAVIX_API extern const char* const kFlatDiagGmmMagic;          // "flat-diag-gmm-model"
RAVIX_API extern const char* const kHierarchicalDiagGmmMagic;  // "hierarchical-diag-gmm-scoring-model"

// Rows of a float matrix, not owned.
struct MatrixRows {
  const float* data = nullptr;
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t stride = 0;
  const float* row(int32_t r) const { return data + static_cast<size_t>(r) * static_cast<size_t>(stride); }
};

// A one-dimensional array of a model file: owned, or a view into a mapping.
template <typename T>
class FlatArray {
 public:
  FlatArray() = default;
  FlatArray(const FlatArray&) = delete;
  FlatArray& operator=(const FlatArray&) = delete;
  void own(std::vector<T> values) {
    owned_ = std::move(values);
    data_ = owned_.data();
    size_ = static_cast<int32_t>(owned_.size());
  }
  void view(const T* data, int32_t size) {
    owned_.clear();
    data_ = data;
    size_ = size;
  }
  int32_t size() const { return size_; }
  const T* data() const { return data_; }
  const T& operator[](int32_t i) const { return data_[i]; }

 private:
  std::vector<T> owned_;
  const T* data_ = nullptr;
  int32_t size_ = 0;
};

// The framing of the model files, over a stream (arrays copied into owned
// memory) or over a mapped image (arrays point into it). Blocks that would
// run past the end of the data fail before anything is allocated.
class RAVIX_API GmmFileReader {
 public:
  GmmFileReader(std::istream& stream, const char* magic);
  GmmFileReader(const char* image, size_t size, const char* magic);
  bool mapped() const { return mapper_ != nullptr; }
  void checkVersion(int expected);
  int32_t readInt32();
  float readFloat();
  void readFloats(FlatArray<float>& out);
  void readInt32s(FlatArray<int32_t>& out);
  void readMatrix(TwoDimArray<float>& out);

 private:
  // Reads or maps `bytes` bytes, after the alignment padding when asked.
  const void* block(size_t bytes, bool aligned, void* destination);
  void require(uint64_t bytes) const;
  template <typename T>
  void readArray(FlatArray<T>& out);
  uint64_t position() const;

  std::unique_ptr<BinaryReader> reader_;
  std::unique_ptr<MemoryMapper> mapper_;
  std::istream* stream_ = nullptr;
  uint64_t size_ = 0;
};

// A block of diagonal Gaussians: the log-likelihood of Gaussian g for x is
// gconsts[g] + sum_d meansInvVars[g][d] x[d] - 0.5 sum_d invVars[g][d] x[d]^2.
class RAVIX_API FlatGaussianModelBase {
 public:
  virtual ~FlatGaussianModelBase();
};

class RAVIX_API FlatDiagGaussianModel : public FlatGaussianModelBase {
 public:
  void read(GmmFileReader& reader);
  int32_t numGaussians() const { return gconsts_.size(); }
  int32_t dim() const { return meansInvVars_.numCols(); }
  const FlatArray<float>& gconsts() const { return gconsts_; }
  const TwoDimArray<float>& meansInvVars() const { return meansInvVars_; }
  const TwoDimArray<float>& invVars() const { return invVars_; }
  // W (n rows x count, row stride `ldw`) = log-likelihoods of Gaussians
  // [first, first + count) for the n frames of X (features) and X2
  // (squared features): two single-precision matrix products.
  void batchLogLikelihoods(int32_t first, int32_t count, const MatrixRows& x, const MatrixRows& x2, float* w,
                           int32_t ldw) const;

 private:
  FlatArray<float> gconsts_;
  TwoDimArray<float> meansInvVars_;
  TwoDimArray<float> invVars_;
};

class RAVIX_API FlatDiagGmmModel : public FlatDiagGaussianModel {
 public:
  void read(GmmFileReader& reader);
  int32_t numPdfs() const { return pdfOffsets_.size() - 1; }
  int32_t numComponents(int32_t pdf) const { return pdfOffsets_[pdf + 1] - pdfOffsets_[pdf]; }
  int32_t firstGaussian(int32_t pdf) const { return pdfOffsets_[pdf]; }
  int32_t maxComponents() const;
  const FlatArray<int32_t>& pdfOffsets() const { return pdfOffsets_; }
  const FlatArray<float>& gaussianValues() const { return gaussianValues_; }
  // n = x.rows values into out: the pdf's log-sum over its Gaussians (its
  // best Gaussian with `maxApprox`) per frame. W holds at least n rows of
  // the pdf's Gaussian count.
  void computeBatchLogLikelihoods(int32_t pdf, const MatrixRows& x, const MatrixRows& x2, TwoDimArray<float>& w,
                                  float* out, bool maxApprox) const;

 private:
  FlatArray<int32_t> pdfOffsets_;
  FlatArray<float> gaussianValues_;
};

class RAVIX_API RavixFlatAcousticModel : public FlatDiagGmmModel, public AdaptationAcousticModelsInterface {
 public:
  void componentPosteriors(const kaldi::Vector<float>& x, kaldi::Vector<float>& out, int pdf) const override;
  kaldi::Matrix<float> getMeansInvVars(int pdf) const override;
  kaldi::Matrix<float> getInvVars(int pdf) const override;
  int numComponents(int pdf) const override { return FlatDiagGmmModel::numComponents(pdf); }
};

// A model used in place from its mapped file, which it keeps alive.
template <typename Model>
class MemoryMappedT : public Model {
 public:
  explicit MemoryMappedT(boost::shared_ptr<MemoryMap> map) : map_(std::move(map)) {}
  const boost::shared_ptr<MemoryMap>& mapping() const { return map_; }

 private:
  boost::shared_ptr<MemoryMap> map_;
};

class RAVIX_API QuantizedFlatGaussianModelBase {
 public:
  virtual ~QuantizedFlatGaussianModelBase();
};

class RAVIX_API QuantizedFlatDiagGaussianModel : public QuantizedFlatGaussianModelBase {
 public:
  const std::vector<int16_t>& gconsts() const { return gconsts_; }
  const TwoDimArray<int8_t>& meansInvVars() const { return meansInvVars_; }
  const TwoDimArray<int8_t>& invVars() const { return invVars_; }
  int32_t dim() const { return dim_; }
  int32_t numGaussians() const { return numGaussians_; }

 protected:
  void quantizeFrom(const FlatDiagGaussianModel& block, const FixedPointQuantizer& quantizer);

 private:
  std::vector<int16_t> gconsts_;
  TwoDimArray<int8_t> meansInvVars_;
  TwoDimArray<int8_t> invVars_;
  int32_t dim_ = 0;
  int32_t numGaussians_ = 0;
};

class RAVIX_API QuantizedFlatDiagGmmModel : public QuantizedFlatDiagGaussianModel {
 public:
  int32_t numPdfs() const { return static_cast<int32_t>(pdfOffsets_.size()) - 1; }
  int32_t numComponents(int32_t pdf) const {
    return pdfOffsets_[static_cast<size_t>(pdf) + 1] - pdfOffsets_[static_cast<size_t>(pdf)];
  }
  int32_t firstGaussian(int32_t pdf) const { return pdfOffsets_[static_cast<size_t>(pdf)]; }
  int32_t maxComponents() const { return maxComponents_; }
  const std::vector<float>& gaussianValues() const { return gaussianValues_; }

 protected:
  void quantizeFrom(const FlatDiagGmmModel& model, const FixedPointQuantizer& quantizer);

 private:
  std::vector<int32_t> pdfOffsets_;
  std::vector<float> gaussianValues_;
  int32_t maxComponents_ = 0;
};

// Quantised at load time from a flat model file; the fixed-point path
// serves 40-dimensional features only.
class RAVIX_API RavixQuantizedAcousticModel : public QuantizedFlatDiagGmmModel,
                                              public AdaptationAcousticModelsInterface {
 public:
  RavixQuantizedAcousticModel(const FlatDiagGmmModel& model, boost::shared_ptr<const FixedPointQuantizer> quantizer);

  const boost::shared_ptr<const FixedPointQuantizer>& quantizer() const { return quantizer_; }
  // Fixed-point log-likelihoods of Gaussians [first, first + count) for one
  // frame's quantised features and squared features, as int16.
  void fixedPointLogLikelihoods(const int8_t* features, const int8_t* squared, int32_t first, int32_t count,
                                int16_t* out) const;

  void componentPosteriors(const kaldi::Vector<float>& x, kaldi::Vector<float>& out, int pdf) const override;
  kaldi::Matrix<float> getMeansInvVars(int pdf) const override;
  kaldi::Matrix<float> getInvVars(int pdf) const override;
  int numComponents(int pdf) const override { return QuantizedFlatDiagGmmModel::numComponents(pdf); }

 private:
  boost::shared_ptr<const FixedPointQuantizer> quantizer_;
};

// The quantised model keeps no mapping: its arrays are quantised copies.
template <typename Model>
class QuantizedMemoryMappedT : public Model {
 public:
  using Model::Model;
};

// The member Gaussians of a hierarchical model, grouped by cluster, and
// the tables that tie clusters, pdfs and Gaussians together.
class RAVIX_API FlatClusteredDiagGmmModel : public FlatDiagGaussianModel {
 public:
  float logFloor() const { return logFloor_; }
  int32_t numClusters() const { return clusterEntryOffsets_.size() - 1; }
  int32_t numPdfs() const { return pdfClusterOffsets_.size() - 1; }
  const FlatArray<int32_t>& clusterEntryOffsets() const { return clusterEntryOffsets_; }
  const FlatArray<int32_t>& entryPdf() const { return entryPdf_; }
  const FlatArray<int32_t>& pdfClusterOffsets() const { return pdfClusterOffsets_; }
  const FlatArray<int32_t>& pdfClusters() const { return pdfClusters_; }
  const FlatArray<int32_t>& clusterGaussianOffsets() const { return clusterGaussianOffsets_; }
  const FlatArray<int32_t>& entryGaussianOffsets() const { return entryGaussianOffsets_; }
  int32_t maxClusterGaussians() const;
  // Reads the tables that follow the second version mark and checks that
  // they index within the model.
  void readTables(GmmFileReader& reader, int32_t numClusters);

 private:
  float logFloor_ = 0.0f;
  int32_t counts_[2] = {0, 0};
  FlatArray<int32_t> clusterEntryOffsets_;
  FlatArray<int32_t> entryPdf_;
  FlatArray<int32_t> pdfClusterOffsets_;
  FlatArray<int32_t> pdfClusters_;
  FlatArray<int32_t> clusterGaussianOffsets_;
  FlatArray<int32_t> entryGaussianOffsets_;
};

class RAVIX_API HierarchicalDiagGmmModel {
 public:
  virtual ~HierarchicalDiagGmmModel();
  void read(GmmFileReader& reader);
  const FlatDiagGaussianModel& clusters() const { return *clusters_; }
  const FlatClusteredDiagGmmModel& members() const { return *members_; }
  const FlatDiagGaussianModel& backoff() const { return *backoff_; }

 private:
  boost::shared_ptr<FlatDiagGaussianModel> clusters_;
  boost::shared_ptr<FlatClusteredDiagGmmModel> members_;
  boost::shared_ptr<FlatDiagGaussianModel> backoff_;
};

// Loading from files: read into owned memory, or mapped.
RAVIX_API boost::shared_ptr<RavixFlatAcousticModel> readFlatAcousticModel(const boost::filesystem::path& path);
RAVIX_API boost::shared_ptr<MemoryMappedT<RavixFlatAcousticModel>> mapFlatAcousticModel(
    const boost::filesystem::path& path);
RAVIX_API boost::shared_ptr<RavixQuantizedAcousticModel> loadQuantizedAcousticModel(
    const boost::filesystem::path& path, boost::shared_ptr<const FixedPointQuantizer> quantizer, bool mapped);
RAVIX_API boost::shared_ptr<HierarchicalDiagGmmModel> readHierarchicalModel(const boost::filesystem::path& path);
RAVIX_API boost::shared_ptr<MemoryMappedT<HierarchicalDiagGmmModel>> mapHierarchicalModel(
    const boost::filesystem::path& path);

// log(sum exp) of a row = m + log1p(sum over the others of exp(l - m)).
RAVIX_API float rowLogSumExp(const float* row, int32_t count);

}  // namespace ravix
