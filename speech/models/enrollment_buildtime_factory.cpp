// The model set's making of an enrolment-capable model's build-time
// factory from its builder configuration.
#include <boost/make_shared.hpp>
#include <fst/symbol-table.h>
#include <memory>
#include <stdexcept>
#include <string>

#include "ravix/config/fe_use_case_configs.h"
#include "ravix/models/ivector_enrollment_buildtime.h"
#include "ravix/models/reconciliation_model.h"
#include "ravix/speaker_id/ubm_online_stats.h"
#include "ravix/util/engine_utils.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

const std::string kPhoneSymbols = "search.phone_syms_filepath";
const std::string kPhoneClass = "phone_class.filepath";
const std::string kId2phoneMode = "search.id2phone_mode";
const std::string kWordSymbols = "search.word_syms_filepath";

constexpr int32_t kOnlineTopPosteriors = 5;
constexpr uint32_t kOnlineUpdateIntervalFrames = 20;
// Extraction kinds without a delta configuration of their own stack no deltas.
constexpr DeltaOptions kNoDeltas{0, 2};

DeltaOptions deltaOptionsOf(const IVectorExtractionConfig& extraction) {
  if (const auto* ubm = dynamic_cast<const UbmIVectorExtractionConfig*>(&extraction))
    return DeltaOptions{ubm->deltaFeaturesOrder, ubm->deltaFeaturesWindow};
  return kNoDeltas;
}

boost::shared_ptr<EnrollmentBuildtimeFactory> ubmFactory(
    const boost::shared_ptr<const IVectorEnrollmentBuilderConfig>& builderConfig, boost::shared_ptr<Id2phone> id2phone,
    std::shared_ptr<const fst::SymbolTable> wordSymbols) {
  const IVectorExtractionConfig& extraction = *builderConfig->iVectorExtractionConfig;
  auto elements = boost::make_shared<const UbmIVectorStats>(extraction.modelFilePath, extraction.tMatrixFilePath,
                                                            deltaOptionsOf(extraction));
  RAVIX_ASSERT(builderConfig->profileProperties);
  if (!builderConfig->profileProperties->buildProfileOnline) {
    return boost::make_shared<UbmIVectorEnrollmentBuildtimeFactory>(elements, builderConfig, std::move(id2phone),
                                                                    std::move(wordSymbols));
  }
  auto online = boost::make_shared<UbmOnlineSufficientStatsAccumulator>(
      elements->ubm(), elements->tables().ttInvCovT, elements->tables().ttInvCov, enrollmentOnlineConfig());
  return boost::make_shared<UbmOnlineEnrollmentBuildtimeFactory>(online, builderConfig, std::move(id2phone),
                                                                 std::move(wordSymbols));
}

std::shared_ptr<const fst::SymbolTable> readWordSymbols(const ReconciliationConfig& config) {
  const std::string path = config.text(kWordSymbols);
  if (path.empty()) return nullptr;
  std::shared_ptr<const fst::SymbolTable> table(fst::SymbolTable::ReadText(path));
  if (!table) throw std::runtime_error("Cannot read the word symbol table " + path);
  return table;
}

}  // namespace

UbmOnlineConfig enrollmentOnlineConfig() {
  UbmOnlineConfig config;
  config.numTopPosteriors = kOnlineTopPosteriors;
  config.updatesEnabled = false;
  config.updateIntervalFrames = kOnlineUpdateIntervalFrames;
  return config;
}

boost::shared_ptr<EnrollmentBuildtimeFactory> createEnrollmentBuildtimeFactory(
    const boost::shared_ptr<const IVectorEnrollmentBuilderConfig>& builderConfig, const ReconciliationConfig& config,
    std::shared_ptr<const fst::SymbolTable> wordSymbols) {
  const auto& iVectorBuilderConfig = builderConfig;
  RAVIX_ASSERT(iVectorBuilderConfig);
  const auto& iVectorExtractionConfig = builderConfig->iVectorExtractionConfig;
  RAVIX_ASSERT(iVectorExtractionConfig);
  auto id2phone = makeId2phone(config.text(kPhoneSymbols), config.text(kPhoneClass),
                               static_cast<int>(config.integer(kId2phoneMode)));
  if (iVectorExtractionConfig->kind == IVectorExtractionConfig::GMM)
    return GmmIVectorEnrollmentBuildtimeFactory::load(builderConfig, std::move(id2phone), std::move(wordSymbols));
  return ubmFactory(builderConfig, std::move(id2phone), std::move(wordSymbols));
}

std::function<boost::shared_ptr<EnrollmentBuildtimeFactory>(const ReconciliationConfig&)>
enrollmentBuildtimeFactoryBuilder(EnrollmentFactorySources sources) {
  if (!sources.builderConfig) throw std::invalid_argument("An enrollment factory needs its builder configuration");
  return [sources](const ReconciliationConfig& config) {
    auto words = sources.wordSymbols ? sources.wordSymbols(config) : readWordSymbols(config);
    return createEnrollmentBuildtimeFactory(sources.builderConfig(config), config, std::move(words));
  };
}

}  // namespace ravix
