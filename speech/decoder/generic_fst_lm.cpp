/*
 * Supports a language model whose states are sets of FST states with costs. setHash() and
 * sameSet() serve to recognise a set seen before, and prune() limits its size and cost range. The
 * remaining code labels set elements for state descriptions: each element kind has one arc type
 * object, and classifyAlongEpsilons() spreads the kinds along epsilon arcs from the elements
 * already marked.
 */
#include "ravix/decoder/generic_fst_lm.h"

namespace ravix {
namespace generic_fst_lm {

// Depends on the order of the elements and leaves their costs out, so sets that differ only in
// cost share a hash and sameSet() has to tell them apart. States 3 and 5 give 3, then 3 * 23531 +
// 5 = 70598; larger values wrap modulo 2^32.
uint32_t setHash(const StateSet& set) {
  uint32_t h = 0;
  uint32_t m = 1;
  for (const StateSetElement& e : set) {
    h = h * m + static_cast<uint32_t>(e.state);
    m = m * 23531u;
  }
  return h;
}

// Compares position by position, so both sets must list their states in the same order. Costs
// count as equal when their quantised values are.
bool sameSet(const StateSet& a, const StateSet& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].state != b[i].state || quantised(a[i].cost) != quantised(b[i].cost)) return false;
  }
  return true;
}

// Applies the size limit first, then the beam measured from the best remaining cost, and returns
// whether anything was removed. The order of the elements is not kept, although setHash() and
// sameSet() depend on it.
bool prune(StateSet& set, uint32_t maxActive, float beam) {
  bool removed = false;
  if (set.size() > maxActive) {
    // A partial ordering is enough: it moves the maxActive best elements to the front, and the
    // resize drops the rest.
    std::nth_element(set.begin(), set.begin() + (maxActive - 1), set.end(), better);
    set.resize(maxActive);
    removed = true;
  }
  // An infinite beam removes nothing, and an empty set has no best element to dereference.
  if (std::isinf(beam) || set.empty()) return removed;
  const float best = std::min_element(set.begin(), set.end(), better)->cost;
  for (size_t i = 0; i < set.size();) {
    if (set[i].cost > beam + best) {
      // The last element fills the gap, so i stays put to test it next. With costs 1, 4, 2.5 and a
      // beam of 2 the bound is 3: 2.5 replaces 4, is tested in turn and stays.
      set[i] = set.back();
      set.pop_back();
      removed = true;
    } else {
      ++i;
    }
  }
  return removed;
}

}  // namespace generic_fst_lm

// Each class gets a single static instance. kindOf() identifies a type by the address of that
// instance, so there must be no second one in use.
#define RAVIX_GENERIC_FST_LM_SDAT(Class, Name, Symbol)  \
  const Class& Class::instance() {                      \
    static const Class kInstance;                       \
    return kInstance;                                   \
  }                                                     \
  const std::string& Class::name() const {              \
    static const std::string kName = Name;              \
    return kName;                                       \
  }                                                     \
  const std::string& Class::separator() const {         \
    static const std::string kSymbol = Symbol;          \
    return kSymbol;                                     \
  }

RAVIX_GENERIC_FST_LM_SDAT(GenericFstLmStateSetElementBestSDAT, "GenericFstLmStateSetElementBest", "||*")
RAVIX_GENERIC_FST_LM_SDAT(GenericFstLmStateSetElementPrecursorSDAT, "GenericFstLmStateSetElementPrecursor", "||+")
RAVIX_GENERIC_FST_LM_SDAT(GenericFstLmStateSetElementFinalistSDAT, "GenericFstLmStateSetElementFinalist", "||f")
RAVIX_GENERIC_FST_LM_SDAT(GenericFstLmStateSetElementSDAT, "GenericFstLmStateSetElement", "||")

#undef RAVIX_GENERIC_FST_LM_SDAT

const fst::SDArcType& arcTypeOf(GenericFstLmElementKind kind) {
  switch (kind) {
    case GenericFstLmElementKind::BEST:
      return GenericFstLmStateSetElementBestSDAT::instance();
    case GenericFstLmElementKind::PRECURSOR:
      return GenericFstLmStateSetElementPrecursorSDAT::instance();
    case GenericFstLmElementKind::FINALIST:
      return GenericFstLmStateSetElementFinalistSDAT::instance();
    case GenericFstLmElementKind::PLAIN:
      break;
  }
  return GenericFstLmStateSetElementSDAT::instance();
}

// Compares addresses without dereferencing, so a null or foreign type counts as PLAIN.
GenericFstLmElementKind kindOf(const fst::SDArcType* type) {
  if (type == &GenericFstLmStateSetElementBestSDAT::instance()) return GenericFstLmElementKind::BEST;
  if (type == &GenericFstLmStateSetElementPrecursorSDAT::instance()) return GenericFstLmElementKind::PRECURSOR;
  if (type == &GenericFstLmStateSetElementFinalistSDAT::instance()) return GenericFstLmElementKind::FINALIST;
  return GenericFstLmElementKind::PLAIN;
}

// Children of the description and entries of epsilonArcs are indexed like the set. An epsilon
// entry of e names another element p and the arc cost that leads from p's cost to e's. The kinds
// are worked through from best to precursor to finalist, so an element reached in several ways
// keeps the strongest one.
void classifyAlongEpsilons(const StateSet& set, const std::vector<std::vector<std::pair<size_t, float>>>& epsilonArcs,
                           fst::StateDescription& description) {
  using generic_fst_lm::quantised;
  using Kind = GenericFstLmElementKind;
  std::vector<size_t> best;
  std::vector<size_t> precursor;
  std::vector<size_t> finalist;
  for (size_t i = 0; i < set.size(); ++i) {
    switch (kindOf(description.GetChild(i).arcType)) {
      case Kind::BEST:
        best.push_back(i);
        break;
      case Kind::PRECURSOR:
        precursor.push_back(i);
        break;
      case Kind::FINALIST:
        finalist.push_back(i);
        break;
      case Kind::PLAIN:
        break;
    }
  }
  std::vector<bool> visited(set.size(), false);
  // Hands out each element once across all three lists, which settles its kind at the first visit
  // and ends the loops even when epsilon arcs form a cycle.
  const auto take = [&visited](std::vector<size_t>& list, size_t& element) {
    while (!list.empty()) {
      element = list.back();
      list.pop_back();
      if (!visited[element]) {
        visited[element] = true;
        return true;
      }
    }
    return false;
  };
  size_t e = 0;
  while (take(best, e)) {
    description.GetChild(e).arcType = &arcTypeOf(Kind::BEST);
    // If e costs 3 and the arc 1, a p with cost 2 explains e's cost exactly and is best too. A p
    // whose sum differs after quantising is merely a precursor.
    for (const auto& [p, cost] : epsilonArcs[e]) {
      (quantised(set[e].cost) == quantised(cost + set[p].cost) ? best : precursor).push_back(p);
    }
  }
  while (take(precursor, e)) {
    description.GetChild(e).arcType = &arcTypeOf(Kind::PRECURSOR);
    for (const auto& entry : epsilonArcs[e]) precursor.push_back(entry.first);
  }
  while (take(finalist, e)) {
    // Elements marked best or precursor have been visited by now, so one that arrives here is
    // either plain or a finalist already.
    if (kindOf(description.GetChild(e).arcType) == Kind::PLAIN) {
      description.GetChild(e).arcType = &arcTypeOf(Kind::FINALIST);
    }
    for (const auto& entry : epsilonArcs[e]) finalist.push_back(entry.first);
  }
}

}  // namespace ravix
