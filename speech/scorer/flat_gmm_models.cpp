/*
 * Loads diagonal-covariance Gaussian-mixture models from binary files, checks their tables and
 * scores feature frames against them in float or fixed point. GmmFileReader hands out fields in
 * file order, either copied from a stream or as views into a memory image, in which case the image
 * must outlive the model. A pdf is a contiguous range of Gaussians, and its score combines the
 * per-Gaussian log-likelihoods of that range. Quantised models are built from a loaded float
 * model, while the hierarchical model joins three Gaussian blocks and validated cluster tables.
 */
#include "ravix/scorer/flat_gmm_models.h"

#include <cblas.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "ravix/util/located_error.h"

namespace ravix {

const char* const kFlatDiagGmmMagic = "flat-diag-gmm-model";
const char* const kHierarchicalDiagGmmMagic = "hierarchical-diag-gmm-scoring-model";

namespace {

// Bit in an array or matrix header saying that padding up to a multiple of kBlockAlignment
// precedes the data.
constexpr uint32_t kAlignedFlag = 0x10;
constexpr int kFlatVersion = 1;
constexpr int kHierarchicalVersion = 2;

[[noreturn]] void corrupt(const std::string& what) { throw std::runtime_error("Gaussian-mixture model file: " + what); }

// Bytes to skip to the next aligned offset. If the alignment were 16, position 20 would need 12
// and position 32 none.
uint64_t paddingAt(uint64_t position) {
  const uint64_t rest = position % kBlockAlignment;
  return rest == 0 ? 0 : kBlockAlignment - rest;
}

// Offsets must start at `first`, never decrease and end at `last`.
void checkOffsets(const FlatArray<int32_t>& offsets, int32_t first, int32_t last, const char* name) {
  // Has to come first, because the checks below read the first and last entries. Together they
  // keep each neighbouring pair a valid range within first to last; equal neighbours are allowed
  // and mean an empty range.
  if (offsets.size() < 1) corrupt(std::string(name) + " is empty");
  if (offsets[0] != first) corrupt(std::string(name) + " does not start at " + std::to_string(first));
  for (int32_t i = 1; i < offsets.size(); ++i) {
    if (offsets[i] < offsets[i - 1]) corrupt(std::string(name) + " decreases at " + std::to_string(i));
  }
  if (offsets[offsets.size() - 1] != last) corrupt(std::string(name) + " does not end at " + std::to_string(last));
}

// Accepts values from 0 to limit - 1, so they can later index a table of limit entries without a
// further check.
void checkIndexes(const FlatArray<int32_t>& values, int32_t limit, const char* name) {
  for (int32_t i = 0; i < values.size(); ++i) {
    if (values[i] < 0 || values[i] >= limit) corrupt(std::string(name) + " holds " + std::to_string(values[i]));
  }
}

void checkSize(const FlatArray<int32_t>& values, int32_t expected, const char* name) {
  if (values.size() != expected) {
    corrupt(std::string(name) + " has " + std::to_string(values.size()) + " entries, expected " +
            std::to_string(expected));
  }
}

// The returned stream must outlive the GmmFileReader made from it, which keeps only a pointer.
std::ifstream openModel(const boost::filesystem::path& path) {
  std::ifstream in(path.string(), std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open Gaussian-mixture model file " + path.string());
  return in;
}

}  // namespace

// Computes log(sum(exp(row))) by factoring out the maximum m. The remaining exponents are at most
// zero, so exp cannot overflow however large the scores are. An empty row gives minus infinity,
// the log of zero.
float rowLogSumExp(const float* row, int32_t count) {
  if (count <= 0) return -std::numeric_limits<float>::infinity();
  const float* best = std::max_element(row, row + count);
  const float m = *best;
  float sum = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    // Skips the maximum by address, not by value, so that ties still count: for {0, 0} the sum is
    // 1 and the result log 2, about 0.693. The skipped term is the 1 that log1p adds.
    if (row + i != best) sum += std::exp(row[i] - m);
  }
  return m + std::log1p(sum);
}

// ---- file framing

GmmFileReader::GmmFileReader(std::istream& stream, const char* magic) : stream_(&stream) {
  const std::streampos start = stream.tellg();
  // The maximum stands for an unknown length. require() then cannot detect a short file, and
  // block() depends on the stream state instead.
  size_ = std::numeric_limits<uint64_t>::max();
  if (start != std::streampos(-1) && stream.seekg(0, std::ios::end)) {
    const std::streampos end = stream.tellg();
    stream.seekg(start);
    if (end != std::streampos(-1)) size_ = static_cast<uint64_t>(end - start);
  }
  // Failure bits left by measuring the length would make the following seek do nothing, so they
  // are cleared first.
  stream.clear();
  stream.seekg(start);
  reader_.reset(new BinaryReader(&stream, magic));
}

GmmFileReader::GmmFileReader(const char* image, size_t size, const char* magic)
    : mapper_(new MemoryMapper(image, size, magic)), size_(size) {}

uint64_t GmmFileReader::position() const {
  // Going through uint32_t prevents sign extension of a 32-bit position with its top bit set:
  // -2147483648 becomes 2147483648 and not a number near 2^64.
  return static_cast<uint64_t>(static_cast<uint32_t>(mapped() ? mapper_->position() : reader_->position()));
}

void GmmFileReader::require(uint64_t bytes) const {
  const uint64_t at = position();
  // Testing the position first keeps size_ - at from wrapping, and no sum is formed that could
  // overflow. With size 100 at offset 90, a request for 20 bytes exceeds the 10 left and throws.
  if (at > size_ || bytes > size_ - at) {
    throw std::runtime_error("Gaussian-mixture model file is truncated: " + std::to_string(bytes) +
                             " bytes needed at offset " + std::to_string(at) + " of " + std::to_string(size_));
  }
}

// Returns where the bytes are: inside the image when mapped, where destination is ignored,
// otherwise destination after filling it. Callers must therefore use the returned pointer when
// mapped. Padding counts towards the bytes required.
const void* GmmFileReader::block(size_t bytes, bool aligned, void* destination) {
  require((aligned ? paddingAt(position()) : 0) + bytes);
  if (mapped()) return mapper_->takeBlock(bytes, aligned);
  reader_->readBytes(destination, static_cast<uint32_t>(bytes), aligned);
  if (!*stream_) throw std::runtime_error("Gaussian-mixture model file is truncated");
  return destination;
}

void GmmFileReader::checkVersion(int expected) {
  // The four bytes are checked for first, so a file that ends here is reported as truncated and
  // not as a wrong version.
  require(sizeof(int32_t));
  if (mapped()) {
    mapper_->checkVersion(expected);
  } else {
    reader_->checkVersion(expected);
  }
}

int32_t GmmFileReader::readInt32() {
  int32_t value = 0;
  std::memcpy(&value, block(sizeof value, false, &value), sizeof value);
  return value;
}

float GmmFileReader::readFloat() {
  float value = 0;
  std::memcpy(&value, block(sizeof value, false, &value), sizeof value);
  return value;
}

// An array is stored as three int32 values (flags, count, reserved), optional padding, then the
// elements. The reserved value must still be read to keep the position right.
template <typename T>
void GmmFileReader::readArray(FlatArray<T>& out) {
  const auto flags = static_cast<uint32_t>(readInt32());
  const int32_t count = readInt32();
  readInt32();  // reserved
  if (count < 0) corrupt("negative array size " + std::to_string(count));
  const size_t bytes = static_cast<size_t>(count) * sizeof(T);
  const bool aligned = (flags & kAlignedFlag) != 0;
  // Sized only once the data is known to be there.
  require((aligned ? paddingAt(position()) : 0) + bytes);
  if (mapped()) {
    // No copy is made, so out is valid only as long as the mapped image.
    out.view(static_cast<const T*>(block(bytes, aligned, nullptr)), count);
    return;
  }
  std::vector<T> values(static_cast<size_t>(count));
  block(bytes, aligned, values.data());
  out.own(std::move(values));
}

void GmmFileReader::readFloats(FlatArray<float>& out) { readArray(out); }

void GmmFileReader::readInt32s(FlatArray<int32_t>& out) { readArray(out); }

// The header is seven int32 values, of which the two offsets and the reserved one are read only to
// move past them. Rows are stored with their stride, so the data holds rows times stride elements,
// including any padding after the columns.
void GmmFileReader::readMatrix(TwoDimArray<float>& out) {
  const auto flags = static_cast<uint32_t>(readInt32());
  const int32_t rows = readInt32();
  readInt32();  // row offset
  const int32_t cols = readInt32();
  readInt32();  // column offset
  const int32_t stride = readInt32();
  readInt32();  // reserved
  if (rows < 0 || cols < 0 || stride < cols) {
    corrupt("bad matrix shape " + std::to_string(rows) + " x " + std::to_string(cols) + ", stride " +
            std::to_string(stride));
  }
  // The product is taken in 64 bits because two int32 factors can exceed 32 bits. The limit of
  // 1073741823 floats keeps the byte count within the uint32_t that block() passes to readBytes.
  const uint64_t elements = static_cast<uint64_t>(rows) * static_cast<uint64_t>(stride);
  if (elements > std::numeric_limits<uint32_t>::max() / sizeof(float)) corrupt("matrix too large");
  const size_t bytes = static_cast<size_t>(elements) * sizeof(float);
  const bool aligned = (flags & kAlignedFlag) != 0;
  require((aligned ? paddingAt(position()) : 0) + bytes);
  if (mapped()) {
    const auto* data = static_cast<const float*>(block(bytes, aligned, nullptr));
    // The cast is there only for the signature of view(); the model methods here only read the
    // matrix.
    out.view(const_cast<float*>(data), rows, cols, stride, flags);
    return;
  }
  // Keeps the stride of the file so that one read fills all rows, padding included. The copy
  // requests aligned storage even when the data in the file was not aligned.
  out.allocate(rows, cols, stride, flags | TwoDimArray<float>::kAligned);
  block(bytes, aligned, out.data());
}

// ---- float blocks and models

FlatGaussianModelBase::~FlatGaussianModelBase() = default;

// The version number appears twice, before the constants and again before the inverse variances,
// and both must be consumed in place.
void FlatDiagGaussianModel::read(GmmFileReader& reader) {
  reader.checkVersion(kFlatVersion);
  reader.readFloats(gconsts_);
  reader.readMatrix(meansInvVars_);
  reader.checkVersion(kFlatVersion);
  reader.readMatrix(invVars_);
  // Row g of both matrices and constant g describe the same Gaussian, so the three counts must
  // agree before any scoring indexes them together.
  if (meansInvVars_.numRows() != gconsts_.size() || invVars_.numRows() != gconsts_.size() ||
      invVars_.numCols() != meansInvVars_.numCols()) {
    corrupt("Gaussian block of " + std::to_string(gconsts_.size()) + " constants with matrices of " +
            std::to_string(meansInvVars_.numRows()) + " x " + std::to_string(meansInvVars_.numCols()) + " and " +
            std::to_string(invVars_.numRows()) + " x " + std::to_string(invVars_.numCols()));
  }
}

// Fills w with one row per frame and one column per Gaussian, starting at first. Each value is
// constant + x . (mean / variance) - 0.5 * x2 . (1 / variance), where x2 holds the squared
// features. With one dimension, constant -1, mean / variance 2, inverse variance 1 and x = 3, this
// is -1 + 6 - 4.5 = 0.5. ldw must be at least count.
void FlatDiagGaussianModel::batchLogLikelihoods(int32_t first, int32_t count, const MatrixRows& x,
                                                const MatrixRows& x2, float* w, int32_t ldw) const {
  if (x.rows <= 0 || count <= 0) return;
  for (int32_t i = 0; i < x.rows; ++i) {
    // Both matrix products below run with beta 1 and add to w, so the constants must be in place
    // before them.
    std::copy(gconsts_.data() + first, gconsts_.data() + first + count, w + static_cast<size_t>(i) * ldw);
  }
  const int32_t d = dim();
  // Without dimensions the constants are the whole score, and BLAS would reject leading dimensions
  // of zero.
  if (d == 0) return;
  RAVIX_ASSERT(x.cols == d && x2.cols == d);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, x.rows, count, d, 1.0f, x.data, x.stride,
              meansInvVars_.row(first), meansInvVars_.stride(), 1.0f, w, ldw);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, x2.rows, count, d, -0.5f, x2.data, x2.stride,
              invVars_.row(first), invVars_.stride(), 1.0f, w, ldw);
}

