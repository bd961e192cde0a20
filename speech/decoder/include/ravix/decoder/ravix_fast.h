// The engine's one-best decoder: the decoder processor around Kaldi's
// token-passing faster search, one frame at a time. It keeps one token per
// graph state and one predecessor chain per token: the best word sequence
// and its alignment, no lattice, no trellis, no language-model rescoring.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kaldi/decoder/faster-decoder.h"
#include "ravix/decoder/kaldi_decoder.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API RavixFasterDecoder : public KaldiDecoder, protected kaldi::FasterDecoder {
 public:
  // The search's options are the configuration's beam, max active, beam
  // delta and hash ratio; at most `trailingFrameLimit` emitting tokens are
  // walked for the trailing non-speech count.
  RavixFasterDecoder(std::shared_ptr<RecognitionContext> context, const SingleDecoderConfig& decoderConfig,
                     const DecoderSettingsRecord& decoderSettings,
                     boost::shared_ptr<const kaldi::TransitionModel> transitionModel,
                     const RavixRecognitionFrameModel& frameModel, boost::shared_ptr<Id2phone> id2phone,
                     boost::shared_ptr<DecodingGraphStatistics> statisticsSource, const fst::Fst<fst::StdArc>& graph,
                     int32_t trailingFrameLimit, std::shared_ptr<const util::SteadyClock> cpuClock = threadCpuClock());
  ~RavixFasterDecoder() override;

  void reset() override;
  // The cost (graph + acoustic) of the current one-best path.
  float getFrameBestCost(int frame) override;
  boost::shared_ptr<kaldi::Trellis> GetTrellisPtr() override;
  bool ReachedFinal(bool useGivenFrame, uint64_t frame) override;
  bool prepareResult(bool endOfUtterance, bool limitFrames, uint64_t frameCount) override;
  void InitDecoding() override;
  bool GetBestPath(kaldi::Lattice* bestPath) override;
  void decodeFrame(int frame, kaldi::DecodableInterface& decodable, bool sessionEndFrame, bool skip) override;
  int getNumActiveTokens() override { return static_cast<int>(toks_.Size()); }
  ResultPtr getResult(bool reachedFinal, int kind, const FrameInformation& frameInformation,
                      std::shared_ptr<const AudioPayload> audio, const boost::optional<EndRange>& endRange) override;
  boost::shared_ptr<SubunitEndPointFeatures> getEndpointFeatures() override;
  boost::shared_ptr<OneBestInfo> getOneBestInfo() override;
  int32_t trailingFrameLimit() const { return mTrailingFrameLimit; }

 private:
  int32_t mTrailingFrameLimit;
};

}  // namespace ravix
