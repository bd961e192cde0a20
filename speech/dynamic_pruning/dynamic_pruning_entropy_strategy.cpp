/*
 * Turns a list of (entropy, beam) points into a table of line segments and reads beams from it.
 * The constructor checks the points and stores, for n of them, n + 2 entries in increasing
 * entropy; getBeam finds the entry that starts below the given entropy and follows its slope. The
 * factory at the end picks a strategy by its configured name.
 */
#include <algorithm>
#include <boost/make_shared.hpp>
#include <limits>
#include <stdexcept>

#include "ravix/dynamic_pruning/dynamic_pruning_strategy.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

// Where the point checks report from: the source and lines their messages
// have always named.
const char* const kDynamicPruningEntropyStrategySource = "dynamic_pruning/dynamic_pruning_entropy_strategy";
constexpr int kNotEmptyLine = 37;
constexpr int kEntropyLine = 44;
constexpr int kBeamLine = 45;
constexpr int kOrderLine = 46;
constexpr int kLastBeamLine = 53;
constexpr float kBelowAnyEntropy = -1.0f;

void check(bool ok, const char* condition, int line) {
  if (!ok)
    throwRuntimeErrorAt(std::string("assertion \"") + condition + "\" failed", kDynamicPruningEntropyStrategySource,
                        line);
}

}  // namespace

DynamicPruningStrategy::~DynamicPruningStrategy() = default;

float DynamicPruningDegenerateStrategy::getBeam(const DynamicPruningState&) const {
  throw std::runtime_error("Not implemented for degenerate dynamic pruning");
}

DynamicPruningEntropyStrategy::DynamicPruningEntropyStrategy(const std::vector<DynamicPruningPoint>& points) {
  check(!points.empty(), "!points.empty()", kNotEmptyLine);
  segments_.push_back({kBelowAnyEntropy, points.front().beam, 0.0f});
  // Written as i + 1 < size so that a single point skips the loop; its table then has just the
  // flat entries.
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const DynamicPruningPoint& p = points[i];
    const DynamicPruningPoint& q = points[i + 1];
    check(p.entropy >= 0, "points[i].entropy >= 0", kEntropyLine);
    check(p.beam >= 0, "points[i].beam >= 0", kBeamLine);
    // Strict order also keeps the divisor of the slope below positive.
    check(p.entropy < q.entropy, "points[i].entropy < points[i + 1].entropy", kOrderLine);
    segments_.push_back({p.entropy, p.beam, (q.beam - p.beam) / (q.entropy - p.entropy)});
  }
  segments_.push_back({points.back().entropy, points.back().beam, 0.0f});
  // The loop checks the beam of the first point of each pair, which leaves out the last one.
  check(points.back().beam >= 0, "points.back().beam >= 0", kLastBeamLine);
  segments_.push_back({std::numeric_limits<float>::infinity(), points.back().beam, 0.0f});
}

float DynamicPruningEntropyStrategy::getBeam(const DynamicPruningState& state) const {
  const float x = state.entropy;
  // Points (1, 8) and (3, 12) give entries at -1, 1, 3 and infinity. Entropy 2 finds the entry at
  // 3, steps back to the one at 1 with slope 2, and yields 8 + 2 * 1 = 10.
  auto found = std::lower_bound(segments_.begin(), segments_.end(), x,
                                [](const Segment& s, float value) { return s.entropy < value; });
  // Entropies are never negative; one at or below the first segment's
  // bound takes the first segment's beam.
  if (found == segments_.begin()) return segments_.front().beam;
  const Segment& s = *(found - 1);
  return s.beam + s.slope * (x - s.entropy);
}

boost::shared_ptr<DynamicPruningStrategy> createDynamicPruningStrategy(const DynamicPruningConfig& config) {
  if (config.strategy.empty()) {
    util::logMessage(util::LOG_INFO, "Dynamic Pruning strategy is empty");
    // Callers must test for this empty pointer; "degenerate" instead gives an object that reports
    // itself inactive.
    return {};
  }
  if (config.strategy == "degenerate") return boost::make_shared<DynamicPruningDegenerateStrategy>();
  if (config.strategy == "entropy") return boost::make_shared<DynamicPruningEntropyStrategy>(config.points);
  throw std::runtime_error("Unknown Dynamic Pruning strategy " + config.strategy);
}

}  // namespace ravix
