/*
 * Decodes speech frame by frame through a shared search space and turns its state into a best
 * path, a word lattice and endpointing features. reset clears the search and the stored lattice,
 * decodeFrame advances the search and extends that lattice at intervals, and getResult completes
 * it and determinises it over words. The determinisation first folds word-less arcs into closures,
 * then merges paths with equal word sequences by subset construction. mLattice and mLatticeFrames
 * belong together: the second gives the frame of each state in the first.
 */
#include "ravix/decoder/tarvek.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <deque>
#include <limits>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "ravix/decoder/decoder_utils.h"
#include "ravix/results/decoder_frame_events.h"
#include "ravix/results/meta_data_events.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

const char* const kProcessorName = "FasterDecoder";
constexpr float kInfinity = std::numeric_limits<float>::infinity();
// The configured lattice beam must be greater than this for getResult to fill the lattice; a beam
// of exactly 1 gives only the best path.
constexpr float kLatticeOutputBeam = 1.0f;

// Called from the constructor's initialiser list, so a bad value stops construction. decodeFrame
// takes a remainder by this number, and zero would be a division by zero.
int32_t checkedInterval(const SingleDecoderConfig& config) {
  if (config.tarvekLatticeBuildInterval < 1) {
    throw std::invalid_argument("search.tarvek_lattice_build_interval must be at least 1, not " +
                                std::to_string(config.tarvekLatticeBuildInterval));
  }
  return config.tarvekLatticeBuildInterval;
}

// The word arcs and final cost a lattice state reaches through word-less
// arcs, their costs added.
struct WordArc {
  int32_t word;
  float cost;
  int32_t next;
};
// An infinite finalCost with finalState -1 means that no final state can be reached without
// passing another word.
struct Closure {
  std::vector<WordArc> arcs;
  float finalCost = kInfinity;
  int32_t finalState = -1;  // where the best final cost is reached
};

// States are numbered in topological order, so each closure needs only
// those of later states.
std::vector<Closure> epsilonClosures(const kaldi::Lattice& lattice) {
  std::vector<Closure> closures(static_cast<size_t>(lattice.NumStates()));
  for (auto s = lattice.NumStates(); s-- > 0;) {
    // Keyed by word and next state, so parallel routes to the same pair shrink to the cheapest.
    // The map's ordering also fixes the order of the closure's arcs.
    std::map<std::pair<int32_t, int32_t>, float> best;
    Closure& closure = closures[static_cast<size_t>(s)];
    const kaldi::LatticeWeight final = lattice.Final(s);
    if (final != kaldi::LatticeWeight::Zero()) {
      closure.finalCost = final.Value1() + final.Value2();
      closure.finalState = static_cast<int32_t>(s);
    }
    for (fst::ArcIterator<kaldi::Lattice> arcs(lattice, s); !arcs.Done(); arcs.Next()) {
      const kaldi::LatticeArc& arc = arcs.Value();
      const float cost = arc.weight.Value1() + arc.weight.Value2();
      if (arc.olabel != 0) {
        auto key = std::make_pair(arc.olabel, static_cast<int32_t>(arc.nextstate));
        auto found = best.find(key);
        if (found == best.end() || cost < found->second) best[key] = cost;
        continue;
      }
      // A self-loop or backward arc would read a closure that is not filled in yet and silently
      // lose paths, so it is refused.
      if (arc.nextstate <= s) throw std::logic_error("Tarvek lattice is not topologically sorted");
      const Closure& later = closures[static_cast<size_t>(arc.nextstate)];
      // When neither side has a final cost this compares infinity with infinity, which is false,
      // and finalState stays -1.
      if (cost + later.finalCost < closure.finalCost) {
        closure.finalCost = cost + later.finalCost;
        closure.finalState = later.finalState;
      }
      for (const WordArc& reached : later.arcs) {
        auto key = std::make_pair(reached.word, reached.next);
        auto found = best.find(key);
        if (found == best.end() || cost + reached.cost < found->second) best[key] = cost + reached.cost;
      }
    }
    for (const auto& entry : best) closure.arcs.push_back({entry.first.first, entry.second, entry.first.second});
  }
  return closures;
}

// A subset of the word determinisation: lattice states with their frame
// offset and residual cost, one per state.
struct Element {
  int32_t state;
  int32_t frameOffset;
  float residual;
  bool final;
  // Residuals are compared exactly, so two subsets that differ only by rounding remain separate
  // lattice states.
  bool operator==(const Element& o) const {
    return state == o.state && frameOffset == o.frameOffset && residual == o.residual && final == o.final;
  }
};
using Subset = std::vector<Element>;

