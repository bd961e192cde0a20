// The per-frame meta-data elements a search decoder posts: of one frame of
// one decoder sub-unit. A frame decoded after the session end (a final
// push) carries the number of such frames so far, 0 otherwise.
#pragma once

#include <array>
#include <cstdint>

#include "ravix/util/meta_data.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API DecoderFrameMetaDataEvent : public FrameLevelMetaDataEvent {
 public:
  DecoderFrameMetaDataEvent(uint64_t frame, int32_t subunit) : frameIndex_(frame), subunit_(subunit) {}
  ~DecoderFrameMetaDataEvent() override;
  uint64_t frameIndex() const { return frameIndex_; }
  int32_t subunitIndex() const override { return subunit_; }

 private:
  uint64_t frameIndex_;
  int32_t subunit_;
};

struct RAVIX_API PerFramePruningThresholdData : public DecoderFrameMetaDataEvent {
  PerFramePruningThresholdData(uint64_t frame, int32_t subunit, int64_t activeTokens, double beam,
                               uint32_t sessionEndFrames)
      : DecoderFrameMetaDataEvent(frame, subunit),
        activeToksCount(activeTokens),
        searchBeam(beam),
        sessionEndFrameCount(sessionEndFrames) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  bool finalPush() const { return sessionEndFrameCount != 0; }

  int64_t activeToksCount;
  double searchBeam;
  uint32_t sessionEndFrameCount;
};

struct RAVIX_API PerFrameEndPointingData : public DecoderFrameMetaDataEvent {
  PerFrameEndPointingData(uint64_t frame, int32_t subunit, int64_t nonSpeechCount, double pause, double finalPause,
                          double finalPauseWithBestNSfinal, double finalPauseWithContext, double costOffset,
                          double bestCost, double total)
      : DecoderFrameMetaDataEvent(frame, subunit),
        bestTokNonSpeechCount(nonSpeechCount),
        expectedPauseDuration(pause),
        expectedFinalPauseDuration(finalPause),
        expectedFinalPauseWithBestNSfinal(finalPauseWithBestNSfinal),
        expectedFinalPauseWithContext(finalPauseWithContext),
        logTotalCostOffset(costOffset),
        oneBestCost(bestCost),
        totalCost(total) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }

  int64_t bestTokNonSpeechCount;
  double expectedPauseDuration;
  double expectedFinalPauseDuration;
  double expectedFinalPauseWithBestNSfinal;
  double expectedFinalPauseWithContext;
  double logTotalCostOffset;
  double oneBestCost;
  double totalCost;
};

// One of a frame's best tokens.
struct RAVIX_API FrameBestToken {
  int64_t state = 0;
  int64_t label = 0;  // input label at the end of the token's last emitting arc
  double acousticScore = 0.0;
  double graphScore = 0.0;
  double totalScore = 0.0;
};

// The frame's best tokens by total, acoustic and graph score, in that order.
struct RAVIX_API PerFrameBestScoreData : public DecoderFrameMetaDataEvent {
  static constexpr size_t kTokens = 3;
  PerFrameBestScoreData(uint64_t frame, int32_t subunit, const std::array<FrameBestToken, kTokens>& best,
                        uint32_t sessionEndFrames)
      : DecoderFrameMetaDataEvent(frame, subunit), tokens(best), sessionEndFrameCount(sessionEndFrames) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  bool finalPush() const { return sessionEndFrameCount != 0; }

  std::array<FrameBestToken, kTokens> tokens;
  uint32_t sessionEndFrameCount;
};

}  // namespace ravix
