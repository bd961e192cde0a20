// What a request tells the engine about its context: the client's own
// literal lists, key/value context entries and the choices that select
// among dynamic FST maps.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <string>
#include <utility>
#include <vector>

#include "ravix/input_context/context_literals_interpreter.h"
#include "ravix/util/dynamic_fst_map_resolver.h"

namespace ravix {

struct InputContext {
  // The client's literal lists: each literal type with its values.
  boost::optional<std::vector<ContextLiteralSet>> literals;
  boost::optional<std::vector<std::pair<std::string, std::string>>> entries;
  boost::shared_ptr<const DfmContextChoices> dfmChoices;
};

}  // namespace ravix