void FlatDiagGmmModel::read(GmmFileReader& reader) {
  FlatDiagGaussianModel::read(reader);
  reader.checkVersion(kFlatVersion);
  reader.readInt32s(pdfOffsets_);
  reader.readFloats(gaussianValues_);
  // Makes each pdf a valid slice of the Gaussians. With offsets 0, 2, 5, pdf 0 owns Gaussians 0
  // and 1, and pdf 1 owns 2 to 4.
  checkOffsets(pdfOffsets_, 0, numGaussians(), "pdfOffsets");
}

// A scratch matrix with this many columns meets the width assertion in computeBatchLogLikelihoods
// for every pdf.
int32_t FlatDiagGmmModel::maxComponents() const {
  int32_t most = 0;
  for (int32_t p = 0; p < numPdfs(); ++p) most = std::max(most, numComponents(p));
  return most;
}

// Writes one score per frame to out. w is scratch space whose first x.rows rows are overwritten
// with component scores.
void FlatDiagGmmModel::computeBatchLogLikelihoods(int32_t pdf, const MatrixRows& x, const MatrixRows& x2,
                                                  TwoDimArray<float>& w, float* out, bool maxApprox) const {
  const int32_t g0 = pdfOffsets_[pdf];
  const int32_t k = numComponents(pdf);
  RAVIX_ASSERT(w.numRows() >= x.rows && w.numCols() >= k);
  batchLogLikelihoods(g0, k, x, x2, w.data(), w.stride());
  for (int32_t i = 0; i < x.rows; ++i) {
    const float* row = w.row(i);
    // The maximum replaces the full sum when maxApprox is set and is never larger than it: two
    // components at 0 give 0 instead of about 0.693. A pdf without components scores minus
    // infinity either way.
    out[i] = maxApprox ? (k > 0 ? *std::max_element(row, row + k) : -std::numeric_limits<float>::infinity())
                       : rowLogSumExp(row, k);
  }
}

