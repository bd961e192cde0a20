/*
 * Builds the per-class transformer lists in order: each addition looks at just the last entry, so
 * the attender-last order holds only while entries are added through this one function.
 */
#include "ravix/config/lattice_transformer_config.h"

#include <utility>

namespace ravix {
namespace {

constexpr float kMaxLoadFactor = 1.0f;

bool endsWithAttender(const LatticeTransformerProcessorsConfigs& list) {
  return !list.empty() && list.back() && list.back()->getType() == LatticeTransformerProcessorsConfig::ATTENDER;
}

}  // namespace

LatticeTransformerProcessorsConfig::~LatticeTransformerProcessorsConfig() = default;

AttenderLatticeTransformerProcessorsConfig::AttenderLatticeTransformerProcessorsConfig() {
  componentNameMap.max_load_factor(kMaxLoadFactor);
}

void addKeepingAttenderLast(LatticeTransformerProcessorsConfigs& list,
                            boost::shared_ptr<const LatticeTransformerProcessorsConfig> config) {
  if (endsWithAttender(list)) {
    // The list is non-empty here, so end() - 1 is valid: [X, A] given Y becomes [X, Y, A].
    list.insert(list.end() - 1, std::move(config));
    return;
  }
  list.push_back(std::move(config));
}

LatticeTransformerConfig::LatticeTransformerConfig() { processorsByClass.max_load_factor(kMaxLoadFactor); }

}  // namespace ravix
