/*
 * Gathers a session's audio samples and computes their MFCCs in one batch when the session ends.
 * Incoming payloads just fill samples_ and are not passed on; onSessionEnd turns the buffer into
 * feature rows and publishes one new frame per row.
 */
#include "ravix/signalprocessing/mfcc0.h"

#include <boost/make_shared.hpp>

#include "ravix/primitives/channel_type.h"
#include "ravix/util/located_error.h"

namespace ravix {

BatchMfccProcessor::BatchMfccProcessor(ContextPtr context, const kaldi::MfccOptions& options)
    : FeatureGeneratorProcessor("SyntheticStreamingMfcc", std::move(context)), kaldi::Mfcc(options) {}

void BatchMfccProcessor::processPayloadImpl(const FramePayloadPtr& payload) {
  RAVIX_ASSERT(payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS);
  const primitives::FeatureVector data = payload->channelFrameData(getFeatureType(), 0);
  // A payload without this feature adds no samples but still emits its stage 0 event.
  if (data) samples_.insert(samples_.end(), data->Data(), data->Data() + data->Dim());
  emitStageMetricsEvent(context_, static_cast<uint64_t>(payload->frameIndex()), 0, getName());
}

void BatchMfccProcessor::onSessionEnd() {
  kaldi::Vector<float> wave(static_cast<int32_t>(samples_.size()));
  std::copy(samples_.begin(), samples_.end(), wave.Data());
  // Each computation covers what came since the last one.
  samples_.clear();
  kaldi::Matrix<float> features;
  // The warp factor 1.0 leaves the mel bins unwarped, so the VTLN limits set in the builder have
  // no effect. Audio too short for a frame yields no rows, and nothing is published.
  Compute(wave, 1.0f, &features);
  for (int32_t j = 0; j < features.NumRows(); ++j) {
    auto frame = boost::make_shared<FramePayload>(nextFrameIndex_, 1);
    // Copies the row, since features is gone once this method returns.
    frame->setChannelFeature(boost::make_shared<kaldi::Vector<float>>(features.Row(j)), getFeatureType(), 0);
    emitStageMetricsEvent(context_, static_cast<uint64_t>(nextFrameIndex_), 1, getName());
    publish(frame);
    // Not reset here, so numbering runs on across sessions: after frames 0 to 97 the next session
    // starts at 98.
    ++nextFrameIndex_;
  }
}

boost::shared_ptr<BatchMfccProcessor> BatchMfccProcessorBuilder::build() const {
  kaldi::MfccOptions options;
  options.frame_opts = settings_.frameOptions;
  options.mel_opts.num_bins = settings_.numBins;
  options.mel_opts.low_freq = settings_.lowFreq;
  options.mel_opts.high_freq = settings_.highFreq;
  options.mel_opts.vtln_low = 400.0f;
  options.mel_opts.vtln_high = -400.0f;
  options.mel_opts.debug_mel = false;
  options.mel_opts.htk_mode = false;
  options.num_ceps = settings_.numCepstra;
  options.use_energy = settings_.useEnergy;
  options.energy_floor = settings_.energyFloor;
  options.raw_energy = settings_.rawEnergy;
  options.cepstral_lifter = settings_.cepstralLifter;
  options.htk_compat = false;
  return boost::make_shared<BatchMfccProcessor>(settings_.context, options);
}

}  // namespace ravix
