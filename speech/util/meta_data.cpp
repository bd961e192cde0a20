#include "ravix/util/meta_data.h"

namespace ravix {

MetaDataElementVisitor::~MetaDataElementVisitor() = default;
FrameLevelMetaDataEvent::~FrameLevelMetaDataEvent() = default;

}  // namespace ravix
