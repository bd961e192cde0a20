// What the rows of results_bench share: the decoded utterances, the final
// result of one utterance as the lattice decoder hands it on, and the
// confusion-network stage over it.
#ifndef RESULTS_BENCH_RESULT_STAGES_H
#define RESULTS_BENCH_RESULT_STAGES_H

#include <boost/make_shared.hpp>
#include <cstdint>
#include <memory>

#include "bench/random_lattices.h"
#include "ravix/results/lattice_to_confusion_network.h"
#include "ravix/util/recognition_context.h"

namespace results_bench {

constexpr int kFramesPerUtterance = 300;  // 3 s at 100 frames per second

using Payload = ravix::LargeVocabResultPayloadPtr;

struct Utterance {
    kaldi::CompactLattice lattice;
    // The search counts of every frame, as the decoder posts them.
    bench::FrameCounts frameCounts;
    double decodingSeconds = 0;
    bool sortedByDeterminiser = false;
};

inline Payload finalPayload(const kaldi::CompactLattice& lattice, uint64_t utterance) {
    auto payload = boost::make_shared<ravix::LargeVocabResultPayload>();
    payload->lattice = boost::make_shared<kaldi::CompactLattice>(lattice);
    payload->utteranceIndex = utterance;
    payload->numAudioFramesCurrentUtterance = kFramesPerUtterance;
    payload->lastFrameIndex = kFramesPerUtterance - 1;
    payload->numFrames = kFramesPerUtterance;
    payload->resultType = ravix::ASR_FINISHED;
    payload->resultIndex = 1;
    return payload;
}

inline boost::shared_ptr<ravix::Lattice2ConfusionNetworkProcessor> makeNetworkBuilder(
    const std::shared_ptr<ravix::RecognitionContext>& context, const std::shared_ptr<ravix::ID2TokenMap>& tokens) {
    static const ravix::FrameLayout kFrameLayout = {{0, 0, 0, 0, 1, 1, 0}};
    return boost::make_shared<ravix::Lattice2ConfusionNetworkProcessor>(ravix::ConfusionNetworkSettings{}, context,
                                                                        tokens, 1.0f, kFrameLayout, nullptr, nullptr);
}

}  // namespace results_bench

#endif
