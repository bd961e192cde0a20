/*
 * Gives the event's defaulted destructor its single out-of-line definition.
 */
#include "ravix/confidence/directedness_frame_feature_event.h"

namespace ravix {

DirectednessFrameFeatureEvent::~DirectednessFrameFeatureEvent() = default;

}  // namespace ravix
