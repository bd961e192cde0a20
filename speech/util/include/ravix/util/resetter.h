// Network resets: resetters decide at which frames recurrent networks start
// afresh; the reset processor marks those frames for the scorers.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "ravix/core/pipeline.h"
#include "ravix/primitives/frame_payload.h"
#include "ravix/processing/processor.h"
#include "ravix/util/ravix_frame_model.h"
#include "ravix_export.h"

namespace ravix {

// Keeps the choice of reset frames apart from the work done on them. A resetter is asked about a
// frame through shouldReset, and onReset then tells it that the reset took place, which is how the
// frame-based kind starts counting anew. Resetters can be combined through MultiResetter, and
// ResetProcessor owns the one it is given, so that counting state belongs to a single processor.
class RAVIX_API Resetter {
 public:
  virtual ~Resetter();
  virtual bool shouldReset(int32_t frame) = 0;
  virtual void onReset(int32_t frame) = 0;
  virtual bool isLastFrameBeforeReset(int32_t frame) = 0;
};

class RAVIX_API FrameBasedResetter : public Resetter {
 public:
  explicit FrameBasedResetter(int32_t interval) : interval_(interval) {}
  // Changes nothing, so once due it stays true for later frames until onReset is called. With an
  // interval of 300 and last_ at 0, frame 299 gives false and frame 300 gives true.
  bool shouldReset(int32_t frame) override { return frame - last_ >= interval_; }
  void onReset(int32_t frame) override { last_ = frame; }
  // Tests equality, not a range: with those numbers only frame 299 matches, and frame 300 no
  // longer does.
  bool isLastFrameBeforeReset(int32_t frame) override { return last_ + interval_ == frame + 1; }

 private:
  int32_t interval_;
  int32_t last_ = 0;
};

class RAVIX_API MultiResetter : public Resetter {
 public:
  explicit MultiResetter(std::vector<std::unique_ptr<Resetter>> members) : members_(std::move(members)) {}
  bool shouldReset(int32_t frame) override;
  void onReset(int32_t frame) override;
  bool isLastFrameBeforeReset(int32_t frame) override;

 private:
  std::vector<std::unique_ptr<Resetter>> members_;
};

using FramePtr = boost::shared_ptr<FramePayload>;

class RAVIX_API ResetProcessor : public Processor<FramePtr, FramePtr> {
 public:
  ResetProcessor(std::shared_ptr<RecognitionContext> context, std::unique_ptr<Resetter> resetter,
                 std::set<primitives::FeatureTypeT> featureTypes);

 protected:
  void process(FramePtr payload) override;
  void processSessionEnd() override;

 private:
  std::unique_ptr<Resetter> resetter_;
  int64_t lastFrameIndex_ = -1;
  std::set<primitives::FeatureTypeT> featureTypes_;
  std::map<primitives::FeatureTypeT, bool> present_;
  bool firstFrame_ = true;
};

// Appends a reset processor every `intervalMsec` (none for -1).
RAVIX_API void addResetProcessor(Pipeline& pipeline, const std::shared_ptr<RecognitionContext>& context,
                                 int32_t intervalMsec, const RavixFrameModel& frameModel,
                                 const std::set<primitives::FeatureTypeT>& featureTypes);

}  // namespace ravix