// Equal subsets give equal sums, which is what the map needs. Different subsets may share a sum,
// and operator== then tells them apart.
struct SubsetHash {
  size_t operator()(const Subset& subset) const {
    double sum = 0;
    for (const Element& e : subset) sum += e.state + e.frameOffset + e.residual + (e.final ? 1 : 0);
    return std::hash<double>()(sum);
  }
};

// Sorting by state and then residual puts the cheapest element of each state first, and unique
// keeps that one. States 5 (1.5), 3 (0) and 5 (0.5) become 3 (0) and 5 (0.5). The fixed order also
// lets equal subsets compare equal element by element.
void normalise(Subset& subset) {
  std::sort(subset.begin(), subset.end(), [](const Element& a, const Element& b) {
    return a.state != b.state ? a.state < b.state : a.residual < b.residual;
  });
  subset.erase(
      std::unique(subset.begin(), subset.end(), [](const Element& a, const Element& b) { return a.state == b.state; }),
      subset.end());
}

}  // namespace

// Passes the search options on to the given search space but does not start decoding; InitDecoding
// does that, through reset for instance. traceAllArcs is requested only when a lattice is wanted.
TarvekDecoder::TarvekDecoder(std::shared_ptr<RecognitionContext> context, const SingleDecoderConfig& decoderConfig,
                             const DecoderSettingsRecord& decoderSettings,
                             boost::shared_ptr<const kaldi::TransitionModel> transitionModel,
                             const RavixRecognitionFrameModel& frameModel, boost::shared_ptr<Id2phone> id2phone,
                             boost::shared_ptr<DecodingGraphStatistics> statisticsSource,
                             const fst::Fst<fst::StdArc>& graph, int32_t frameLimit,
                             boost::shared_ptr<Tarvek::SearchSpaceBase> searchSpace, int32_t subunitIndex,
                             bool fullEndpointingData, std::shared_ptr<const util::SteadyClock> cpuClock)
    : KaldiDecoder(kProcessorName, std::move(context), decoderConfig, decoderSettings, std::move(transitionModel),
                   frameModel, false, std::move(id2phone), std::move(statisticsSource), std::move(cpuClock)),
      mOneBestDecoder(graph, fasterSearchOptions(decoderConfig)),
      mFrameLimit(frameLimit),
      mSearchSpace(std::move(searchSpace)),
      mStateAlign(decoderConfig.tarvekStateAlign),
      mLatticeOutput(decoderConfig.latticeBeam > kLatticeOutputBeam),
      mSubunitIndex(subunitIndex),
      mLatticeBuildInterval(checkedInterval(decoderConfig)),
      mFullEndpointingData(fullEndpointingData) {
  if (!mSearchSpace) throw std::invalid_argument("TarvekDecoder needs its search space");
  Tarvek::SearchSpaceOptions options;
  options.beam = decoderConfig.beam;
  options.maxActive = decoderConfig.maxActive;
  options.sortedGraph = decoderConfig.tarvekSortedGraph;
  options.stateAlign = decoderConfig.tarvekStateAlign;
  options.latticeBeam = decoderConfig.latticeBeam;
  options.traceAllArcs = mLatticeOutput;
  mSearchSpace->setOptions(options);
  (void)mFrameLimit;
}

TarvekDecoder::~TarvekDecoder() = default;

void TarvekDecoder::reset() {
  KaldiDecoder::reset();
  InitDecoding();
}

boost::shared_ptr<kaldi::Trellis> TarvekDecoder::GetTrellisPtr() {
  throw std::runtime_error("Unimplemented method TarvekDecoder in TarvekDecoder::GetTrellisPtr");
}

// Only the last decoded frame can be asked about: after 10 frames, 9 is accepted and any other
// value throws. Without useGivenFrame the frame argument is ignored.
bool TarvekDecoder::ReachedFinal(bool useGivenFrame, uint64_t frame) {
  if (useGivenFrame && frame != numFramesDecodedCurrentUtterance() - 1) {
    RAVIX_THROW_AT("assertion \"*frame == (numFramesDecodedCurrentUtterance() - 1)\" failed");
  }
  return mSearchSpace->reachedFinal();
}

bool TarvekDecoder::prepareResult(bool endOfUtterance, bool limitFrames, uint64_t frameCount) {
  const bool reached =
      limitFrames ? mSearchSpace->reachedFinal(static_cast<int32_t>(frameCount) - 1) : mSearchSpace->reachedFinal();
  if (!reached && endOfUtterance) util::logMessage(util::LOG_INFO, "Decoder is not at a final state");
  return reached;
}

// mInited is false while the search space resets, so it stays false if that throws. The old
// lattice and its frame list are cleared together, or the next utterance would build on stale
// states.
void TarvekDecoder::InitDecoding() {
  mInited = false;
  mSearchSpace->initDecoding();
  mInited = true;
  mLatticeFrames.clear();
  mLattice.DeleteStates();
}

