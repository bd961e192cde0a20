// Dynamic pruning: the search beam of the next frame as a function of how
// uncertain the search is (the entropy of its token costs).
#pragma once

#include <boost/shared_ptr.hpp>
#include <vector>

#include "ravix/config/decoder_config.h"
#include "ravix_export.h"

namespace ravix {

// What the search records each frame for its strategy; only the entropy is
// read by the strategies.
struct DynamicPruningState {
  int frameNumber = 0;
  std::vector<float> perFrameValues;
  float entropy = 0.0f;

  void clear() { *this = DynamicPruningState(); }
};

class RAVIX_API DynamicPruningStrategy {
 public:
  // The search asks for a beam only while this is true.
  virtual bool isActive(const DynamicPruningState& state) const = 0;
  virtual float getBeam(const DynamicPruningState& state) const = 0;
  virtual ~DynamicPruningStrategy();
};

// Keeps the configured beam.
class RAVIX_API DynamicPruningDegenerateStrategy : public DynamicPruningStrategy {
 public:
  bool isActive(const DynamicPruningState&) const override { return false; }
  // Throws std::runtime_error: the degenerate strategy has no beam.
  float getBeam(const DynamicPruningState& state) const override;
};

// The beam interpolated linearly between configured (entropy, beam) points,
// constant below the first and above the last.
class RAVIX_API DynamicPruningEntropyStrategy : public DynamicPruningStrategy {
 public:
  // Points sorted by strictly increasing, non-negative entropy with
  // non-negative beams; other lists fail the engine's assertion.
  explicit DynamicPruningEntropyStrategy(const std::vector<DynamicPruningPoint>& points);
  bool isActive(const DynamicPruningState&) const override { return true; }
  float getBeam(const DynamicPruningState& state) const override;

 private:
  struct Segment {
    float entropy;
    float beam;
    float slope;
  };
  std::vector<Segment> segments_;
};

// The configured strategy; empty for an empty name. Throws
// std::runtime_error "Unknown Dynamic Pruning strategy <name>" otherwise.
RAVIX_API boost::shared_ptr<DynamicPruningStrategy> createDynamicPruningStrategy(const DynamicPruningConfig& config);

}  // namespace ravix
