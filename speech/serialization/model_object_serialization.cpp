/*
 * Writes adaptation records, Kaldi matrices and Kaldi vectors to Boost binary archives and reads
 * them back. Adaptation statistics travel as a length-prefixed blob of their own: the writer
 * reduces G_i to a scale and a Cholesky factor, passes these rows through OurCompressedMatrix, and
 * the reader multiplies the factors out again. The matrix, vector, text and statistics loaders
 * check a declared size first, then fill a local object and hand it over last, so a load that
 * throws leaves the target as it was. A save function and its load function must keep the same
 * field order.
 */
#include "ravix/serialization/model_object_serialization.h"

#include <boost/serialization/string.hpp>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "kaldi/base/io-funcs.h"
#include "kaldi/matrix/packed-matrix.h"
#include "ravix/serialization/compressed_matrix.h"
#include "ravix/system/blob_streams.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

const char* const kOpenToken = "<CompressedAffineXformStats>";
const char* const kCloseToken = "</CompressedAffineXformStats>";

// Number of elements in the lower triangle of an n x n matrix, 15 for n = 5. The cast comes first
// so that the product is not formed in int.
size_t packedSize(int n) { return static_cast<size_t>(n) * (n + 1) / 2; }

// G = s T T^T with s = r[0] beta (N-1)/(N-1) and T packed in r[1..].
void rebuildG(const double* row, double beta, int n, kaldi::SpMatrix<double>* g) {
  // The row holds the scale per unit of beta, so multiplying by beta gives back trace / dim. Both
  // callers pass n = dim + 1 with dim at least 1, so the divisor is not zero.
  const double s = row[0] * beta * (n - 1) / (n - 1);
  g->Resize(n);
  // With a zero scale g stays the zero matrix that Resize made.
  if (s == 0) return;
  kaldi::TpMatrix<double> t(n);
  // Kaldi packs a triangle row by row, (0,0), (1,0), (1,1) and so on; the writer copied
  // factor.Data() in the same order.
  for (size_t k = 0; k < packedSize(n); ++k) t.Data()[k] = row[1 + k];
  for (int r = 0; r < n; ++r)
    for (int c = 0; c <= r; ++c) {
      double sum = 0;
      // The sum can stop at c because t is lower triangular: t(c, k) is zero for k > c.
      for (int k = 0; k <= c; ++k) sum += t(r, k) * t(c, k);
      (*g)(r, c) = s * sum;
    }
}

constexpr uint64_t kMaxFloats = ONE_HUNDRED_MB / sizeof(float);
// Values are read in pieces so that a short blob that declares a large
// array fails at its end instead of allocating the whole array first.
constexpr uint64_t kReadChunk = 1 << 16;

// Grows the vector one piece at a time, and only after the previous piece has been read. A count
// of 100000 is read as 65536 and then 34464 floats. Callers check the count against the limit
// first.
std::vector<float> readFloats(boost::archive::binary_iarchive& ar, uint64_t count) {
  std::vector<float> values;
  while (values.size() < count) {
    const size_t start = values.size();
    values.resize(start + static_cast<size_t>(std::min(kReadChunk, count - start)));
    ar.load_binary(values.data() + start, (values.size() - start) * sizeof(float));
  }
  return values;
}

// A text as the archive writes a std::string (its length, then its bytes),
// read without trusting the length beyond the blob's limit.
void loadText(boost::archive::binary_iarchive& ar, std::string& text) {
  std::size_t length = 0;
  ar >> length;
  // Checked before anything is allocated, so a length such as 2^61 is refused at once.
  if (length >= ONE_HUNDRED_MB) RAVIX_THROW_AT("Text larger than a blob");
  std::string loaded;
  while (loaded.size() < length) {
    const size_t start = loaded.size();
    loaded.resize(start + static_cast<size_t>(std::min<uint64_t>(kReadChunk, length - start)));
    ar.load_binary(&loaded[start], loaded.size() - start);
  }
  // Swapped in last, so text keeps its old value if a read throws.
  text.swap(loaded);
}

// The form for statistics without usable counts: beta 0, a zero K and a compressed matrix of no
// elements. K still has dim rows, and that is where the reader gets the dimension from.
void writeEmptyBlob(std::ostream& os, int dim) {
  kaldi::WriteBasicType<float>(os, true, 0.0f);
  kaldi::Matrix<float>(dim, dim + 1).Write(os, true);
  OurCompressedMatrix::WriteEmpty(os);
}

