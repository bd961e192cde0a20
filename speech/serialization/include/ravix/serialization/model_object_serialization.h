// Boost binary-archive forms of the adaptation and enrolment records: float
// matrices and vectors, fMLLR statistics (as a compressed blob), the
// per-utterance adaptation data, i-vector statistics and i-vector matrices.
// Each record goes through the archive's object path (class information
// with the first object of a class, version 0).
#pragma once

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/transform/transform-common.h"
#include "ravix/adaptation/ivector_stats.h"
#include "ravix/models/versioned_model.h"
#include "ravix/system/blob_streams.h"
#include "ravix_export.h"

namespace ravix {

// Blobs of this size or more are refused.
constexpr uint32_t ONE_HUNDRED_MB = 104857600;

// The learned fMLLR state of a speaker. The archive writes the weight
// before the statistics.
struct PerUttAdaptationData {
  kaldi::Matrix<float> vtlnTransform;
  kaldi::Matrix<float> fmllrTransform;
  // Loaded in place: must hold an allocated object before loading.
  boost::shared_ptr<kaldi::AffineXformStats> stats;
  float interpolationWeight = 0.0f;
  std::string primaryKey;
  std::string secondaryKey;
  double lastUpdateCount = 0.0;
  int32_t reservedIndex = 0;
};

// The statistics blob (tokens, count, K, compressed G) and back.
RAVIX_API std::vector<unsigned char> writeAffineXformStatsBlob(const kaldi::AffineXformStats& stats);
RAVIX_API void readAffineXformStatsBlob(const std::vector<unsigned char>& blob, kaldi::AffineXformStats* stats);

// A matrix: rows and columns (32-bit), then its values column after column.
// Reading refuses negative sizes, one empty side and more values than a
// blob of 100 MB holds; values are only stored as the archive yields them.
RAVIX_API void saveMatrix(boost::archive::binary_oarchive& ar, const kaldi::Matrix<float>& matrix);
RAVIX_API void loadMatrix(boost::archive::binary_iarchive& ar, kaldi::Matrix<float>& matrix);
// A float vector: its dimension (32-bit unsigned), then its values.
// Reading refuses more values than a blob of 100 MB holds.
RAVIX_API void serializeKaldiVector(boost::archive::binary_oarchive& ar, const kaldi::Vector<float>& vector);
RAVIX_API void serializeKaldiVector(boost::archive::binary_iarchive& ar, kaldi::Vector<float>& vector);
RAVIX_API void saveStats(boost::archive::binary_oarchive& ar, const kaldi::AffineXformStats& stats);
RAVIX_API void loadStats(boost::archive::binary_iarchive& ar, kaldi::AffineXformStats& stats);
RAVIX_API void saveAdaptationData(boost::archive::binary_oarchive& ar, const PerUttAdaptationData& data);
RAVIX_API void loadAdaptationData(boost::archive::binary_iarchive& ar, PerUttAdaptationData& data);
RAVIX_API void saveIVectorMatrix(boost::archive::binary_oarchive& ar, const IVectorMatrixContainer& container);
RAVIX_API void loadIVectorMatrix(boost::archive::binary_iarchive& ar, IVectorMatrixContainer& container);
// A float frame count read from a blob must be a number of at least 0.
RAVIX_API void checkFrameCount(float count);
inline void checkFrameCount(unsigned long long) {}

// Throws std::runtime_error unless `blob` starts with the binary archive's
// signature: boost sizes the signature text from the blob's first word.
RAVIX_API void checkArchiveSignature(const std::vector<unsigned char>& blob);

// One record as a whole blob: the archive's header, then the record.
template <typename T>
std::vector<unsigned char> saveToBlob(const T& record) {
  std::vector<unsigned char> blob;
  {
    BlobOStream stream(blob);
    {
      boost::archive::binary_oarchive ar(stream);
      ar << record;
    }
    stream.flush();
  }
  return blob;
}

// Reads a blob of saveToBlob into `record`. A blob that is no archive or
// ends early fails with std::runtime_error naming `what`; a damaged record
// fails with its reader's error.
template <typename T>
void loadFromBlob(const std::vector<unsigned char>& blob, T& record, const std::string& what) {
  try {
    checkArchiveSignature(blob);
    BlobIStream stream(blob);
    boost::archive::binary_iarchive ar(stream);
    ar >> record;
  } catch (const boost::archive::archive_exception& e) {
    throw std::runtime_error("Corrupt " + what + ": " + e.what());
  }
}

}  // namespace ravix

namespace boost {
namespace serialization {

inline void save(boost::archive::binary_oarchive& ar, const kaldi::Matrix<float>& m, unsigned) {
  ravix::saveMatrix(ar, m);
}
inline void load(boost::archive::binary_iarchive& ar, kaldi::Matrix<float>& m, unsigned) { ravix::loadMatrix(ar, m); }
inline void save(boost::archive::binary_oarchive& ar, const kaldi::Vector<float>& v, unsigned) {
  ravix::serializeKaldiVector(ar, v);
}
inline void load(boost::archive::binary_iarchive& ar, kaldi::Vector<float>& v, unsigned) {
  ravix::serializeKaldiVector(ar, v);
}
inline void save(boost::archive::binary_oarchive& ar, const kaldi::AffineXformStats& s, unsigned) {
  ravix::saveStats(ar, s);
}
inline void load(boost::archive::binary_iarchive& ar, kaldi::AffineXformStats& s, unsigned) { ravix::loadStats(ar, s); }
inline void save(boost::archive::binary_oarchive& ar, const ravix::PerUttAdaptationData& d, unsigned) {
  ravix::saveAdaptationData(ar, d);
}
inline void load(boost::archive::binary_iarchive& ar, ravix::PerUttAdaptationData& d, unsigned) {
  ravix::loadAdaptationData(ar, d);
}
inline void save(boost::archive::binary_oarchive& ar, const ravix::IVectorMatrixContainer& c, unsigned) {
  ravix::saveIVectorMatrix(ar, c);
}
inline void load(boost::archive::binary_iarchive& ar, ravix::IVectorMatrixContainer& c, unsigned) {
  ravix::loadIVectorMatrix(ar, c);
}

// first (object), second (object), nFramesAcc.
template <class Archive, typename A, typename B, typename N>
void save(Archive& ar, const ravix::IVectorStatsTmpl<A, B, N>& s, unsigned) {
  ar << s.first << s.second << s.nFramesAcc;
}
template <class Archive, typename A, typename B, typename N>
void load(Archive& ar, ravix::IVectorStatsTmpl<A, B, N>& s, unsigned) {
  ravix::IVectorStatsTmpl<A, B, N> loaded;
  ar >> loaded.first >> loaded.second >> loaded.nFramesAcc;
  ravix::checkFrameCount(loaded.nFramesAcc);
  s = std::move(loaded);
}
template <class Archive, typename A, typename B, typename N>
void serialize(Archive& ar, ravix::IVectorStatsTmpl<A, B, N>& s, unsigned version) {
  split_free(ar, s, version);
}

}  // namespace serialization
}  // namespace boost

BOOST_SERIALIZATION_SPLIT_FREE(kaldi::Matrix<float>)
BOOST_SERIALIZATION_SPLIT_FREE(kaldi::Vector<float>)
BOOST_SERIALIZATION_SPLIT_FREE(kaldi::AffineXformStats)
BOOST_SERIALIZATION_SPLIT_FREE(ravix::PerUttAdaptationData)
BOOST_SERIALIZATION_SPLIT_FREE(ravix::IVectorMatrixContainer)
