#include "ravix/results/lattice_to_confusion_network.h"

#include <sys/stat.h>

#include <fst/relabel.h>
#include <fst/symbol-table.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <fstream>
#include <limits>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "kaldi/lat/sausages.h"
#include "ravix/results/lattice_dump.h"
#include "ravix/results/meta_data_events.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/metrics_timeline_scope.h"
#include "ravix/util/recognition_context.h"
#include "ravix/util/small_utils.h"

namespace ravix {
namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;

const char* const kMappingError = "Error processing token mapping file, expected 1:1 integer mapping";
const char* const kTransducerType = "rnnt";
const char* const kMbrDecodeScope = "mbr_decode";
constexpr size_t kFactorFirst = 4;
constexpr size_t kFactorSecond = 5;

int32_t parseMappingField(const std::string& field, const std::string& path) {
  try {
    size_t used = 0;
    const long long value = std::stoll(field, &used);
    if (used == field.size() && value >= std::numeric_limits<int32_t>::min() &&
        value <= std::numeric_limits<int32_t>::max()) {
      return static_cast<int32_t>(value);
    }
  } catch (const std::logic_error&) {
  }
  throw std::runtime_error(kMappingError + path);
}

std::vector<std::pair<int32_t, int32_t>> readTokenMappingFile(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path);
  if (!in) throw std::runtime_error("Cannot open token mapping file " + path);
  return readTokenMapping(in, path);
}

const CompactLatticeArc* latticeArc(const CompactLattice& lattice, const kaldi::MbrArc& ref) {
  if (!ref.Valid() || ref.state >= lattice.NumStates()) return nullptr;
  fst::ArcIterator<CompactLattice> arcs(lattice, ref.state);
  if (ref.arc_index < 0 || static_cast<size_t>(ref.arc_index) >= lattice.NumArcs(ref.state)) return nullptr;
  arcs.Seek(ref.arc_index);
  return &arcs.Value();
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

float negLogOf(float posterior) {
  const float value = -std::log(posterior);
  return value == 0.0f ? 0.0f : value;
}

}  // namespace

bool chainsBins(const boost::shared_ptr<const TransitionPhoneMap>& map, bool newResultGeneration) {
  return !map || map->index < 0 || newResultGeneration;
}

