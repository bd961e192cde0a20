// The base of the payloads that carry one result of one utterance.
#pragma once

#include <cstdint>
#include <memory>

#include "ravix_export.h"

namespace ravix {

class AudioPayload;

class RAVIX_API ResultPayload {
 public:
  virtual ~ResultPayload();
  // The index that tells this payload's result apart; the utterance's here.
  virtual uint64_t resultIndexValue() const { return utteranceIndex; }

  uint64_t utteranceIndex = 0;  // within the recognition
  uint64_t numAudioFramesCurrentUtterance = 0;
  uint64_t numAudioFramesSecondCount = 0;
  uint64_t numFramesDecodedCurrentUtterance = 0;
  // The audio the result covers; may be empty.
  std::shared_ptr<const AudioPayload> originalAudio;
  // Absolute index of the utterance's last frame: its first is
  // lastFrameIndex + 1 - numAudioFramesCurrentUtterance.
  uint64_t lastFrameIndex = 0;
};

}  // namespace ravix
