#include "ravix/fstext/supplemental_fst.h"

namespace ravix {

DynamicFstMapStats::~DynamicFstMapStats() = default;

void DynamicFstMapStats::registerAuxiliaryDFM(const std::string& name, const std::string& modelName) {
  auxiliary_[name] = modelName;
}

void DynamicFstMapStats::registerResolution(const std::string& name, const std::string& resolution) {
  resolutions_[name] = resolution;
}

}  // namespace ravix