std::vector<std::pair<int32_t, int32_t>> readTokenMapping(std::istream& in, const std::string& path) {
  std::vector<std::pair<int32_t, int32_t>> pairs;
  std::string line;
  while (std::getline(in, line)) {
    const std::string trimmed = util::trimWhitespace(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    // Fields are separated by runs of white space.
    std::istringstream split(trimmed);
    const std::vector<std::string> fields{std::istream_iterator<std::string>(split),
                                          std::istream_iterator<std::string>()};
    if (fields.size() != 2) throw std::runtime_error(kMappingError + path);
    pairs.emplace_back(parseMappingField(fields[0], path), parseMappingField(fields[1], path));
  }
  return pairs;
}

PhonemeResult spellPhonemes(const std::vector<int32_t>& transitionIds, const TransitionPhoneMap& map,
                            const fst::SymbolTable& phones) {
  std::vector<std::pair<std::string, int32_t>> spelled;
  int32_t previous = -1;
  for (int32_t id : transitionIds) {
    if (id < 0 || static_cast<size_t>(id) >= map.phoneOfTransition.size()) continue;
    const int32_t phone = map.phoneOfTransition[id];
    if (phone == previous) continue;
    previous = phone;
    spelled.emplace_back(phones.Find(phone), phone);
  }
  return PhonemeResult(spelled);
}

Lattice2ConfusionNetworkProcessor::Lattice2ConfusionNetworkProcessor(
    const ConfusionNetworkSettings& settings, std::shared_ptr<RecognitionContext> context,
    std::shared_ptr<ID2TokenMap> tokenMap, float decoderAcousticScale, const FrameLayout& frameLayout,
    boost::shared_ptr<const fst::SymbolTable> phoneTable, boost::shared_ptr<const TransitionPhoneMap> transitionPhoneMap)
    : Processor(kName, std::move(context)),
      settings_(settings),
      tokenMap_(std::move(tokenMap)),
      mDecoderAcousticScale(decoderAcousticScale),
      frameFactor_(frameLayout[kFactorFirst] * frameLayout[kFactorSecond]),
      tokenMapping_(readTokenMappingFile(settings.tokenMappingFilepath)),
      phoneTable_(std::move(phoneTable)),
      transitionPhoneMap_(std::move(transitionPhoneMap)),
      isTransducerDecoder_(settings.decoderType == kTransducerType),
      chainBins_(chainsBins(transitionPhoneMap_, settings.newCnetAndLatticeResultGen)) {
  if (!tokenMap_) tokenMap_ = std::make_shared<ID2TokenMap>();
}

std::string Lattice2ConfusionNetworkProcessor::dumpName(const LargeVocabResultPayload& payload) const {
  return context_->getRecognitionId(true) + speculativeSuffix(payload);
}

void Lattice2ConfusionNetworkProcessor::dumpLattice(const LargeVocabResultPayload& payload) const {
  RAVIX_ASSERT(mDecoderAcousticScale != 0.0);
  CompactLattice copy(*payload.lattice);
  scaleLatticeAcousticCosts(copy, 1.0f / mDecoderAcousticScale);
  if (const auto& symbols = tokenMap_->symbolTable()) {
    copy.SetInputSymbols(symbols.get());
    copy.SetOutputSymbols(symbols.get());
  }
  writeCompactLatticeToDisk(settings_.latticesSaveDirectory, dumpName(payload), copy);
}

void Lattice2ConfusionNetworkProcessor::dumpSausage(const LargeVocabResultPayload& payload, const Bins& bins) const {
  const std::string& directory = settings_.sausagesSaveDirectory;
  if (!isDirectory(directory)) {
    throw std::logic_error("specified sausage_save_directory is not a directory: " + directory);
  }
  const std::string path = directory + "/" + dumpName(payload) + ".sausage";
  std::ofstream out(path);
  for (const auto& bin : bins) {
    out << bin.size() << ":";
    for (const ResultToken& token : bin) out << " " << token.tokenId << " " << token.posterior;
    out << "\n";
  }
  out.flush();
  if (!out) throw std::runtime_error("Cannot write sausage file " + path);
}

Lattice2ConfusionNetworkProcessor::BinTimes Lattice2ConfusionNetworkProcessor::absoluteTimes(
    const LargeVocabResultPayload& payload, const BinTimes& latticeTimes,
    const std::vector<std::vector<std::pair<int32_t, float>>>& stats) const {
  const double first = static_cast<double>(payload.lastFrameIndex) + 1.0 -
                       static_cast<double>(payload.numAudioFramesCurrentUtterance);
  const double last = static_cast<double>(payload.lastFrameIndex);
  const double factor = frameFactor_;
  BinTimes times;
  double prevEnd = 0.0;
  for (const auto& bin : latticeTimes) {
    double start = first + factor * bin.first;
    double end = first + 1.0 + factor * (bin.second - 1.0);
    start = std::min(start, end);
    if (start < prevEnd) start = prevEnd;
    end = std::max(end, prevEnd);
    prevEnd = end;
    times.emplace_back(static_cast<float>(start), static_cast<float>(end));
  }
  const int32_t offset = settings_.tokenFrameOffset;
  if (offset == 0) return times;
  // The last bin that holds a word keeps its end late rather than early.
  size_t lastWordBin = times.size();
  for (size_t i = stats.size(); i-- > 0;) {
    if (!(stats[i].size() == 1 && stats[i][0].first == 0)) {
      lastWordBin = i;
      break;
    }
  }
  double previousAdjustedEnd = -std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < times.size(); ++i) {
    double start = std::max(static_cast<double>(times[i].first) - offset, first);
    if (chainBins_) start = std::max(start, previousAdjustedEnd);
    double end = static_cast<double>(times[i].second) + (i == lastWordBin ? offset : -offset);
    if (end < start) end = start;
    if (end > last) end = last;
    previousAdjustedEnd = end;
    times[i] = {static_cast<float>(start), static_cast<float>(end)};
  }
  return times;
}

int32_t Lattice2ConfusionNetworkProcessor::subwordCount(const LargeVocabResultPayload& payload,
                                                        int32_t wordId) const {
  if (wordId == 0 || !payload.subwordsByWordId) return 0;
  const auto found = payload.subwordsByWordId->find(wordId);
  if (found == payload.subwordsByWordId->end()) {
    util::logMessage(util::LOG_WARN, "No subword count found for wordId index " + std::to_string(wordId) +
                                         ". This may be the case if lattice augmentation is enabled.");
    return 0;
  }
  return static_cast<int32_t>(found->second.size());
}

