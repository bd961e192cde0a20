/*
 * Defines the defaulted destructors of two classes outside their class bodies.
 */
#include "ravix/confidence/confidence_feature_extractor.h"

namespace ravix {

ConfidenceFeatureProducer::~ConfidenceFeatureProducer() = default;
ConfidenceFeatexFactory::~ConfidenceFeatexFactory() = default;

}  // namespace ravix
