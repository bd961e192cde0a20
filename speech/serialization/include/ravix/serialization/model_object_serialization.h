// Boost binary-archive forms of the adaptation records kept per
// utterance: float matrices, fMLLR statistics (as a compressed blob) and
// the per-utterance adaptation data.
#pragma once

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/transform/transform-common.h"
#include "ravix_export.h"

namespace ravix {

// Blobs of this size or more are refused.
constexpr uint32_t ONE_HUNDRED_MB = 104857600;

struct PerUttAdaptationData {
  kaldi::Matrix<float> firstMatrix;
  kaldi::Matrix<float> secondMatrix;
  int32_t firstValue = 0;
  // Loaded in place: must hold an allocated object before loading.
  boost::shared_ptr<kaldi::AffineXformStats> stats;
  std::string firstText;
  std::string secondText;
  int64_t eightByteValue = 0;
  int32_t lastValue = 0;
};

// The statistics blob (tokens, count, K, compressed G) and back.
RAVIX_API std::vector<unsigned char> writeAffineXformStatsBlob(const kaldi::AffineXformStats& stats);
RAVIX_API void readAffineXformStatsBlob(const std::vector<unsigned char>& blob, kaldi::AffineXformStats* stats);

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

}  // namespace serialization
}  // namespace boost

BOOST_SERIALIZATION_SPLIT_FREE(kaldi::Matrix<float>)
BOOST_SERIALIZATION_SPLIT_FREE(kaldi::Vector<float>)
BOOST_SERIALIZATION_SPLIT_FREE(kaldi::AffineXformStats)
BOOST_SERIALIZATION_SPLIT_FREE(ravix::PerUttAdaptationData)
