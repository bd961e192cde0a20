// What a request tells the engine about its context: the client's own
// literal lists, key/value context entries and the choices that select
// among dynamic FST maps.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <string>
#include <utility>
#include <vector>

#include "ravix/util/dynamic_fst_map_resolver.h"

namespace ravix {

// One typed literal list: its type and its values.
struct ContextLiteral {
  std::string type;
  std::vector<std::string> values;
};

struct InputContext {
  boost::optional<std::vector<ContextLiteral>> literals;
  boost::optional<std::vector<std::pair<std::string, std::string>>> entries;
  boost::shared_ptr<const DfmContextChoices> dfmChoices;
};

}  // namespace ravix
