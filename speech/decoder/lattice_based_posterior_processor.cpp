/*
 * Computes how probable the lattice's arcs are, spreads these probabilities over the decoded
 * frames, and derives statistics and a signal-to-noise ratio from them. A forward and a backward
 * pass give arc posteriors, which latticeFramePosteriors sums per frame and class; the caller's
 * class function decides whether classes are pdfs or speech against non-speech. These passes take
 * state 0 as the start and need arcs that lead to higher states, so process sorts the lattice
 * first. The payload is published in both branches of process, with whatever results could be
 * added.
 */
#include "ravix/decoder/lattice_based_posterior_processor.h"

#include <fst/topsort.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "kaldi/base/kaldi-math.h"
#include "ravix/decoder/signal_noise_ratio_calculator.h"
#include "ravix/results/lattice_posterior_events.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/metrics_timeline_scope.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

const char* const kLatticeBasedPosteriorProcessorSource = "decoder/lattice_based_posterior_processor";
// Line numbers reported with the errors below; they are fixed values and don't follow the position
// of the checks.
constexpr int kEnergyCollectorLine = 48;
constexpr int kUseStatsAccLine = 52;
constexpr int kTopSortedLine = 158;
constexpr int kFrameIndexLine = 179;
constexpr int kTwoClassesLine = 234;
const char* const kStageName = "compute_lattice_based_posterior";

constexpr int32_t kNonSpeechClass = 0;
constexpr int32_t kSpeechClass = 1;
// The logarithm of probability zero, the neutral start value for LogAdd.
constexpr float kLogZero = -std::numeric_limits<float>::infinity();

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using StateId = CompactLattice::StateId;

float costOf(const CompactLatticeWeight& weight) { return weight.Weight().Value1() + weight.Weight().Value2(); }

bool isTopSorted(const CompactLattice& lattice) {
  // Passing true makes the library compute the property if it isn't known yet, instead of
  // reporting it as unset.
  return lattice.Properties(fst::kTopSorted, true) & fst::kTopSorted;
}

// Sums over paths in the log domain: alpha[s] is the log of the summed probability of the ways
// from state 0 to s. In a sorted lattice alpha[s] is complete when the loop reaches s. The total
// adds up all complete paths and is the divisor for the posteriors.
std::vector<float> forwardScores(const CompactLattice& lattice, float* total) {
  const StateId states = lattice.NumStates();
  std::vector<float> alpha(states, kLogZero);
  if (states > 0) alpha[0] = 0.0f;
  *total = kLogZero;
  for (StateId s = 0; s < states; ++s) {
    for (fst::ArcIterator<CompactLattice> arcs(lattice, s); !arcs.Done(); arcs.Next()) {
      const CompactLatticeArc& arc = arcs.Value();
      alpha[arc.nextstate] = kaldi::LogAdd(alpha[arc.nextstate], alpha[s] - costOf(arc.weight));
    }
    const CompactLatticeWeight final = lattice.Final(s);
    if (final != CompactLatticeWeight::Zero()) *total = kaldi::LogAdd(*total, alpha[s] - costOf(final));
  }
  return alpha;
}

// A frame lists a class at most once; computeSnr relies on this when it assigns rather than adds.
void addToClass(std::vector<std::pair<int32_t, float>>& frame, int32_t cls, float posterior) {
  for (auto& entry : frame) {
    if (entry.first != cls) continue;
    entry.second += posterior;
    return;
  }
  frame.emplace_back(cls, posterior);
}

void addString(kaldi::Posterior& frames, size_t start, const std::vector<int32_t>& ids, float posterior,
               const std::function<int32_t(int32_t)>& classOf) {
  // One transition id stands for one frame. The range is checked before anything is written, so a
  // string that is too long leaves the frames as they were.
  if (start + ids.size() > frames.size()) {
    throw std::runtime_error("The lattice covers " + std::to_string(start + ids.size()) + " frames, more than the " +
                             std::to_string(frames.size()) + " decoded ones.");
  }
  for (size_t k = 0; k < ids.size(); ++k) addToClass(frames[start + k], classOf(ids[k]), posterior);
}

}  // namespace

