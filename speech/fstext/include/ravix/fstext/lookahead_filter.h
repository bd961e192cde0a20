// The composition filter stack of HCL with G and the filling of the
// composition options around it. Lookahead runs on the output side of HCL
// (its label-lookahead matcher), pushes weights and labels toward the start
// of the lazily composed FST and sequences epsilons; the stack's filter
// state is (sequence state, pushed weight, pushed label).
#pragma once

#include <fst/compose.h>
#include <fst/lookahead-filter.h>
#include <fst/matcher.h>

#include "ravix/util/located_error.h"

namespace fst {

template <class M1, class M2>
using RavixAltSequenceFilter = AltSequenceComposeFilter<M1, M2>;

template <class M1, class M2>
using RavixLookAheadStageFilter = LookAheadComposeFilter<RavixAltSequenceFilter<M1, M2>, M1, M2, MATCH_OUTPUT>;

template <class M1, class M2>
using RavixPushWeightsFilter = PushWeightsComposeFilter<RavixLookAheadStageFilter<M1, M2>, M1, M2, MATCH_OUTPUT>;

// Outermost first: label pushing, weight pushing, lookahead, epsilon
// sequencing. The stack owns both matchers.
template <class M1, class M2 = Matcher<Fst<typename M1::Arc>>>
using RavixLookAheadComposeFilter = PushLabelsComposeFilter<RavixPushWeightsFilter<M1, M2>, M1, M2, MATCH_OUTPUT>;

// The options of a lookahead composition; the state table is the caller's
// choice (the library's generic table by default).
template <class M1, class StateTable = GenericComposeStateTable<
                        typename M1::Arc, typename RavixLookAheadComposeFilter<M1>::FilterState>>
using RavixLookAheadComposeOptions =
    ComposeFstImplOptions<M1, Matcher<Fst<typename M1::Arc>>, RavixLookAheadComposeFilter<M1>, StateTable>;

}  // namespace fst

namespace ravix {

// Where the HCL FST gives no lookahead matcher of the mode's type.
constexpr const char kLookAheadFilterSource[] = "fstext/ravix-lookahead-filter";
constexpr int kPlainMatcher1Line = 200;
constexpr int kPrecomputeMatcher1Line = 210;

// Matcher 1 from the HCL FST's own matcher for output matching, cast to the
// mode's matcher type; null when the FST offers none of that type.
template <class M1>
M1* initLookAheadMatcher1(const fst::Fst<typename M1::Arc>& hcl) {
  fst::MatcherBase<typename M1::Arc>* base = hcl.InitMatcher(fst::MATCH_OUTPUT);
  M1* matcher = dynamic_cast<M1*>(base);
  if (!matcher) delete base;
  return matcher;
}

// Fills matcher 1, matcher 2 and the filter of `options`. `attach` runs on
// matcher 1 before the filter copies it (the precompute modes store their
// map and G there); with `precompute` set a missing matcher 1 is reported
// at the line of the precompute form. The filter takes over both matchers.
template <class M1, class Options, class Attach>
void fillLookAheadComposeOptions(const fst::Fst<typename M1::Arc>& hcl, const fst::Fst<typename M1::Arc>& g,
                                 bool precompute, Attach attach, Options* options) {
  using Matcher2 = fst::Matcher<fst::Fst<typename M1::Arc>>;
  M1* matcher1 = initLookAheadMatcher1<M1>(hcl);
  if (!matcher1) {
    throwRuntimeErrorAt("assertion \"this->matcher1\" failed", kLookAheadFilterSource,
                        precompute ? kPrecomputeMatcher1Line : kPlainMatcher1Line);
  }
  attach(*matcher1);
  auto* matcher2 = new Matcher2(g, fst::MATCH_INPUT);
  options->matcher1 = matcher1;
  options->matcher2 = matcher2;
  options->filter = new fst::RavixLookAheadComposeFilter<M1>(matcher1->GetFst(), matcher2->GetFst(), matcher1, matcher2);
}

template <class M1, class Options>
void fillLookAheadComposeOptions(const fst::Fst<typename M1::Arc>& hcl, const fst::Fst<typename M1::Arc>& g,
                                 Options* options) {
  fillLookAheadComposeOptions<M1>(hcl, g, false, [](M1&) {}, options);
}

}  // namespace ravix
