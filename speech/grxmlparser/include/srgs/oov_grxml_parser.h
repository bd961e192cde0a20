// The out-of-vocabulary words of a request's grammars, collected before a
// compile so that the client can be asked for their pronunciations at once.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <unordered_set>
#include <vector>

#include "ravix_export.h"
#include "srgs/smc_api.h"

namespace srgs {

class TokenChecker;

class RAVIX_API OOVGrxmlParser {
 public:
  // Adds the words of "item" and "token" texts (split at every single
  // space, empty pieces included) that the checker does not accept.
  class RAVIX_API OOVWalker : public pugi::xml_tree_walker {
   public:
    OOVWalker(TokenChecker& checker, std::unordered_set<std::string>& oovs) : checker_(checker), oovs_(oovs) {}
    bool for_each(pugi::xml_node& node) override;

   private:
    TokenChecker& checker_;
    std::unordered_set<std::string>& oovs_;
  };
};

// The unknown words of all grammars, each once (in the set's order); a
// grammar that is no XML is logged and skipped.
RAVIX_API std::vector<std::string> collectOovTokens(const SMC_Grxml* grammars, int32_t count, TokenChecker& checker);

}  // namespace srgs
