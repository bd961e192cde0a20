// What the rest of the engine sees of a search decoder: its counters, its
// transition model, its frame model's conversions between decoded frames,
// front-end frames and milliseconds, and how many subunits it decodes for.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>

#include "kaldi/hmm/transition-model.h"
#include "ravix/config/decoder_config.h"
#include "ravix/util/ravix_frame_model.h"
#include "ravix_export.h"

namespace ravix {

class RecognitionContext;

// Frame-count conversions of a frame model (shift S us, LFR count L, time
// reduction T). The conversions to decoded frames fail the assertion
// "mLfrFrameCount != 0" when L is 0.
// n decoded frames span (n - 1) * L * T + 1 front-end frames; 0 for n = 0.
RAVIX_API uint64_t decodedToFrontEndFrames(const RavixFrameModel& model, uint64_t decodedFrames);
// ceil(f / (L * T)), computed in single precision as the decoders always did.
RAVIX_API uint64_t frontEndToDecodedFrames(const RavixFrameModel& model, uint64_t frontEndFrames);
// m / (S / 1000) front-end frames (remainders dropped), then as above.
RAVIX_API uint64_t msecToDecodedFrames(const RavixFrameModel& model, uint32_t msec);
// The front-end frames of n decoded frames times S / 1000.
RAVIX_API uint64_t decodedFramesToMsec(const RavixFrameModel& model, uint64_t decodedFrames);

class RAVIX_API DecoderInterface {
 public:
  virtual ~DecoderInterface();
  // Ends the current utterance; the decoder is ready for the next one.
  virtual void reset() = 0;
  virtual int averageActiveTokensPerFrame() = 0;
  // Expected trailing non-speech frames of the last decoded frame, when the
  // decoder computes it.
  virtual boost::optional<float> getExpectedBackporchFrame() = 0;
  virtual int getChannelNormHistoryFrameCount() = 0;
  virtual boost::shared_ptr<const kaldi::TransitionModel> getTransitionModel() = 0;
  virtual uint64_t getUtteranceIndex() = 0;
  virtual uint64_t getResultIndex() = 0;
  virtual uint64_t getPreviewIndex() = 0;
  virtual int getNumSubunits() = 0;
};

// The counters every decoder keeps.
class RAVIX_API DecoderCommonImpl : public DecoderInterface {
 public:
  DecoderCommonImpl(boost::shared_ptr<const kaldi::TransitionModel> transitionModel,
                    const RavixRecognitionFrameModel& frameModel);

  boost::optional<float> getExpectedBackporchFrame() override { return boost::none; }
  int getChannelNormHistoryFrameCount() override { return 0; }
  boost::shared_ptr<const kaldi::TransitionModel> getTransitionModel() override { return mTransitionModel; }
  uint64_t getUtteranceIndex() override { return mUtteranceIndex; }
  uint64_t getResultIndex() override { return mResultIndex; }
  uint64_t getPreviewIndex() override { return mPreviewIndex; }
  int getNumSubunits() override { return 1; }

  uint64_t numFramesDecodedCurrentUtterance() const { return mFramesDecodedCurrentUtterance; }
  // The front-end frames the current utterance's decoded frames span.
  uint64_t numFrontEndFramesCurrentUtterance() const {
    return decodedToFrontEndFrames(mFrameModel, mFramesDecodedCurrentUtterance);
  }
  uint64_t numFramesDecodedTotal() const { return mFramesDecodedTotal; }
  uint64_t numPreviewsCurrentUtterance() const { return mPreviewsCurrentUtterance; }
  int64_t lastFrameIndex() const { return mLastFrameIndex; }
  const RavixRecognitionFrameModel& frameModel() const { return mFrameModel; }

 protected:
  uint64_t mFramesDecodedCurrentUtterance = 0;
  uint64_t mFramesDecodedTotal = 0;
  uint64_t mPreviewsCurrentUtterance = 0;
  uint64_t mUtteranceIndex = 0;
  uint64_t mResultIndex = 0;
  uint64_t mPreviewIndex = 0;
  int64_t mLastFrameIndex = 0;
  const boost::shared_ptr<const kaldi::TransitionModel> mTransitionModel;
  const RavixRecognitionFrameModel mFrameModel;
  uint32_t mActiveTokenSum = 0;
};

// The base of every decoder that searches one decoding graph.
class RAVIX_API SingleDecoder : public DecoderCommonImpl {
 public:
  SingleDecoder(const SingleDecoderConfig& config, const DecoderSettingsRecord& settings,
                std::shared_ptr<RecognitionContext> context,
                boost::shared_ptr<const kaldi::TransitionModel> transitionModel,
                const RavixRecognitionFrameModel& frameModel);

  // The active-token sum over the frames of the current utterance, per frame.
  int averageActiveTokensPerFrame() override;
  virtual int getSubunitIndex() { return 0; }

  const SingleDecoderConfig& decoderConfig() const { return mConfig; }
  const DecoderSettingsRecord& decoderSettings() const { return mSettings; }

 protected:
  const SingleDecoderConfig mConfig;
  const DecoderSettingsRecord mSettings;
  bool mInited = false;
  std::shared_ptr<RecognitionContext> mRecognitionContext;
};

}  // namespace ravix
