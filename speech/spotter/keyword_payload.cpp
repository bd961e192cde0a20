/*
 * Defines the destructor of KeywordPayload, which does no extra work.
 */
#include "ravix/spotter/keyword_payload.h"

namespace ravix {

KeywordPayload::~KeywordPayload() = default;

}  // namespace ravix
