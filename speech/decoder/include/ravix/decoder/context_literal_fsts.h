// Literal groups that the request's context entries select (and the
// default groups), each as a small context FST of its words.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ravix/input_context/context_attributes_interpreter.h"
#include "ravix/input_context/context_literals_interpreter.h"
#include "ravix_export.h"

namespace ravix {

// One FST per group (start 0, final 1, an epsilon-input arc per distinct
// word label), added to `generated` unless the name is taken, and written
// below the configuration's dump folder when it has one. Needs the entries
// and the configuration; words without a key in its table are left out.
RAVIX_API void buildContextLiteralFsts(ContextFstMap& generated,
                                       const std::vector<std::pair<std::string, std::string>>* entries,
                                       const ContextAttributesInterpreter* configuration);

}  // namespace ravix
