// A model's configuration set as the per-model builders read it, made
// from the settings of the model's configuration file.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "ravix_export.h"

namespace ravix {

class ConfigSet;
struct ReconciliationConfig;

// The schema's keys set from the model's settings; relative file names
// resolve against `directory`. Settings the schema does not declare belong
// to other engine parts and are left out; a declared one whose value its
// type cannot hold fails.
RAVIX_API boost::shared_ptr<const ConfigSet> modelConfigSet(const ReconciliationConfig& config,
                                                            const std::string& directory);

}  // namespace ravix
