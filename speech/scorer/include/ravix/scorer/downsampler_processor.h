// Passes on one frame of every group of k for low-frame-rate scorers; the
// other frames travel on as events (marked downsampled) so that frame
// counters downstream still see them. The selection is the node graph's
// downsampling node, fed one frame at a time.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>

#include "ravix/core/pipeline.h"
#include "ravix/node/downsampler.h"
#include "ravix/primitives/frame_payload.h"
#include "ravix/processing/processor.h"
#include "ravix/util/recognition_context.h"
#include "ravix_export.h"

namespace ravix {

// The event sent for a frame the downsampler did not keep.
struct RAVIX_API DownsampledFramePayload {
  explicit DownsampledFramePayload(boost::shared_ptr<FramePayload> frame) : frame(std::move(frame)) {}
  boost::shared_ptr<FramePayload> frame;
};

class RAVIX_API DownsamplerProcessor
    : public Processor<boost::shared_ptr<FramePayload>, boost::shared_ptr<FramePayload>> {
 public:
  // Keeps position 0 of each group with keepFirstFrame, else position k - 1.
  DownsamplerProcessor(std::shared_ptr<RecognitionContext> context, uint32_t lfrFrameCount, bool keepFirstFrame);
  ~DownsamplerProcessor() override;

 protected:
  void process(boost::shared_ptr<FramePayload> payload) override;

 private:
  std::unique_ptr<node_downsampler::NodeDownsampler> node_;
};

// Appends a downsampler keeping the first frame of each group when the
// count is at least 2; otherwise does nothing.
RAVIX_API void addDownsamplerProcessor(Pipeline& pipeline, std::shared_ptr<RecognitionContext> context,
                                       uint32_t lfrFrameCount);

}  // namespace ravix
