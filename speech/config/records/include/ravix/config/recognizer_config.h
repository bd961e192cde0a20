// The recogniser configuration record. The configuration providers fill
// it; the recognition context keeps a copy and reads no field itself.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "ravix/config/fe_config_records.h"
#include "ravix/config/watermark_config.h"

namespace ravix {

class FingerprinterWindowConfig;

// ERLE suppression: enabled 0 disabled, 1 enabled, 2 shadow mode (any
// non-zero value enables it); the share of the wake word that must carry
// the ERLE flag, and the probability that a due suppression is applied.
struct ErleProcessorConfig {
  uint8_t enabled = 0;               // "recognizer.erle.enabled"
  float suppressThreshold = 1.0f;    // "recognizer.erle.suppress_threshold"
  float suppressProbability = 0.995f;  // "recognizer.erle_suppress_probability"
};

struct RecognizerConfig {
  uint32_t minDigitalSilenceFramePercent = 0;
  // "recognizer.acoustic_event_detection.config_filepath"
  std::string acousticEventDetectionConfigFilepath;
  // The acoustic-event detector's frame stacking, set by its configuration.
  boost::shared_ptr<FrameStackerConfig> acousticEventFrameStackerConfig;
  // "recognizer.mute_state.client_property_name"
  std::string muteStateClientPropertyName;
  // "recognizer.mute_state.digital_silence_buffer_num_frames"
  uint32_t muteStateDigitalSilenceBufferNumFrames = 0;
  // "scorer.batch_scorer_reset_interval_msec"
  int32_t batchScorerResetIntervalMsec = 0;
  // The fingerprinter's summing window (uniform when none).
  boost::shared_ptr<const FingerprinterWindowConfig> fingerprinterWindowConfig;
  boost::shared_ptr<const ErleProcessorConfig> erleConfig = boost::shared_ptr<const ErleProcessorConfig>(
      new ErleProcessorConfig());
  // The audio watermark keys and windows; none without watermarking.
  boost::shared_ptr<WatermarkDecoderConfig> watermarkDecoderConfig;
  // "recognizer.context_interpreter.json_filename": the model's
  // input-context interpreter file; empty when it has none.
  std::string contextInterpreterJsonFilename;
  // "recognizer.context_interpreter.save_directory": where the context FSTs
  // of each request are written; empty writes none.
  std::string contextInterpreterSaveDirectory;
  // "recognizer.publish_preview_results"
  bool publishPreviewResults = false;
  // The preview interval override in milliseconds; used when positive.
  int32_t previewIntervalMsecOverride = -1;
};

}  // namespace ravix
