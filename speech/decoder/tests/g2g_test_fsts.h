// Small word-to-word FSTs written as arc lists, and an FST source that
// answers names from a map and records what it was asked, for the tests of
// the G2G provider and the lattice augmenter.
#pragma once

#include <fst/vector-fst.h>

#include <boost/make_shared.hpp>
#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ravix/decoder/universal_fst_source.h"

namespace ravix {
namespace test_support {

struct G2GArc {
  int from;
  int ilabel;
  int olabel;
  float cost;
  int to;
};

// States 0..max; state 0 starts; `finals` maps final states to costs.
inline fst::StdVectorFst g2gFst(std::initializer_list<G2GArc> arcs, const std::map<int, float>& finals) {
  fst::StdVectorFst out;
  int states = 1;
  for (const auto& arc : arcs) states = std::max({states, arc.from + 1, arc.to + 1});
  for (const auto& final : finals) states = std::max(states, final.first + 1);
  for (int state = 0; state < states; ++state) out.AddState();
  out.SetStart(0);
  for (const auto& arc : arcs) out.AddArc(arc.from, fst::StdArc(arc.ilabel, arc.olabel, arc.cost, arc.to));
  for (const auto& final : finals) out.SetFinal(final.first, final.second);
  return out;
}

class RecordingFstSource : public UniversalFstSource {
 public:
  explicit RecordingFstSource(boost::shared_ptr<FstElementsSource> loader = nullptr)
      : UniversalFstSource(nullptr, nullptr, std::move(loader)) {}
  FstAndKind lookupFst(const std::string& name) const override {
    asked.push_back(name);
    const auto found = fsts.find(name);
    return found == fsts.end() ? FstAndKind{nullptr, 0} : FstAndKind{found->second, 0};
  }
  FstAndKind lookupFstWithoutPlaceholder(const std::string& name) const override { return lookupFst(name); }
  void add(const std::string& name, const fst::StdVectorFst& fst) {
    fsts[name] = boost::make_shared<const fst::StdVectorFst>(fst);
  }

  std::map<std::string, ConstStdFstPtr> fsts;
  mutable std::vector<std::string> asked;
};

}  // namespace test_support
}  // namespace ravix
