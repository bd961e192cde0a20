// The decaying accumulators' elements, read once per distinct file contents.
#include <boost/make_shared.hpp>

#include "kaldi/util/kaldi-io.h"
#include "ravix/adaptation/ivector_stats_accumulator.h"
#include "ravix/config/fe_use_case_configs.h"
#include "ravix/models/model_element_caches.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

// Counts matrix elements without row padding. The cast comes first so that the product is formed
// in 64 bits: one 400 x 40 matrix of 4-byte floats gives 64000 bytes.
uint64_t tableBytes(const ProjectionTable& table) {
  uint64_t bytes = 0;
  for (const auto& m : *table) bytes += static_cast<uint64_t>(m.NumRows()) * m.NumCols() * sizeof(float);
  return bytes;
}

}  // namespace

GmmIVectorDecayingStatsAccumulatorFactoryElementsReader::GmmIVectorDecayingStatsAccumulatorFactoryElementsReader(
    boost::shared_ptr<const GmmIVectorExtractionConfig> config)
    : mGmmIVectorExtractionConfig(std::move(config)) {
  RAVIX_ASSERT(mGmmIVectorExtractionConfig);
}

// Reads just the T matrix here; the factory's constructor loads the transition model and the GMM
// from the paths in the same config.
boost::shared_ptr<GmmIVectorStatsElements> GmmIVectorDecayingStatsAccumulatorFactoryElementsReader::operator()() const {
  kaldi::Matrix<float> t;
  kaldi::ReadKaldiObject(mGmmIVectorExtractionConfig->tMatrixFilePath, &t);
  return boost::make_shared<GmmIVectorStatsElements>(
      boost::make_shared<GmmIVectorDecayingStatsAccumulatorFactory>(mGmmIVectorExtractionConfig, t));
}

boost::shared_ptr<GmmIVectorStatsElements> GmmIVectorDecayingStatsAccumulatorFactoryElementsCache::get(
    const boost::shared_ptr<const GmmIVectorExtractionConfig>& config) {
  RAVIX_ASSERT(config);
  const std::string& ubmGmmModelFilename = config->modelFilePath;
  const std::string& tMatrixFilename = config->tMatrixFilePath;
  const std::string& transitionFilename = config->transitionFilePath;
  RAVIX_ASSERT(!(ubmGmmModelFilename.empty() || tMatrixFilename.empty() || transitionFilename.empty()));
  // The hashes are joined in a fixed order of GMM, T matrix and transition model. Changing that
  // order changes the keys.
  const std::string key = fileKeys().getHash(ubmGmmModelFilename) + fileKeys().getHash(tMatrixFilename) +
                          fileKeys().getHash(transitionFilename);
  const GmmIVectorDecayingStatsAccumulatorFactoryElementsReader reader(config);
  // The loader borrows reader by reference, so it has to run before get returns and must not be
  // stored.
  return getByKey(key, [&reader]() {
    const auto elements = reader();
    uint64_t bytes = 0;
    // The reported size covers the two projection tables, not the models; without elements or a
    // factory it stays 0.
    if (elements && elements->factory) {
      bytes = tableBytes(elements->factory->tables().ttInvCov) + tableBytes(elements->factory->tables().ttInvCovT);
    }
    return Loaded(elements, bytes);
  });
}

}  // namespace ravix