namespace {

void onePdfLogLikelihoods(const FlatDiagGaussianModel& model, int32_t first, int32_t count,
                          const kaldi::Vector<float>& x, std::vector<float>& out) {
  if (x.Dim() != model.dim()) {
    throw std::runtime_error("componentPosteriors: feature dimension " + std::to_string(x.Dim()) + " vs. " +
                             std::to_string(model.dim()));
  }
  std::vector<float> squared(static_cast<size_t>(x.Dim()));
  for (int32_t d = 0; d < x.Dim(); ++d) squared[static_cast<size_t>(d)] = x(d) * x(d);
  out.assign(static_cast<size_t>(count), 0.0f);
  // The single frame is passed as a one-row matrix whose stride equals its length.
  const MatrixRows xs{x.Data(), 1, x.Dim(), x.Dim()};
  const MatrixRows x2s{squared.data(), 1, x.Dim(), x.Dim()};
  model.batchLogLikelihoods(first, count, xs, x2s, out.data(), count);
}

// Normalises by subtracting the log of the total before exp, so very negative scores do not all
// underflow to zero first. Scores {0, 0} give 0.5 each.
void softmaxInto(const std::vector<float>& loglikes, kaldi::Vector<float>& out) {
  const auto count = static_cast<int32_t>(loglikes.size());
  const float total = rowLogSumExp(loglikes.data(), count);
  out.Resize(count);
  for (int32_t i = 0; i < count; ++i) out(i) = std::exp(loglikes[static_cast<size_t>(i)] - total);
}

kaldi::Matrix<float> rowsOf(const TwoDimArray<float>& m, int32_t first, int32_t count) {
  kaldi::Matrix<float> out(count, m.numCols());
  for (int32_t r = 0; r < count; ++r) std::copy(m.row(first + r), m.row(first + r) + m.numCols(), out.RowData(r));
  return out;
}

// cols is passed separately because the quantised matrix may be wider than the feature dimension;
// quantizeMatrix pads its columns.
kaldi::Matrix<float> dequantizedRowsOf(const TwoDimArray<int8_t>& m, int32_t first, int32_t count, int32_t cols,
                                       float inverseScale) {
  kaldi::Matrix<float> out(count, cols);
  for (int32_t r = 0; r < count; ++r) {
    for (int32_t c = 0; c < cols; ++c) out(r, c) = inverseScale * static_cast<float>(m(first + r, c));
  }
  return out;
}

}  // namespace