void Lattice2ConfusionNetworkProcessor::process(LargeVocabResultPayloadPtr payload) {
  util::logMessage(util::LOG_DEBUG, "Generating confusion network from lattice");
  RAVIX_ASSERT(payload->lattice);
  if (settings_.dumpLattices) dumpLattice(*payload);
  CompactLattice& lattice = *payload->lattice;
  if (!tokenMapping_.empty()) fst::Relabel(&lattice, tokenMapping_, tokenMapping_);
  if (settings_.confusionNetworkAcousticScale != -1.0f) {
    scaleLatticeAcousticCosts(lattice, settings_.confusionNetworkAcousticScale);
  }
  if (lattice.Properties(fst::kAcyclic, true) != fst::kAcyclic) throw std::runtime_error("Lattice has cycles in it.");
  const uint64_t props = lattice.Properties(fst::kTopSorted, true);
  RAVIX_ASSERT(props & fst::kTopSorted);

  kaldi::MinimumBayesRiskOptions options;
  options.chainBins = chainBins_;
  MetricsTimelineScope decoding(context_, payload->resultType != ASR_PREVIEW, payload->utteranceIndex,
                                payload->resultIndex, kMbrDecodeScope);
  const kaldi::MinimumBayesRisk mbr(CompactLattice(lattice), options);
  decoding.end();
  const auto& stats = mbr.GetSausageStats();
  const auto& arcs = mbr.GetSausageArcs();
  const BinTimes times = absoluteTimes(*payload, mbr.GetSausageTimes(), stats);
  const bool phonemes = settings_.generatePhonemes && payload->wordAligned && transitionPhoneMap_ && phoneTable_;

  auto bins = boost::make_shared<Bins>();
  std::vector<ConfusionNetworkArcEvent::Ptr> preceding;
  for (size_t b = 0; b < stats.size(); ++b) {
    std::vector<ResultToken> bin;
    std::vector<ConfusionNetworkArcEvent::Ptr> events;
    for (size_t e = 0; e < stats[b].size(); ++e) {
      const int32_t wordId = stats[b][e].first;
      const CompactLatticeArc* arc = e < arcs[b].size() ? latticeArc(lattice, arcs[b][e]) : nullptr;
      ResultToken token;
      token.tokenId = wordId;
      token.posterior = stats[b][e].second;
      token.negLogPosterior = negLogOf(token.posterior);
      token.startFrame = times[b].first;
      token.endFrame = times[b].second;
      token.flagA = token.flagB = true;
      token.arcId = context_->nextArcId();
      if (phonemes && wordId != 0 && arc) {
        token.phonemes.push_back(spellPhonemes(arc->weight.String(), *transitionPhoneMap_, *phoneTable_));
      }
      const int startFrame = static_cast<int>(token.startFrame);
      const int endFrame = static_cast<int>(token.endFrame);
      RAVIX_ASSERT(startFrame >= 0);
      RAVIX_ASSERT(endFrame >= 0);
      RAVIX_ASSERT(startFrame <= endFrame);
      const std::string text = wordId < 0 ? std::string() : lookupTokenText(*tokenMap_, wordId).first;
      token.arcEvent = std::make_shared<ConfusionNetworkArcEvent>(
          startFrame, endFrame, payload->utteranceIndex, payload->resultIndex, token.arcId, wordId, text,
          token.posterior, preceding, stats[b].size(), arc ? arc->weight.Weight().Value1() : 0.0f,
          arc ? arc->weight.Weight().Value2() : 0.0f, subwordCount(*payload, wordId),
          isTransducerDecoder_ ? 1 : 0);
      postMetaDataEvent(*context_, token.arcEvent);
      events.push_back(token.arcEvent);
      bin.push_back(std::move(token));
    }
    preceding = std::move(events);
    bins->push_back(std::move(bin));
  }
  if (settings_.dumpSausages) dumpSausage(*payload, *bins);
  payload->confusionNetwork = bins;
  publish(payload);
}

}  // namespace ravix