// Returns a row per state, with the final weight in slot 0 and arc k in slot k + 1. Two paths of
// cost 1 give a total of -1 + ln 2 = -0.307, so each gets exp(-1 + 0.307) = 0.5. The lattice must
// already be sorted, which isn't checked here.
std::vector<std::vector<float>> latticeArcPosteriors(const CompactLattice& lattice) {
  float total = kLogZero;
  const std::vector<float> alpha = forwardScores(lattice, &total);
  const StateId states = lattice.NumStates();
  std::vector<float> beta(states, kLogZero);
  std::vector<std::vector<float>> posteriors(states);
  // Runs backwards so that beta of an arc's target is finished before it is read.
  for (StateId s = states - 1; s >= 0; --s) {
    const CompactLatticeWeight final = lattice.Final(s);
    const bool isFinal = final != CompactLatticeWeight::Zero();
    beta[s] = isFinal ? -costOf(final) : kLogZero;
    std::vector<float>& own = posteriors[s];
    own.push_back(0.0f);  // the final weight's slot
    for (fst::ArcIterator<CompactLattice> arcs(lattice, s); !arcs.Done(); arcs.Next()) {
      const CompactLatticeArc& arc = arcs.Value();
      const float x = beta[arc.nextstate] - costOf(arc.weight);
      beta[s] = kaldi::LogAdd(beta[s], x);
      own.push_back(std::exp(x + alpha[s] - total));
    }
    // A final weight without an alignment covers no frame, so its slot stays 0. Its cost still
    // counts in beta and in the total.
    if (isFinal && !final.String().empty()) own[0] = std::exp(alpha[s] - costOf(final) - total);
  }
  return posteriors;
}

// Gives each state the frame at which it begins, and adds an arc's posterior to the frames its ids
// cover. From a state at frame 10, an arc with three ids fills frames 10, 11 and 12 and puts its
// target at 13. Frames beyond the lattice stay empty.
kaldi::Posterior latticeFramePosteriors(const CompactLattice& lattice,
                                        const std::vector<std::vector<float>>& arcPosteriors, size_t frames,
                                        const std::function<int32_t(int32_t)>& classOf) {
  kaldi::Posterior perFrame(frames);
  if (!isTopSorted(lattice))
    throwRuntimeErrorAt("Input lattice must be topologically sorted.", kLatticeBasedPosteriorProcessorSource,
                        kTopSortedLine);
  const StateId states = lattice.NumStates();
  constexpr int64_t kUnset = -1;
  std::vector<int64_t> stateNextFrameIndex(states, kUnset);
  if (states > 0) stateNextFrameIndex[0] = 0;
  for (StateId s = 0; s < states; ++s) {
    if (stateNextFrameIndex[s] == kUnset) continue;  // not reachable from the start
    const size_t start = static_cast<size_t>(stateNextFrameIndex[s]);
    // Starts at 1 because slot 0 of the row holds the final weight's posterior.
    size_t arcIndex = 1;
    for (fst::ArcIterator<CompactLattice> arcs(lattice, s); !arcs.Done(); arcs.Next(), ++arcIndex) {
      const CompactLatticeArc& arc = arcs.Value();
      const std::vector<int32_t>& ids = arc.weight.String();
      const int64_t nextFrameIndex = static_cast<int64_t>(start + ids.size());
      int64_t& next = stateNextFrameIndex[arc.nextstate];
      if (next == kUnset) next = nextFrameIndex;
      // Paths that meet in a state must have used the same number of frames; otherwise the state
      // would have no single start frame and later posteriors would land on the wrong frames.
      if (next != nextFrameIndex) {
        throwRuntimeErrorAt("assertion \"stateNextFrameIndex[arc.nextstate] == nextFrameIndex\" failed",
                            kLatticeBasedPosteriorProcessorSource, kFrameIndexLine);
      }
      addString(perFrame, start, ids, arcPosteriors[s][arcIndex], classOf);
    }
    const CompactLatticeWeight final = lattice.Final(s);
    if (final != CompactLatticeWeight::Zero() && !final.String().empty()) {
      addString(perFrame, start, final.String(), arcPosteriors[s][0], classOf);
    }
  }
  for (auto& frame : perFrame) {
    // Summed rounding errors can push a posterior slightly past 1, so it is brought back into
    // range.
    for (auto& entry : frame) entry.second = std::min(1.0f, std::max(0.0f, entry.second));
  }
  return perFrame;
}

LatticeBasedPosteriorProcessor::LatticeBasedPosteriorProcessor(
    std::shared_ptr<RecognitionContext> context, boost::shared_ptr<const kaldi::TransitionModel> transitionModel,
    boost::shared_ptr<const Id2phone> silencePhones, bool useStatsAcc, bool computeSnr,
    std::shared_ptr<EnergyCollector> energyCollector, const RavixRecognitionFrameModel& frameModel)
    : Processor(kName, std::move(context)),
      mTransitionModel(std::move(transitionModel)),
      mSilencePhones(std::move(silencePhones)),
      mUseStatsAcc(useStatsAcc),
      mComputeSnr(computeSnr),
      mEnergyCollector(std::move(energyCollector)),
      mFrameModel(frameModel),
      mEnergyAggregation(ChannelAggregationStrategyConfig::create(getContext()->getChannelTypeList())) {
  // The processor must have something to compute: the SNR, which needs an energy collector, or the
  // frame statistics.
  if (mComputeSnr) {
    if (!mEnergyCollector)
      throwRuntimeErrorAt("assertion \"mEnergyCollector\" failed", kLatticeBasedPosteriorProcessorSource,
                          kEnergyCollectorLine);
  } else if (!mUseStatsAcc) {
    throwRuntimeErrorAt("assertion \"mUseStatsAcc\" failed", kLatticeBasedPosteriorProcessorSource, kUseStatsAccLine);
  }
}

