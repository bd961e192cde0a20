/*
 * Carries i-vector statistics between a serialized blob and three Kaldi archives: a square matrix,
 * a vector of the same dimension and a frame count. Going out, the blob is decoded and each part
 * is written to its own text archive. Coming back, the first entry of each archive is taken, the
 * shapes are compared and the result is serialized again, so files whose shapes disagree do not
 * become a blob.
 */
#include "ravix/models/ivector_converter.h"

#include <boost/format.hpp>
#include <stdexcept>

#include "kaldi/util/table-types.h"
#include "ravix/serialization/model_object_serialization.h"

namespace ravix {

std::vector<unsigned char> serializeIVectorStats(const IVectorStats& stats) { return saveToBlob(stats); }

IVectorStats deserializeIVectorStats(const std::vector<unsigned char>& blob) {
  IVectorStats stats;
  loadFromBlob(blob, stats, "i-vector statistics");
  return stats;
}

RavixBlobAndKaldiFileConverter::~RavixBlobAndKaldiFileConverter() = default;

IVectorConverter::IVectorConverter(std::string stats0Path, std::string stats1Path, std::string framesPath,
                                   bool checkDimension, int32_t expectedDimension)
    : stats0Path_(std::move(stats0Path)),
      stats1Path_(std::move(stats1Path)),
      framesPath_(std::move(framesPath)),
      checkDimension_(checkDimension),
      expectedDimension_(expectedDimension) {}

// The blob is decoded before the first writer opens, so a decode that throws leaves existing files
// untouched.
void IVectorConverter::blobToKaldiFiles(const std::vector<unsigned char>& blob) {
  const IVectorStats stats = deserializeIVectorStats(blob);
  kaldi::FloatMatrixWriter stats0("ark,t,f:" + stats0Path_);
  stats0.Write("stats0", stats.first);
  kaldi::FloatVectorWriter stats1("ark,t,f:" + stats1Path_);
  stats1.Write("stats1", stats.second);
  kaldi::FloatWriter frames("ark,t,f:" + framesPath_);
  frames.Write("NFramesAcc", stats.nFramesAcc);
}

std::vector<unsigned char> IVectorConverter::kaldiFilesToBlob() {
  IVectorStats stats;
  // Takes the first entry whatever its key is; the keys written by blobToKaldiFiles are not looked
  // up. An archive with no entry throws.
  kaldi::SequentialFloatMatrixReader stats0("ark,o:" + stats0Path_);
  if (stats0.Done()) throw std::runtime_error("No stats0 in " + stats0Path_);
  stats.first = stats0.Value();
  kaldi::SequentialFloatVectorReader stats1("ark,o:" + stats1Path_);
  if (stats1.Done()) throw std::runtime_error("No stats1 in " + stats1Path_);
  stats.second = stats1.Value();
  kaldi::SequentialFloatReader frames("ark,o:" + framesPath_);
  if (frames.Done()) throw std::runtime_error("No NFramesAcc in " + framesPath_);
  stats.nFramesAcc = frames.Value();

  const int rows = stats.first.NumRows();
  const int cols = stats.first.NumCols();
  // Squareness comes first because the later checks use rows alone as the dimension: a 3 by 3
  // stats0 needs a stats1 of dimension 3.
  if (rows != cols) {
    throw std::runtime_error(
        (boost::format("stats0 must be a square matrix, but it has %d rows and %d columns") % rows % cols).str());
  }
  if (checkDimension_ && rows != expectedDimension_) {
    throw std::runtime_error(
        (boost::format("The dimension of stats0 should be %d, but it was %d") % expectedDimension_ % rows).str());
  }
  if (stats.second.Dim() != rows) {
    throw std::runtime_error((boost::format("stats1 and stats0 must be the same dimensions, but stats1 is dimension %d "
                                            "and stats0 is dimension %d!") %
                              stats.second.Dim() % rows)
                                 .str());
  }
  return serializeIVectorStats(stats);
}

}  // namespace ravix