void writeStatsBody(std::ostream& os, const kaldi::AffineXformStats& stats) {
  const int dim = stats.Dim();
  const float beta = static_cast<float>(stats.beta_);
  // Counts up to about the dimension are dropped and saved as empty. For dim 4 the bound is 4.01,
  // so a beta of 4.005 is not kept.
  if (beta == 0 || beta <= dim + 0.01) {
    writeEmptyBlob(os, dim);
    return;
  }
  const int n = dim + 1;
  // One row per G_i: the scale, then the packed factor. For dim 4 that is 4 rows of 1 + 15
  // columns.
  kaldi::Matrix<double> rows(dim, 1 + static_cast<int>(packedSize(n)));
  kaldi::Matrix<double> k(stats.K_);
  for (int i = 0; i < dim; ++i) {
    const kaldi::SpMatrix<double>& g = stats.G_[i];
    double trace = 0;
    for (int d = 0; d < n; ++d) trace += g(d, d);
    rows(i, 0) = trace / (beta * dim);
    kaldi::TpMatrix<double> factor(n);
    // Throws if g is not positive definite, which makes the whole save fail.
    factor.Cholesky(g);
    // With this scale the trace of T T^T is dim whatever the size of g, so the factors of
    // different rows have like magnitudes before they share one compressed matrix.
    factor.Scale(std::sqrt(dim / trace));
    for (size_t p = 0; p < packedSize(n); ++p) rows(i, 1 + static_cast<int>(p)) = factor.Data()[p];
    kaldi::SpMatrix<double> rebuilt;
    rebuildG(&rows(i, 0), beta, n, &rebuilt);
    // Moves K by the difference between the rebuilt and the given G_i, taken before compression,
    // so that K(i, c) - G_i(i, c) stays the same for the rebuilt matrix.
    for (int c = 0; c < n; ++c) k(i, c) += rebuilt(i, c) - g(i, c);
  }
  kaldi::WriteBasicType<float>(os, true, beta);
  kaldi::Matrix<float>(k).Write(os, true);
  OurCompressedMatrix(rows).Write(os);
}

}  // namespace

std::vector<unsigned char> writeAffineXformStatsBlob(const kaldi::AffineXformStats& stats) {
  std::vector<unsigned char> blob;
  {
    // The stream writes into blob, so it is flushed and destroyed before the vector is returned.
    BlobOStream os(blob);
    kaldi::WriteToken(os, true, kOpenToken);
    writeStatsBody(os, stats);
    kaldi::WriteToken(os, true, kCloseToken);
    os.flush();
  }
  return blob;
}

void readAffineXformStatsBlob(const std::vector<unsigned char>& blob, kaldi::AffineXformStats* stats) {
  BlobIStream is(blob);
  kaldi::ExpectToken(is, true, kOpenToken);
  float beta = 0;
  kaldi::ReadBasicType<float>(is, true, &beta);
  kaldi::Matrix<float> k;
  k.Read(is, true);
  OurCompressedMatrix compressed;
  compressed.Read(is);
  kaldi::ExpectToken(is, true, kCloseToken);

  // The whole blob, closing token included, has been parsed by now and stats is still untouched.
  // The shape checks below also come before the first change.
  const int dim = k.NumRows();
  if (dim == 0) {
    stats->Init(0, 0);
    return;
  }
  const int n = dim + 1;
  if (k.NumCols() != n) throw std::runtime_error("Adaptation statistics K has the wrong shape.");
  // The empty form carries a 0 x 0 matrix, so the shape is checked only for a nonzero beta. Extra
  // columns are accepted and ignored.
  if (beta != 0 && (compressed.NumRows() != dim || compressed.NumCols() < 1 + static_cast<int>(packedSize(n)))) {
    throw std::runtime_error("Compressed adaptation statistics do not match their dimension.");
  }
  // Existing storage is reused when the sizes match, since K and G are overwritten in full below.
  // With beta 0 nothing below runs, so Init has to clear the old statistics.
  if (stats->Dim() != dim || static_cast<int>(stats->G_.size()) != dim || beta == 0) stats->Init(dim, dim);
  if (beta == 0) return;
  stats->beta_ = beta;
  stats->K_.CopyFromMat(k);
  kaldi::Matrix<double> rows;
  compressed.CopyToMat(&rows);
  // A Kaldi matrix keeps the elements of a row next to each other, so the address of the first one
  // serves as the row array.
  for (int i = 0; i < dim; ++i) rebuildG(&rows(i, 0), beta, n, &stats->G_[i]);
}

void saveMatrix(boost::archive::binary_oarchive& ar, const kaldi::Matrix<float>& matrix) {
  const int32_t rows = matrix.NumRows();
  const int32_t cols = matrix.NumCols();
  ar << rows << cols;
  for (int32_t c = 0; c < cols; ++c)
    for (int32_t r = 0; r < rows; ++r) {
      const float value = matrix(r, c);
      ar << value;
    }
}

