#include "ravix/models/ivector_converter.h"

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <algorithm>
#include <boost/format.hpp>
#include <stdexcept>

#include "kaldi/util/table-types.h"
#include "ravix/system/blob_streams.h"

namespace ravix {

namespace {

// Archives larger than this are refused unread.
constexpr uint64_t kMaxStatsElements = uint64_t{1} << 28;

void saveStats(boost::archive::binary_oarchive& out, const IVectorStats& stats) {
  const int32_t rows = stats.stats0.NumRows();
  const int32_t cols = stats.stats0.NumCols();
  const int32_t dim = stats.stats1.Dim();
  out << rows << cols;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) out << stats.stats0(r, c);
  out << dim;
  for (int32_t i = 0; i < dim; ++i) out << stats.stats1(i);
  out << stats.nFramesAcc;
}

int32_t checkedSize(int32_t value) {
  if (value < 0) throw std::runtime_error("Corrupt i-vector statistics: negative size");
  return value;
}

// Boost's archive reader sizes its signature string from the first word
// before checking it: a damaged blob must be refused before that.
void checkArchiveSignature(const std::vector<unsigned char>& blob) {
  static const std::string signature = "serialization::archive";
  const uint64_t length = signature.size();
  std::vector<unsigned char> expected(sizeof(uint64_t) + signature.size());
  for (size_t i = 0; i < sizeof(uint64_t); ++i) expected[i] = static_cast<unsigned char>(length >> (8 * i));
  std::copy(signature.begin(), signature.end(), expected.begin() + sizeof(uint64_t));
  if (blob.size() < expected.size() || !std::equal(expected.begin(), expected.end(), blob.begin())) {
    throw std::runtime_error("Corrupt i-vector statistics: not a binary archive");
  }
}

}  // namespace

std::vector<unsigned char> serializeIVectorStats(const IVectorStats& stats) {
  std::vector<unsigned char> blob;
  {
    BlobOStream stream(blob);
    {
      boost::archive::binary_oarchive out(stream);
      saveStats(out, stats);
    }
    stream.flush();
  }
  return blob;
}

IVectorStats deserializeIVectorStats(const std::vector<unsigned char>& blob) {
  checkArchiveSignature(blob);
  try {
    BlobIStream stream(blob);
    boost::archive::binary_iarchive in(stream);
    IVectorStats stats;
    int32_t rows = 0, cols = 0, dim = 0;
    in >> rows >> cols;
    if ((checkedSize(rows) == 0) != (checkedSize(cols) == 0)) {
      throw std::runtime_error("Corrupt i-vector statistics: matrix with one empty side");
    }
    if (static_cast<uint64_t>(checkedSize(rows)) * static_cast<uint64_t>(checkedSize(cols)) > kMaxStatsElements ||
        static_cast<uint64_t>(rows) * cols * sizeof(float) > blob.size()) {
      throw std::runtime_error("Corrupt i-vector statistics: matrix larger than the blob");
    }
    stats.stats0.Resize(rows, cols);
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c) in >> stats.stats0(r, c);
    in >> dim;
    if (static_cast<uint64_t>(checkedSize(dim)) * sizeof(float) > blob.size()) {
      throw std::runtime_error("Corrupt i-vector statistics: vector larger than the blob");
    }
    stats.stats1.Resize(dim);
    for (int32_t i = 0; i < dim; ++i) in >> stats.stats1(i);
    in >> stats.nFramesAcc;
    return stats;
  } catch (const boost::archive::archive_exception& e) {
    throw std::runtime_error(std::string("Corrupt i-vector statistics: ") + e.what());
  }
}

RavixBlobAndKaldiFileConverter::~RavixBlobAndKaldiFileConverter() = default;

IVectorConverter::IVectorConverter(std::string stats0Path, std::string stats1Path, std::string framesPath,
                                   bool checkDimension, int32_t expectedDimension)
    : stats0Path_(std::move(stats0Path)),
      stats1Path_(std::move(stats1Path)),
      framesPath_(std::move(framesPath)),
      checkDimension_(checkDimension),
      expectedDimension_(expectedDimension) {}

void IVectorConverter::blobToKaldiFiles(const std::vector<unsigned char>& blob) {
  const IVectorStats stats = deserializeIVectorStats(blob);
  kaldi::FloatMatrixWriter stats0("ark,t,f:" + stats0Path_);
  stats0.Write("stats0", stats.stats0);
  kaldi::FloatVectorWriter stats1("ark,t,f:" + stats1Path_);
  stats1.Write("stats1", stats.stats1);
  kaldi::FloatWriter frames("ark,t,f:" + framesPath_);
  frames.Write("NFramesAcc", stats.nFramesAcc);
}

std::vector<unsigned char> IVectorConverter::kaldiFilesToBlob() {
  IVectorStats stats;
  kaldi::SequentialFloatMatrixReader stats0("ark,o:" + stats0Path_);
  if (stats0.Done()) throw std::runtime_error("No stats0 in " + stats0Path_);
  stats.stats0 = stats0.Value();
  kaldi::SequentialFloatVectorReader stats1("ark,o:" + stats1Path_);
  if (stats1.Done()) throw std::runtime_error("No stats1 in " + stats1Path_);
  stats.stats1 = stats1.Value();
  kaldi::SequentialFloatReader frames("ark,o:" + framesPath_);
  if (frames.Done()) throw std::runtime_error("No NFramesAcc in " + framesPath_);
  stats.nFramesAcc = frames.Value();

  const int rows = stats.stats0.NumRows();
  const int cols = stats.stats0.NumCols();
  if (rows != cols) {
    throw std::runtime_error(
        (boost::format("stats0 must be a square matrix, but it has %d rows and %d columns") % rows % cols).str());
  }
  if (checkDimension_ && rows != expectedDimension_) {
    throw std::runtime_error(
        (boost::format("The dimension of stats0 should be %d, but it was %d") % expectedDimension_ % rows).str());
  }
  if (stats.stats1.Dim() != rows) {
    throw std::runtime_error((boost::format("stats1 and stats0 must be the same dimensions, but stats1 is dimension %d "
                                            "and stats0 is dimension %d!") %
                              stats.stats1.Dim() % rows)
                                 .str());
  }
  return serializeIVectorStats(stats);
}

}  // namespace ravix
