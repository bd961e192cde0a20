// Hierarchical Gaussian-mixture model files, read from a stream and mapped
// in place; whatever loads must score without reading out of bounds.
#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/scorer/flat_gmm_models.h"
#include "ravix/scorer/on_demand_gmm_scorers.h"

namespace {

// Loads each input twice, from a stream and from memory in place, and scores a few constant frames
// with whatever model results. A standard exception counts as a normal refusal, so a run fails
// only on a crash or another kind of error.
void score(const boost::shared_ptr<ravix::HierarchicalDiagGmmModel>& model) {
  const int32_t dim = model->clusters().dim();
  // A model without dimensions has nothing to score, and the cap on pdfs bounds the work per
  // input.
  if (dim == 0 || model->members().numPdfs() > 4096) return;
  auto window = boost::make_shared<ravix::SlidingFirstAndSecondDiagOrderFeatureWindow>(2);
  ravix::HierarchicalOnDemandDiagGmmFeatureBatchScorerInternal scorer(model, window, 2, 1.0f, false);
  kaldi::Vector<float> x(dim);
  x.Set(0.25f);
  for (int frame = 0; frame < 3; ++frame) {
    window->pushFrame(x);
    // Scores are computed only once the window has all the frames it needs.
    if (window->framesToFill() > 0) continue;
    scorer.computeScores();
    for (int p = 0; p < scorer.numScores(); ++p) scorer.getScoreShelf()->getScore(p);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    std::istringstream in(bytes);
    ravix::GmmFileReader reader(in, ravix::kHierarchicalDiagGmmMagic);
    auto model = boost::make_shared<ravix::HierarchicalDiagGmmModel>();
    model->read(reader);
    score(model);
  } catch (const std::exception&) {
  }
  try {
    // Rounded up to whole words plus one: 9 bytes give 3 words, and an empty input still has
    // storage. The reader is told the true size.
    std::vector<uint64_t> image((size + 7) / 8 + 1);
    std::copy(data, data + size, reinterpret_cast<uint8_t*>(image.data()));
    ravix::GmmFileReader reader(reinterpret_cast<const char*>(image.data()), size, ravix::kHierarchicalDiagGmmMagic);
    auto model = boost::make_shared<ravix::HierarchicalDiagGmmModel>();
    model->read(reader);
    score(model);
  } catch (const std::exception&) {
  }
  return 0;
}