void loadMatrix(boost::archive::binary_iarchive& ar, kaldi::Matrix<float>& matrix) {
  int32_t rows = 0, cols = 0;
  ar >> rows >> cols;
  if (rows < 0 || cols < 0) RAVIX_THROW_AT("Matrix with a negative size");
  // A Kaldi matrix has either both sides zero or neither.
  if ((rows == 0) != (cols == 0)) RAVIX_THROW_AT("Matrix with one empty side");
  // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit check.
  const uint64_t count = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols);
  if (count >= kMaxFloats) RAVIX_THROW_AT("Matrix larger than a blob");
  const std::vector<float> values = readFloats(ar, count);
  kaldi::Matrix<float> loaded(rows, cols, kaldi::kUndefined);
  size_t next = 0;
  for (int32_t c = 0; c < cols; ++c)
    for (int32_t r = 0; r < rows; ++r) loaded(r, c) = values[next++];
  matrix.Swap(&loaded);
}

void serializeKaldiVector(boost::archive::binary_oarchive& ar, const kaldi::Vector<float>& vector) {
  const uint32_t dimension = static_cast<uint32_t>(vector.Dim());
  ar << dimension;
  for (int32_t i = 0; i < vector.Dim(); ++i) {
    const float value = vector(i);
    ar << value;
  }
}

void serializeKaldiVector(boost::archive::binary_iarchive& ar, kaldi::Vector<float>& vector) {
  uint32_t dimension = 0;
  ar >> dimension;
  // The limit also keeps the casts to int32_t below in range.
  RAVIX_ASSERT(dimension < ONE_HUNDRED_MB / sizeof(float));
  const std::vector<float> values = readFloats(ar, dimension);
  kaldi::Vector<float> loaded(static_cast<int32_t>(dimension), kaldi::kUndefined);
  for (uint32_t i = 0; i < dimension; ++i) loaded(static_cast<int32_t>(i)) = values[i];
  vector.Swap(&loaded);
}

void saveStats(boost::archive::binary_oarchive& ar, const kaldi::AffineXformStats& stats) {
  const std::vector<unsigned char> blob = writeAffineXformStatsBlob(stats);
  const uint32_t length = static_cast<uint32_t>(blob.size());
  ar << length;
  ar.save_binary(blob.data(), blob.size());
}

void loadStats(boost::archive::binary_iarchive& ar, kaldi::AffineXformStats& stats) {
  uint32_t length = 0;
  ar >> length;
  RAVIX_ASSERT(length < ONE_HUNDRED_MB);
  std::vector<unsigned char> blob(length);
  ar.load_binary(blob.data(), length);
  // Read into a copy, so that a refused blob leaves stats unchanged.
  kaldi::AffineXformStats loaded(stats);
  readAffineXformStatsBlob(blob, &loaded);
  stats = loaded;
}

void saveAdaptationData(boost::archive::binary_oarchive& ar, const PerUttAdaptationData& data) {
  RAVIX_ASSERT(data.stats != nullptr);
  ar << data.vtlnTransform << data.fmllrTransform << data.interpolationWeight << *data.stats << data.primaryKey
     << data.secondaryKey << data.lastUpdateCount << data.reservedIndex;
}

// Fills the object that data.stats already points to; the caller must have created it.
void loadAdaptationData(boost::archive::binary_iarchive& ar, PerUttAdaptationData& data) {
  RAVIX_ASSERT(data.stats != nullptr);
  ar >> data.vtlnTransform >> data.fmllrTransform >> data.interpolationWeight >> *data.stats;
  loadText(ar, data.primaryKey);
  loadText(ar, data.secondaryKey);
  ar >> data.lastUpdateCount >> data.reservedIndex;
}

void saveIVectorMatrix(boost::archive::binary_oarchive& ar, const IVectorMatrixContainer& container) {
  ar << container.matrix();
}

void loadIVectorMatrix(boost::archive::binary_iarchive& ar, IVectorMatrixContainer& container) {
  kaldi::Matrix<float> matrix;
  ar >> matrix;
  // The container is built from the matrix rather than filled in place, so its constructor can
  // refuse a matrix of the wrong shape before the old one is replaced.
  container = IVectorMatrixContainer(matrix);
}

void checkFrameCount(float count) {
  // Written as a negated comparison so that NaN, which compares false, is refused too. Zero
  // passes.
  if (!(count >= 0)) RAVIX_THROW_AT("I-vector statistics with a negative frame count");
}

void checkArchiveSignature(const std::vector<unsigned char>& blob) {
  static const std::string signature = "serialization::archive";
  const uint64_t length = signature.size();
  std::vector<unsigned char> expected(sizeof(uint64_t) + signature.size());
  // An archive starts with the signature's length as eight bytes, low byte first, here 22 and
  // seven zeros, followed by its 22 characters.
  for (size_t i = 0; i < sizeof(uint64_t); ++i) expected[i] = static_cast<unsigned char>(length >> (8 * i));
  std::copy(signature.begin(), signature.end(), expected.begin() + sizeof(uint64_t));
  if (blob.size() < expected.size() || !std::equal(expected.begin(), expected.end(), blob.begin())) {
    throw std::runtime_error("not a binary archive");
  }
}

}  // namespace ravix
