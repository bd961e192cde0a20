// The one-pass tarvek decoder: the decoder processor around the flat-token
// tarvek search. It decodes frame by frame, builds the search's word lattice
// incrementally every few frames, and makes results of the search's best
// path, its per-frame speech labels and (with a lattice beam above 1) a
// word lattice determinised over words. It has no token trellis.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "kaldi/decoder/faster-decoder.h"
#include "ravix/decoder/kaldi_decoder.h"
#include "ravix/decoder/search_space_impl.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API TarvekDecoder : public KaldiDecoder {
 public:
  // Gives the search its options from the configuration. A lattice build
  // interval below 1 is std::invalid_argument.
  TarvekDecoder(std::shared_ptr<RecognitionContext> context, const SingleDecoderConfig& decoderConfig,
                const DecoderSettingsRecord& decoderSettings,
                boost::shared_ptr<const kaldi::TransitionModel> transitionModel,
                const RavixRecognitionFrameModel& frameModel, boost::shared_ptr<Id2phone> id2phone,
                boost::shared_ptr<DecodingGraphStatistics> statisticsSource, const fst::Fst<fst::StdArc>& graph,
                int32_t frameLimit, boost::shared_ptr<Tarvek::SearchSpaceBase> searchSpace, int32_t subunitIndex,
                bool fullEndpointingData, std::shared_ptr<const util::SteadyClock> cpuClock = threadCpuClock());
  ~TarvekDecoder() override;

  void reset() override;
  int getSubunitIndex() override { return mSubunitIndex; }
  float getFrameBestCost(int frame) override { return mSearchSpace->bestCost(); }
  // std::runtime_error: this decoder keeps no trellis.
  boost::shared_ptr<kaldi::Trellis> GetTrellisPtr() override;
  bool ReachedFinal(bool useGivenFrame, uint64_t frame) override;
  bool prepareResult(bool endOfUtterance, bool limitFrames, uint64_t frameCount) override;
  void InitDecoding() override;
  bool GetBestPath(kaldi::Lattice* bestPath) override;
  void decodeFrame(int frame, kaldi::DecodableInterface& decodable, bool sessionEndFrame, bool skip) override;
  int getNumActiveTokens() override { return mSearchSpace->numActiveTokens(); }
  ResultPtr getResult(bool reachedFinal, int kind, const FrameInformation& frameInformation,
                      std::shared_ptr<const AudioPayload> audio, const boost::optional<EndRange>& endRange) override;
  boost::shared_ptr<SubunitEndPointFeatures> getEndpointFeatures() override;
  boost::shared_ptr<OneBestInfo> getOneBestInfo() override;

  const Tarvek::SearchSpaceBase& searchSpace() const { return *mSearchSpace; }
  int32_t latticeBuildInterval() const { return mLatticeBuildInterval; }
  // The lattice built so far and the frame of each of its states.
  const kaldi::Lattice& lattice() const { return mLattice; }
  const std::vector<int32_t>& latticeFrames() const { return mLatticeFrames; }

  int32_t trailingFrameLimit() const { return mFrameLimit; }
  bool fullEndpointingData() const { return mFullEndpointingData; }

 private:
  boost::shared_ptr<kaldi::CompactLattice> determinizedLattice(const std::vector<int32_t>& frameLabels) const;

  kaldi::FasterDecoder mOneBestDecoder;
  int32_t mFrameLimit;
  boost::shared_ptr<Tarvek::SearchSpaceBase> mSearchSpace;
  bool mStateAlign;
  bool mLatticeOutput;
  kaldi::Lattice mLattice;
  std::vector<int32_t> mLatticeFrames;
  int32_t mSubunitIndex;
  int32_t mLatticeBuildInterval;
  bool mFullEndpointingData;
};

}  // namespace ravix
