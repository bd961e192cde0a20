// Dynamic rule references: names that a later stage binds to grammars,
// with parametric substitutions (a[x=b,y=c]) and interpolation weights
// (n(0.5,0.25)), parsed from text and written back in one canonical form.
#ifndef SRGS_DYNAMIC_RULEREF_H
#define SRGS_DYNAMIC_RULEREF_H

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "grammarparse_export.h"

namespace srgs {

struct ParametricRuleref;
struct InterpolationRuleref {
    std::string name;
    std::vector<float> weights;
};

// Kind 0: parametric (held indirectly), 1: interpolation, 2: a plain name.
using DynamicRuleref = std::variant<std::shared_ptr<ParametricRuleref>, InterpolationRuleref, std::string>;

struct ParametricRuleref {
    std::string base;
    std::map<std::string, DynamicRuleref> substitutions;
};

GRAMMARPARSE_EXPORT bool operator==(const ParametricRuleref &a, const ParametricRuleref &b);
GRAMMARPARSE_EXPORT bool operator!=(const ParametricRuleref &a, const ParametricRuleref &b);
GRAMMARPARSE_EXPORT bool operator==(const InterpolationRuleref &a, const InterpolationRuleref &b);
GRAMMARPARSE_EXPORT bool operator!=(const InterpolationRuleref &a, const InterpolationRuleref &b);

// Throws std::invalid_argument on any syntax or encoding error.
GRAMMARPARSE_EXPORT DynamicRuleref parseDynamicRuleref(const std::string &text);
// A plain reference with an empty name where parseDynamicRuleref fails.
GRAMMARPARSE_EXPORT DynamicRuleref parseDynamicRulerefSafely(const std::string &text);
// The canonical form: substitutions in key order, no white space.
GRAMMARPARSE_EXPORT std::ostream &operator<<(std::ostream &out, const DynamicRuleref &reference);
GRAMMARPARSE_EXPORT std::string toCanonicalText(const DynamicRuleref &reference);

GRAMMARPARSE_EXPORT const std::string &getBaseRuleref(const DynamicRuleref &reference);
GRAMMARPARSE_EXPORT const std::map<std::string, DynamicRuleref> &getSubstitutions(const DynamicRuleref &reference);
GRAMMARPARSE_EXPORT std::set<std::string> getFreeNonterminals(const DynamicRuleref &reference);
GRAMMARPARSE_EXPORT DynamicRuleref applySubstitutions(const DynamicRuleref &reference,
                                                      const std::map<std::string, DynamicRuleref> &substitutions);
GRAMMARPARSE_EXPORT bool isBaseRuleref(const DynamicRuleref &reference);
GRAMMARPARSE_EXPORT bool isInterpolationRuleref(const DynamicRuleref &reference);
GRAMMARPARSE_EXPORT bool isParametricRuleref(const DynamicRuleref &reference);

}  // namespace srgs

#endif