void RavixFlatAcousticModel::componentPosteriors(const kaldi::Vector<float>& x, kaldi::Vector<float>& out,
                                                 int pdf) const {
  std::vector<float> loglikes;
  onePdfLogLikelihoods(*this, firstGaussian(pdf), numComponents(pdf), x, loglikes);
  softmaxInto(loglikes, out);
}

kaldi::Matrix<float> RavixFlatAcousticModel::getMeansInvVars(int pdf) const {
  return rowsOf(meansInvVars(), firstGaussian(pdf), numComponents(pdf));
}

kaldi::Matrix<float> RavixFlatAcousticModel::getInvVars(int pdf) const {
  return rowsOf(invVars(), firstGaussian(pdf), numComponents(pdf));
}

// ---- quantised

QuantizedFlatGaussianModelBase::~QuantizedFlatGaussianModelBase() = default;

void QuantizedFlatDiagGaussianModel::quantizeFrom(const FlatDiagGaussianModel& block,
                                                  const FixedPointQuantizer& quantizer) {
  // The dot kernels work on a fixed length and never look at the dimension, so any other size has
  // to be refused before quantising.
  if (block.dim() != FixedPointQuantizer::kDotLength) {
    throw std::runtime_error("The quantized Gaussian-mixture scorer needs " +
                             std::to_string(FixedPointQuantizer::kDotLength) + "-dimensional features, the model has " +
                             std::to_string(block.dim()));
  }
  // The constants start the accumulators to which int8 products are added, so they need the
  // squared scale. At scale 10 a constant of 1.5 becomes 150, and a product 0.5 * 2.0 becomes 5 *
  // 20 = 100, which stands for 1.0.
  gconsts_ = quantizer.quantizeSquared(block.gconsts().data(), static_cast<size_t>(block.numGaussians()));
  meansInvVars_ = quantizer.quantizeMatrix(block.meansInvVars());
  invVars_ = quantizer.quantizeMatrix(block.invVars());
  dim_ = block.dim();
  numGaussians_ = block.numGaussians();
}

