/*
 * Holds the metadata event's defaulted destructor, defined out of line.
 */
#include "ravix/confidence/directedness_metadata_event.h"

namespace ravix {

DirectednessMetadataEvent::~DirectednessMetadataEvent() = default;

}  // namespace ravix
