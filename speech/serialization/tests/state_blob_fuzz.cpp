// Adaptation and enrolment state blobs as clients hand them back: the first
// byte picks the record, the rest is the blob. Any bytes are refused with
// an error or give a record consistent with its own sizes.
#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "ravix/serialization/model_object_serialization.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void readOne(uint8_t kind, const std::vector<unsigned char>& blob) {
  switch (kind % 4) {
    case 0: {
      ravix::PerUttAdaptationData data;
      data.stats = boost::make_shared<kaldi::AffineXformStats>();
      ravix::loadFromBlob(blob, data, "adaptation data");
      check(static_cast<int>(data.stats->G_.size()) == data.stats->Dim());
      break;
    }
    case 1: {
      ravix::IVectorStats stats;
      ravix::loadFromBlob(blob, stats, "i-vector statistics");
      check(stats.nFramesAcc >= 0);
      break;
    }
    case 2: {
      ravix::IVectorStatsTmpl<kaldi::Vector<float>, kaldi::Matrix<float>, unsigned long long> stats;
      ravix::loadFromBlob(blob, stats, "online statistics");
      break;
    }
    default: {
      ravix::IVectorMatrixContainer container(kaldi::Matrix<float>(1, 1));
      ravix::loadFromBlob(blob, container, "i-vector matrix");
      check(container.matrix().NumRows() == 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<unsigned char> blob(data + 1, data + size);
  try {
    readOne(data[0], blob);
  } catch (const std::exception&) {
  }
  return 0;
}