void QuantizedFlatDiagGmmModel::quantizeFrom(const FlatDiagGmmModel& model, const FixedPointQuantizer& quantizer) {
  QuantizedFlatDiagGaussianModel::quantizeFrom(model, quantizer);
  // The tables are copied, so the quantised model does not depend on the float model or its
  // mapping afterwards.
  pdfOffsets_.assign(model.pdfOffsets().data(), model.pdfOffsets().data() + model.pdfOffsets().size());
  gaussianValues_.assign(model.gaussianValues().data(),
                         model.gaussianValues().data() + model.gaussianValues().size());
  maxComponents_ = model.maxComponents();
}

RavixQuantizedAcousticModel::RavixQuantizedAcousticModel(const FlatDiagGmmModel& model,
                                                         boost::shared_ptr<const FixedPointQuantizer> quantizer)
    : quantizer_(std::move(quantizer)) {
  // Uses the member because the parameter has been moved from. quantizer must not be null.
  quantizeFrom(model, *quantizer_);
}

// Scores Gaussians first to first + count - 1 for one frame. squared must already contain the
// factor -0.5, as quantizeHalfNegated applies it, since none is added here. Results saturate to
// int16 and are at the squared scale.
void RavixQuantizedAcousticModel::fixedPointLogLikelihoods(const int8_t* features, const int8_t* squared,
                                                           int32_t first, int32_t count, int16_t* out) const {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t g = first + i;
    int16_t acc = gconsts()[static_cast<size_t>(g)];
    acc = dot40Saturating(features, meansInvVars().row(g), acc);
    out[i] = dot40Saturating(squared, invVars().row(g), acc);
  }
}

