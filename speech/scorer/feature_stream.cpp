/*
 * Defines the FeatureStream destructor out of line, with default behaviour.
 */
#include "ravix/scorer/feature_stream.h"

namespace ravix {

FeatureStream::~FeatureStream() = default;

}  // namespace ravix