bool LatticeBasedPosteriorProcessor::isSpeech(int32_t transitionId) const {
  const int32_t phone = mTransitionModel->TransitionIdToPhone(transitionId);
  // Without a list of silence phones, all transition ids count as speech.
  return !mSilencePhones || !mSilencePhones->contains(phone);
}

void LatticeBasedPosteriorProcessor::process(LargeVocabResultPayloadPtr payload) {
  MetricsTimelineScope stage(getContext(), payload->resultType != ASR_PREVIEW, payload->utteranceIndex,
                             payload->resultIndex, kStageName);
  if (!payload->lattice) {
    util::logMessage(util::LOG_ERROR, "Result without a lattice: no lattice-based posteriors.");
    // The stage ends before publishing, so that its timing leaves out the work of whoever receives
    // the payload.
    stage.end();
    publish(std::move(payload));
    return;
  }
  CompactLattice& lattice = *payload->lattice;
  // Sorts the payload's own lattice, so later users of the payload see the new state numbers too.
  if (!isTopSorted(lattice)) fst::TopSort(&lattice);
  // Computed once, since the pdf statistics and the speech classes below differ just in how ids
  // are grouped.
  const std::vector<std::vector<float>> arcPosteriors = latticeArcPosteriors(lattice);
  const size_t frames = payload->numFramesDecodedCurrentUtterance;
  if (mUseStatsAcc) {
    const auto pdfOf = [this](int32_t id) { return mTransitionModel->TransitionIdToPdf(id); };
    payload->framePosteriors =
        boost::make_shared<kaldi::Posterior>(latticeFramePosteriors(lattice, arcPosteriors, frames, pdfOf));
  }
  if (mComputeSnr) {
    const auto speechOf = [this](int32_t id) { return isSpeech(id) ? kSpeechClass : kNonSpeechClass; };
    computeSnr(*payload, latticeFramePosteriors(lattice, arcPosteriors, frames, speechOf));
  }
  stage.end();
  publish(std::move(payload));
}

void LatticeBasedPosteriorProcessor::computeSnr(LargeVocabResultPayload& payload,
                                                const kaldi::Posterior& speechClasses) const {
  // Adding 1 first keeps the unsigned value from dipping below zero: last frame 39 with 40 audio
  // frames gives 0, and last frame 99 gives 60.
  const uint64_t first = payload.lastFrameIndex + 1 - payload.numAudioFramesCurrentUtterance;
  const uint64_t end = payload.lastFrameIndex + 1;
  // A decoded frame stands for several audio frames. With 3 stacked frames and a reduction of 2
  // the step is 6, so decoded frame 4 of an utterance starting at 60 has index 84.
  const uint64_t step = static_cast<uint64_t>(mFrameModel.lfrFrameCount()) * mFrameModel.timeReductionFactor();
  auto records = boost::make_shared<std::vector<LatticeFramePosterior>>(speechClasses.size());
  for (size_t j = 0; j < speechClasses.size(); ++j) {
    const auto& classes = speechClasses[j];
    if (classes.size() > 2) {
      throwRuntimeErrorAt("assertion \"currentframePosterior.size() <= 2\" failed",
                          kLatticeBasedPosteriorProcessorSource, kTwoClassesLine);
    }
    LatticeFramePosterior& record = (*records)[j];
    record.frameIndex = first + j * step;
    for (const auto& entry : classes) {
      (entry.first == kSpeechClass ? record.speechPosterior : record.nonSpeechPosterior) = entry.second;
    }
  }
  // Sent before the energies are looked up, so listeners get the posteriors even when no SNR can
  // be computed.
  getContext()->add(boost::make_shared<const LatticeSpeechPosteriorEvent>(first, end, payload.utteranceIndex,
                                                                           payload.resultIndex, records));

  const std::vector<PerFrameEnergy> energies = mEnergyCollector->eventsInRange(first, end);
  std::vector<float> posteriors;
  std::vector<float> dbEnergies;
  for (const LatticeFramePosterior& record : *records) {
    // The energies are indexed by audio frame from the start of the utterance, so this lookup
    // counts on one entry per audio frame, in order.
    const uint64_t position = record.frameIndex - first;
    if (position >= energies.size()) {
      util::logMessage(util::LOG_ERROR, "Missing energy event for frame " + std::to_string(record.frameIndex) +
                                            ", unable to compute SNR.");
      // A partial set of frames is not used: the payload is left without an SNR value from this
      // call.
      return;
    }
    posteriors.push_back(record.speechPosterior);
    dbEnergies.push_back(mEnergyAggregation->aggregate(energies[position].energies));
  }
  const boost::optional<float> snr = calculateSnr(posteriors, dbEnergies);
  // The SNR may be absent even with all energies present; the tagged value is then left as it was.
  if (snr) payload.taggedValue = std::make_pair(*snr, std::string(kMethodVersion));
}

}  // namespace ravix