void RavixQuantizedAcousticModel::componentPosteriors(const kaldi::Vector<float>& x, kaldi::Vector<float>& out,
                                                      int pdf) const {
  if (x.Dim() != dim()) {
    throw std::runtime_error("componentPosteriors: feature dimension " + std::to_string(x.Dim()) + " vs. " +
                             std::to_string(dim()));
  }
  // Both feature buffers are widened to the aligned length with zeros, which contribute nothing to
  // a dot product.
  const auto width = static_cast<size_t>(quantizer_->aligned(dim()));
  std::vector<float> squared(static_cast<size_t>(dim()));
  for (int32_t d = 0; d < dim(); ++d) squared[static_cast<size_t>(d)] = x(d) * x(d);
  std::vector<int8_t> qx(width, 0);
  std::vector<int8_t> qx2(width, 0);
  quantizer_->quantize(x.Data(), static_cast<size_t>(dim()), qx.data());
  quantizer_->quantizeHalfNegated(squared.data(), squared.size(), qx2.data());
  const int32_t count = numComponents(pdf);
  std::vector<int16_t> fixed(static_cast<size_t>(count));
  fixedPointLogLikelihoods(qx.data(), qx2.data(), firstGaussian(pdf), count, fixed.data());
  std::vector<float> loglikes(static_cast<size_t>(count));
  // Softmax needs true log units, so the squared scale is removed first: at scale 10 a fixed-point
  // difference of 100 is a log difference of 1.0.
  quantizer_->dequantizeSquared(fixed.data(), fixed.size(), loglikes.data());
  softmaxInto(loglikes, out);
}

// Returns what the int8 values represent, not the original floats. At scale 10, 1.27 comes back as
// about 1.2 and 20.0 as about 12.7, because of truncation and clamping.
kaldi::Matrix<float> RavixQuantizedAcousticModel::getMeansInvVars(int pdf) const {
  return dequantizedRowsOf(meansInvVars(), firstGaussian(pdf), numComponents(pdf), dim(),
                           1.0f / quantizer_->scale());
}

kaldi::Matrix<float> RavixQuantizedAcousticModel::getInvVars(int pdf) const {
  return dequantizedRowsOf(invVars(), firstGaussian(pdf), numComponents(pdf), dim(), 1.0f / quantizer_->scale());
}

// ---- hierarchical

int32_t FlatClusteredDiagGmmModel::maxClusterGaussians() const {
  int32_t most = 0;
  for (int32_t c = 0; c < numClusters(); ++c) {
    most = std::max(most, clusterGaussianOffsets_[c + 1] - clusterGaussianOffsets_[c]);
  }
  return most;
}

// Must run after read(), since the checks use the pdf and Gaussian counts. An entry ties one pdf
// to one cluster: cluster c owns entries clusterEntryOffsets_[c] up to clusterEntryOffsets_[c +
// 1], entryPdf_ names the pdf of each, and entryGaussianOffsets_ gives its Gaussians.
void FlatClusteredDiagGmmModel::readTables(GmmFileReader& reader, int32_t numClusters) {
  logFloor_ = reader.readFloat();
  counts_[0] = reader.readInt32();
  counts_[1] = reader.readInt32();
  reader.readInt32s(clusterEntryOffsets_);
  reader.readInt32s(entryPdf_);
  reader.readInt32s(pdfClusterOffsets_);
  reader.readInt32s(pdfClusters_);
  reader.readInt32s(clusterGaussianOffsets_);
  reader.readInt32s(entryGaussianOffsets_);
  // The size is checked before the loop at the end, which reads element c + 1 for each cluster.
  checkSize(clusterEntryOffsets_, numClusters + 1, "clusterEntryOffsets");
  const int32_t entries = entryPdf_.size();
  checkOffsets(clusterEntryOffsets_, 0, entries, "clusterEntryOffsets");
  if (pdfClusterOffsets_.size() < 1) corrupt("pdfClusterOffsets is empty");
  checkOffsets(pdfClusterOffsets_, 0, pdfClusters_.size(), "pdfClusterOffsets");
  checkIndexes(entryPdf_, numPdfs(), "entryPdf");
  checkIndexes(pdfClusters_, numClusters, "pdfClusters");
  checkSize(clusterGaussianOffsets_, numClusters + 1, "clusterGaussianOffsets");
  checkOffsets(clusterGaussianOffsets_, 0, numGaussians(), "clusterGaussianOffsets");
  checkSize(entryGaussianOffsets_, entries + 1, "entryGaussianOffsets");
  checkOffsets(entryGaussianOffsets_, 0, numGaussians(), "entryGaussianOffsets");
  // An entry's Gaussians lie inside its cluster's.
  for (int32_t c = 0; c < numClusters; ++c) {
    for (int32_t e = clusterEntryOffsets_[c]; e < clusterEntryOffsets_[c + 1]; ++e) {
      // With cluster offsets 0, 4, 9, an entry of cluster 1 whose Gaussians start at 3 is
      // rejected, because 3 lies before 4.
      if (entryGaussianOffsets_[e] < clusterGaussianOffsets_[c] ||
          entryGaussianOffsets_[e + 1] > clusterGaussianOffsets_[c + 1]) {
        corrupt("entry " + std::to_string(e) + " has Gaussians outside cluster " + std::to_string(c));
      }
    }
  }
}