bool TarvekDecoder::GetBestPath(kaldi::Lattice* bestPath) {
  std::vector<std::pair<int32_t, int32_t>> words;
  return mSearchSpace->getBestPath(bestPath, &words);
}

void TarvekDecoder::decodeFrame(int frame, kaldi::DecodableInterface& decodable, bool, bool) {
  // Runs before the new frame is processed: with an interval of 25, the build at frame 25 happens
  // when frames 0 to 24 are done. Frame 0 is excluded because its remainder is also zero. The
  // false argument marks a partial build; getResult passes true.
  if (frame > 0 && frame % mLatticeBuildInterval == 0) mSearchSpace->buildLattice(&mLattice, &mLatticeFrames, false);
  mSearchSpace->processOne(frame, decodable);
}

// Subset construction over words; an arc's string labels each frame it
// spans with the frame's speech or non-speech label.
boost::shared_ptr<kaldi::CompactLattice> TarvekDecoder::determinizedLattice(
    const std::vector<int32_t>& frameLabels) const {
  auto result = boost::make_shared<kaldi::CompactLattice>();
  if (mLattice.Start() == fst::kNoStateId) return result;
  const std::vector<Closure> closures = epsilonClosures(mLattice);
  const auto frameOf = [this](int32_t s) { return mLatticeFrames.at(static_cast<size_t>(s)); };
  const auto labels = [&frameLabels](int32_t from, int32_t count) {
    std::vector<int32_t> string;
    for (int32_t f = from; f < from + count; ++f) {
      // A frame without a label gets 0 instead of being dropped, so the string's length always
      // equals the number of frames spanned.
      string.push_back(f >= 0 && static_cast<size_t>(f) < frameLabels.size() ? frameLabels[static_cast<size_t>(f)] : 0);
    }
    return string;
  };
  std::unordered_map<Subset, int32_t, SubsetHash> known;
  std::deque<std::pair<Subset, int32_t>> queue;  // subset, its start frame
  // Returns the lattice state of a subset, creating and queueing it on first sight. The start
  // frame needs no place in the key: start frame plus offset is fixed by the lattice state, so
  // equal subsets begin at the same frame.
  const auto stateOf = [&](const Subset& subset, int32_t startFrame) {
    const auto found = known.find(subset);
    if (found != known.end()) return found->second;
    const int32_t s = result->AddState();
    known.emplace(subset, s);
    queue.emplace_back(subset, startFrame);
    return s;
  };
  const int32_t start = static_cast<int32_t>(mLattice.Start());
  result->SetStart(stateOf({{start, 0, 0.0f, closures[static_cast<size_t>(start)].finalCost != kInfinity}}, 0));
  while (!queue.empty()) {
    // Copied, not referenced, because pop_front destroys the queue's element.
    const Subset subset = queue.front().first;
    const int32_t startFrame = queue.front().second;
    queue.pop_front();
    const int32_t source = known.at(subset);
    std::map<int32_t, Subset> successors;
    float finalCost = kInfinity;
    int32_t finalFrames = 0;
    for (const Element& e : subset) {
      const Closure& closure = closures[static_cast<size_t>(e.state)];
      // Keeps the cheapest way to end in this subset. finalFrames counts from the subset's start
      // frame to the frame of the final state reached, so the final weight's string covers the
      // remaining frames.
      if (e.final && e.residual + closure.finalCost < finalCost) {
        finalCost = e.residual + closure.finalCost;
        finalFrames = e.frameOffset + frameOf(closure.finalState) - frameOf(e.state);
      }
      for (const WordArc& arc : closure.arcs) {
        // The offset grows by the frames between the two lattice states and the residual by the
        // arc's cost; the shared part of both is taken out below.
        successors[arc.word].push_back({arc.next, e.frameOffset + frameOf(arc.next) - frameOf(e.state),
                                        e.residual + arc.cost,
                                        closures[static_cast<size_t>(arc.next)].finalCost != kInfinity});
      }
    }
    if (finalCost != kInfinity) {
      result->SetFinal(
          source, kaldi::CompactLatticeWeight(kaldi::LatticeWeight(finalCost, 0), labels(startFrame, finalFrames)));
    }
    for (auto& successor : successors) {
      Subset& next = successor.second;
      int32_t k = std::numeric_limits<int32_t>::max();
      float w = kInfinity;
      // The smallest offset and cost go on the arc and the rest stays in the elements. With start
      // frame 10, offsets 7 and 9 and costs 2.5 and 3, the arc costs 2.5 and labels frames 10 to
      // 16. The elements keep offsets 0 and 2 and costs 0 and 0.5, and the target subset starts at
      // frame 17.
      for (const Element& e : next) {
        k = std::min(k, e.frameOffset);
        w = std::min(w, e.residual);
      }
      for (Element& e : next) {
        e.frameOffset -= k;
        e.residual -= w;
      }
      // Must come before stateOf, which would otherwise treat the same subset in another order as
      // a new state.
      normalise(next);
      const int32_t target = stateOf(next, startFrame + k);
      result->AddArc(source,
                     kaldi::CompactLatticeArc(
                         successor.first, successor.first,
                         kaldi::CompactLatticeWeight(kaldi::LatticeWeight(w, 0), labels(startFrame, k)), target));
    }
  }
  return result;
}

