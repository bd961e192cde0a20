/*
 * Defines the defaulted destructors of three metadata types out of line.
 */
#include "ravix/util/meta_data.h"

namespace ravix {

MetaDataElement::~MetaDataElement() = default;
MetaDataElementVisitor::~MetaDataElementVisitor() = default;
FrameLevelMetaDataEvent::~FrameLevelMetaDataEvent() = default;

}  // namespace ravix