HierarchicalDiagGmmModel::~HierarchicalDiagGmmModel() = default;

// Reads the three blocks into locals and stores them only after all checks pass, so an exception
// leaves the model as it was.
void HierarchicalDiagGmmModel::read(GmmFileReader& reader) {
  auto clusters = boost::make_shared<FlatDiagGaussianModel>();
  auto members = boost::make_shared<FlatClusteredDiagGmmModel>();
  auto backoff = boost::make_shared<FlatDiagGaussianModel>();
  reader.checkVersion(kHierarchicalVersion);
  clusters->read(reader);
  members->read(reader);
  reader.checkVersion(kHierarchicalVersion);
  // Needs both earlier blocks: the cluster block gives the number of clusters, and the member
  // block the limits for pdfs and Gaussians.
  members->readTables(reader, clusters->numGaussians());
  backoff->read(reader);
  if (members->dim() != clusters->dim() || backoff->dim() != clusters->dim()) {
    corrupt("blocks of different dimensions");
  }
  // The backoff block has exactly one Gaussian per pdf, so a pdf number indexes it directly.
  if (backoff->numGaussians() != members->numPdfs()) {
    corrupt("backoff block of " + std::to_string(backoff->numGaussians()) + " Gaussians for " +
            std::to_string(members->numPdfs()) + " pdfs");
  }
  clusters_ = clusters;
  members_ = members;
  backoff_ = backoff;
}

// ---- loading

boost::shared_ptr<RavixFlatAcousticModel> readFlatAcousticModel(const boost::filesystem::path& path) {
  std::ifstream in = openModel(path);
  GmmFileReader reader(in, kFlatDiagGmmMagic);
  auto model = boost::make_shared<RavixFlatAcousticModel>();
  model->read(reader);
  return model;
}

boost::shared_ptr<MemoryMappedT<RavixFlatAcousticModel>> mapFlatAcousticModel(const boost::filesystem::path& path) {
  auto map = mapFile(path);
  GmmFileReader reader(map->begin(), map->size(), kFlatDiagGmmMagic);
  // The arrays read below are views into this map, so it goes to the model object, which has to
  // hold it for as long as it lives.
  auto model = boost::make_shared<MemoryMappedT<RavixFlatAcousticModel>>(map);
  model->read(reader);
  return model;
}

boost::shared_ptr<RavixQuantizedAcousticModel> loadQuantizedAcousticModel(
    const boost::filesystem::path& path, boost::shared_ptr<const FixedPointQuantizer> quantizer, bool mapped) {
  if (mapped) {
    const auto flat = mapFlatAcousticModel(path);
    return boost::make_shared<QuantizedMemoryMappedT<RavixQuantizedAcousticModel>>(*flat, std::move(quantizer));
  }
  // The float model is needed only while quantising and is released when the function returns.
  const auto flat = readFlatAcousticModel(path);
  return boost::make_shared<RavixQuantizedAcousticModel>(*flat, std::move(quantizer));
}

boost::shared_ptr<HierarchicalDiagGmmModel> readHierarchicalModel(const boost::filesystem::path& path) {
  std::ifstream in = openModel(path);
  GmmFileReader reader(in, kHierarchicalDiagGmmMagic);
  auto model = boost::make_shared<HierarchicalDiagGmmModel>();
  model->read(reader);
  return model;
}

boost::shared_ptr<MemoryMappedT<HierarchicalDiagGmmModel>> mapHierarchicalModel(
    const boost::filesystem::path& path) {
  auto map = mapFile(path);
  GmmFileReader reader(map->begin(), map->size(), kHierarchicalDiagGmmMagic);
  auto model = boost::make_shared<MemoryMappedT<HierarchicalDiagGmmModel>>(map);
  model->read(reader);
  return model;
}

}  // namespace ravix
