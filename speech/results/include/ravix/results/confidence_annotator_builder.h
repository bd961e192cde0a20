// Builds the confidence annotator of a recognition from the model's
// confidence configuration file: one estimator per confidence task over
// the task's feature extractors, and the directedness score's bins.
#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <memory>
#include <ostream>
#include <string>

#include "ravix/confidence/confidence_featex_factory_builder.h"
#include "ravix/results/confidence_annotator.h"
#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {

class DnnRtSource;

// What the recognizer settings and the mapping files give the annotator.
struct RAVIX_API ConfidenceAnnotatorOptions {
  bool annotateConfusionNetwork = true;
  ConfidenceScoreMapper stableMapping;
  ConfidenceScoreMapper v2Mapping;
  ConfidenceScoreMapper directednessStableMapping;
  // Where feature records go; null writes none.
  boost::shared_ptr<std::ostream> featureSerializer;
  // Loads the networks of MLP estimators; may be null when none is used.
  boost::shared_ptr<DnnRtSource> networkSource;
};

// The annotator that scores hypotheses and tokens by their posteriors.
RAVIX_API boost::shared_ptr<ConfidenceAnnotatorProcessor> makeDefaultConfidenceAnnotator(
    std::shared_ptr<RecognitionContext> context, std::shared_ptr<const MetaDataStore> metaDataStore);

// The bins of a "binning_config" object: "number_of_bins" (default 0),
// "bin_values_supplied" (default false), "lower_threshold_limit" and
// "upper_threshold_limit" (defaults 0 and 1), and "bin_array" of that many
// bins ("lower_threshold", "upper_threshold", with supplied values
// "value"; otherwise bin i of n takes the midpoint 1/(2n) + i/n).
RAVIX_API DirectednessBinning parseDirectednessBinning(const Json::Ptr& config);

class RAVIX_API ConfidenceAnnotatorBuilder {
 public:
  // Reads the configuration file; the factory builder is required
  // ("assertion \"mFeatexFactoryBuilder\" failed").
  ConfidenceAnnotatorBuilder(const boost::filesystem::path& configFile,
                             boost::shared_ptr<ConfidenceFeatexFactoryBuilder> featexFactoryBuilder,
                             ConfidenceAnnotatorOptions options);
  // A file without "token_confidence_config" or
  // "utterance_confidence_config" gives the default annotator.
  boost::shared_ptr<ConfidenceAnnotatorProcessor> build(std::shared_ptr<RecognitionContext> context,
                                                        std::shared_ptr<const MetaDataStore> metaDataStore) const;

 private:
  boost::shared_ptr<ConfidenceEstimator> buildEstimator(const Json::Ptr& section,
                                                        const Json::Ptr& featexSection) const;

  boost::shared_ptr<const Json> mConfig;
  boost::shared_ptr<ConfidenceFeatexFactoryBuilder> mFeatexFactoryBuilder;
  std::string mConfigDirectory;
  ConfidenceAnnotatorOptions mOptions;
};

}  // namespace ravix