// Throws when no path survives, unlike getOneBestInfo, which reports an infinite cost. The
// result's lattice pointer is always set; without lattice output it points to an empty lattice.
KaldiDecoder::ResultPtr TarvekDecoder::getResult(bool reachedFinal, int kind, const FrameInformation&,
                                                 std::shared_ptr<const AudioPayload> audio,
                                                 const boost::optional<EndRange>& resultFrames) {
  RAVIX_ASSERT(!resultFrames);
  kaldi::Lattice path;
  std::vector<std::pair<int32_t, int32_t>> words;
  if (!mSearchSpace->getBestPath(&path, &words) || path.Start() == fst::kNoStateId) {
    throw std::runtime_error("No surviving path found in TarvekDecoder::getResult()");
  }
  LinearPath linear = readLinearPath(path);
  boost::shared_ptr<kaldi::CompactLattice> lattice = boost::make_shared<kaldi::CompactLattice>();
  if (mLatticeOutput) {
    // The true argument completes the lattice up to the last frame. getSpeechLabels then replaces
    // the path's input labels, which determinizedLattice needs for its strings, so these calls
    // must keep their order.
    mSearchSpace->buildLattice(&mLattice, &mLatticeFrames, true);
    int32_t nonSpeech = 0;
    int32_t speech = 0;
    int32_t speechFrames = 0;
    mSearchSpace->getSpeechLabels(&linear.inputLabels, &nonSpeech, &speech, &speechFrames);
    lattice = determinizedLattice(linear.inputLabels);
  } else if (!mStateAlign) {
    // Without alignments the path has no label per frame: the frames get
    // the search's speech and non-speech labels, as a lattice's would.
    int32_t nonSpeech = 0;
    int32_t speech = 0;
    int32_t speechFrames = 0;
    mSearchSpace->getSpeechLabels(&linear.inputLabels, &nonSpeech, &speech, &speechFrames);
  }
  ResultPtr result = makeOneBestResult(kind, linear, std::move(audio));
  result->lattice = std::move(lattice);
  (void)reachedFinal;
  return result;
}

// Without full endpointing data only two features are filled in and no event is posted. Otherwise
// the search supplies the whole set, which is also posted when there is a recognition context.
boost::shared_ptr<SubunitEndPointFeatures> TarvekDecoder::getEndpointFeatures() {
  auto features = boost::make_shared<SubunitEndPointFeatures>();
  if (!mFullEndpointingData) {
    features->bestTokNonSpeechCount = mSearchSpace->bestTokenNonSpeechCount();
    features->reachedFinal = mSearchSpace->reachedFinal();
    return features;
  }
  *features = mSearchSpace->getEndpointingData();
  if (mRecognitionContext) {
    postMetaDataEvent(
        *mRecognitionContext,
        std::make_shared<const PerFrameEndPointingData>(
            static_cast<uint64_t>(std::max<int64_t>(lastFrameIndex(), 0)), mSubunitIndex,
            features->bestTokNonSpeechCount, features->expectedPauseDuration, features->expectedFinalPauseDuration,
            features->expectedFinalPauseWithBestNSfinal, features->expectedFinalPauseWithContext,
            features->logTotalCostOffset, features->oneBestCost, features->totalCost));
  }
  return features;
}

// If there is no best path the caller gets an infinite cost and no words, so cost has to be
// checked first. Otherwise the cost is the sum of both weight components along the path.
boost::shared_ptr<OneBestInfo> TarvekDecoder::getOneBestInfo() {
  auto info = boost::make_shared<OneBestInfo>();
  info->cost = kInfinity;
  kaldi::Lattice path;
  if (!GetBestPath(&path) || path.Start() == fst::kNoStateId) return info;
  const LinearPath linear = readLinearPath(path);
  info->flag = ReachedFinal(false, 0);
  info->cost = linear.weight.Value1() + linear.weight.Value2();
  info->words = linear.words;
  return info;
}

}  // namespace ravix
