/*
 * Carries the data of one audio frame through processing: per-channel vectors by feature type,
 * spectra, energies, the source audio, and in the derived engine frame also score shelves and
 * stage counters. The base class in primitives can be copied deeply or moved; the engine class
 * adds its own members and moves them by hand after the base part. Setters check the channel first
 * and size the lists to the channel count, which lets getters treat a missing entry as null. Score
 * shelves are looked up by feature type, posterior type and component name.
 */
#include "ravix/primitives/frame_payload.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <sstream>
#include <stdexcept>

#include "ravix/util/located_error.h"

namespace ravix {
namespace primitives {

// The list is in its own order, not the sorted one; frames start from defaultEnabledSet(), which
// is made from it.
const std::vector<FeatureTypeT>& defaultEnabledFeatureTypes() {
  static const std::vector<FeatureTypeT> types = {
      FeatureTypeT(FeatureKind::DEFAULT),          FeatureTypeT(FeatureKind::ACOUSTIC_EVENT),
      FeatureTypeT(FeatureKind::ADAPTATION),       FeatureTypeT(FeatureKind::SPEAKER_ID, 0, false),
      FeatureTypeT(FeatureKind::WHISPER),          FeatureTypeT(FeatureKind::LFBE, 20, false),
      FeatureTypeT(FeatureKind::FBE, 20),          FeatureTypeT(FeatureKind::MLP),
      FeatureTypeT(FeatureKind::PLP),              FeatureTypeT(FeatureKind::AUDIO),
      FeatureTypeT(FeatureKind::MFCC),             FeatureTypeT(FeatureKind::SPEAKER_ID, 0, true),
      FeatureTypeT(FeatureKind::STFT, 0, false),   FeatureTypeT(FeatureKind::LFBE, 20, true),
      FeatureTypeT(FeatureKind::STFT, 0, true),    FeatureTypeT(FeatureKind::LANGUAGE_ID),
      FeatureTypeT(FeatureKind::DCT, 256),
  };
  return types;
}

namespace {

// Marks frames made by the default constructor. Engine frames built from an index pass 0, while
// one made from a node frame keeps the marker that was moved in.
constexpr int32_t kNodeOriginMarker = 1;

// The default types as a set orders and keeps them (the first of equal ones).
const std::vector<FeatureTypeT>& defaultEnabledSet() {
  static const std::vector<FeatureTypeT> sorted = [] {
    const std::set<FeatureTypeT> set(defaultEnabledFeatureTypes().begin(), defaultEnabledFeatureTypes().end());
    return std::vector<FeatureTypeT>(set.begin(), set.end());
  }();
  return sorted;
}

// Clones the vectors so that the copy can be changed without touching the source. Null entries
// stay null, which keeps position i meaning channel i.
FeatureTable deepCopy(const FeatureTable& table) {
  FeatureTable copy;
  for (const auto& entry : table) {
    ChannelVectors& channels = copy[entry.first];
    channels.reserve(entry.second.size());
    for (const auto& vector : entry.second) {
      channels.push_back(vector ? boost::make_shared<kaldi::Vector<float>>(*vector) : FeatureVector());
    }
  }
  return copy;
}

// Returns null both for an unknown type and for a channel the list does not reach, and never adds
// an entry. Callers check the channel range first.
FeatureVector channelEntry(const FeatureTable& table, const FeatureTypeT& type, int32_t channel) {
  const auto found = table.find(type);
  if (found == table.end() || static_cast<size_t>(channel) >= found->second.size()) return nullptr;
  return found->second[static_cast<size_t>(channel)];
}

void setChannelEntry(FeatureTable& table, FeatureVector vector, const FeatureTypeT& type, int32_t channel,
                     int32_t channelCount) {
  auto& list = table[type];
  // Sizing to the full channel count keeps entries already set and leaves the other channels null,
  // so channels may be filled in any order.
  list.resize(static_cast<size_t>(channelCount));
  list[static_cast<size_t>(channel)] = std::move(vector);
}

}  // namespace

FramePayload::FramePayload() : FramePayload(0, 1, kNodeOriginMarker) {}

FramePayload::FramePayload(int64_t frameIndex, int32_t channelCount, int32_t originMarker)
    : originMarker_(originMarker), frameIndex_(frameIndex), channelCount_(channelCount) {
  const int32_t channel_count = channelCount;
  // Checked before the resize below, where a negative count turned into size_t would ask for a
  // huge vector.
  RAVIX_ASSERT(channel_count > 0);
  powerSpectra_.resize(static_cast<size_t>(channelCount));
  // Must be sorted and free of duplicates, since isFeatureEnabled() and setFeatureEnabled() search
  // it by halving.
  enabled_ = defaultEnabledSet();
}

FramePayload::FramePayload(const FramePayload& other) : SampleRangeProvider(other) { copyFrom(other); }

FramePayload::FramePayload(FramePayload&& other) noexcept = default;

FramePayload& FramePayload::operator=(const FramePayload& other) {
  if (this != &other) copyFrom(other);
  return *this;
}

FramePayload& FramePayload::operator=(FramePayload&& other) noexcept = default;

FramePayload::~FramePayload() = default;

// Shared by the copy constructor and copy assignment. A new base member has to be added here or
// copies will lose it without notice, whereas the defaulted moves pick it up by themselves.
// Feature vectors and spectra are cloned; the source audio is shared between the copies.
void FramePayload::copyFrom(const FramePayload& other) {
  originMarker_ = other.originMarker_;
  frameData_ = deepCopy(other.frameData_);
  frameIndex_ = other.frameIndex_;
  channelCount_ = other.channelCount_;
  sampleIndex_ = other.sampleIndex_;
  featureDimension_ = other.featureDimension_;
  enabled_ = other.enabled_;
  currentFeatureType_ = other.currentFeatureType_;
  features_ = deepCopy(other.features_);
  stutter_ = other.stutter_;
  stutterFraction_ = other.stutterFraction_;
  inputFeatures_ = deepCopy(other.inputFeatures_);
  original_audio_ = other.original_audio_;
  sampleRangeProvider_ = other.sampleRangeProvider_;
  resetRequests_ = other.resetRequests_;
  // In an assignment the target may already hold spectra, and the loop below appends, so it has to
  // start empty.
  powerSpectra_.clear();
  powerSpectra_.reserve(other.powerSpectra_.size());
  for (const auto& spectrum : other.powerSpectra_) {
    powerSpectra_.push_back(spectrum ? boost::make_shared<std::vector<float>>(*spectrum)
                                     : boost::shared_ptr<std::vector<float>>());
  }
  // Cleared for the same reason: leftover types would survive, and shared ones would get the
  // source's channels added behind their own.
  stackedFeatures_.clear();
  for (const auto& entry : other.stackedFeatures_) {
    auto& channels = stackedFeatures_[entry.first];
    for (const auto& list : entry.second) {
      std::vector<FeatureVector> copies;
      for (const auto& vector : list) {
        copies.push_back(vector ? boost::make_shared<kaldi::Vector<float>>(*vector) : FeatureVector());
      }
      channels.push_back(std::move(copies));
    }
  }
  energyDb_ = other.energyDb_;
  energy_from_fft_ = other.energy_from_fft_;
  digitalSilence_ = other.digitalSilence_;
  transforms_ = deepCopy(other.transforms_);
  maxAbsAmplitude_ = other.maxAbsAmplitude_;
}

// The range comes from the audio given to setOriginalAudio(); before that call there is none and
// this throws.
Range FramePayload::getSampleRange() const {
  if (!sampleRangeProvider_) throw std::runtime_error("frame has no sample range");
  return sampleRangeProvider_->getSampleRange();
}

bool FramePayload::isFeatureEnabled(const FeatureTypeT& type) const {
  return std::binary_search(enabled_.begin(), enabled_.end(), type);
}

// lower_bound finds the first entry not less than the type, so the type is present exactly when it
// is not less than that entry. Inserting at this place keeps the list sorted. Repeating a call
// changes nothing.
void FramePayload::setFeatureEnabled(const FeatureTypeT& type, bool on) {
  const auto at = std::lower_bound(enabled_.begin(), enabled_.end(), type);
  const bool present = at != enabled_.end() && !(type < *at);
  if (on && !present) enabled_.insert(at, type);
  if (!on && present) enabled_.erase(at);
}

// Throws for an index outside the frame; with two channels the message gives the range as [0-1].
// The accessors call it before converting the index to size_t.
void FramePayload::checkChannelIndex(int32_t channel) const {
  if (channel < 0 || channel >= channelCount_) {
    RAVIX_THROW_AT("Invalid channel index " + std::to_string(channel) + " provided. Supported range is [0-" +
                   std::to_string(channelCount_ - 1) + "].");
  }
}

FeatureVector FramePayload::channelFrame(const FeatureTypeT& type, int32_t channel) const {
  checkChannelIndex(channel);
  return channelEntry(frameData_, type, channel);
}

// An absent frame counts as 0 samples, so a caller cannot tell it from an empty vector here.
int32_t FramePayload::getNumSamples(const FeatureTypeT& type, int32_t channel) const {
  const FeatureVector frame = channelFrame(type, channel);
  return frame ? frame->Dim() : 0;
}

// Stores the pointer, not a copy of the vector, so later changes made through the caller's pointer
// show in the frame. Whether the type is enabled is not looked at.
void FramePayload::setChannelFrame(FeatureVector vector, const FeatureTypeT& type, int32_t channel) {
  checkChannelIndex(channel);
  setChannelEntry(frameData_, std::move(vector), type, channel, channelCount_);
}

FeatureVector FramePayload::channelTransform(const FeatureTypeT& type, int32_t channel) const {
  checkChannelIndex(channel);
  return channelEntry(transforms_, type, channel);
}

void FramePayload::setChannelTransform(FeatureVector vector, const FeatureTypeT& type, int32_t channel) {
  checkChannelIndex(channel);
  setChannelEntry(transforms_, std::move(vector), type, channel, channelCount_);
}

FeatureVector FramePayload::channelFeature(const FeatureTypeT& type, int32_t channel) const {
  checkChannelIndex(channel);
  return channelEntry(features_, type, channel);
}

void FramePayload::setChannelFeature(FeatureVector vector, const FeatureTypeT& type, int32_t channel) {
  checkChannelIndex(channel);
  setChannelEntry(features_, std::move(vector), type, channel, channelCount_);
}

// Falls back to the ordinary feature when no separate input was set. Setting a null input
// therefore brings the fallback back.
FeatureVector FramePayload::channelInputFeature(const FeatureTypeT& type, int32_t channel) const {
  checkChannelIndex(channel);
  if (FeatureVector input = channelEntry(inputFeatures_, type, channel)) return input;
  return channelEntry(features_, type, channel);
}

void FramePayload::setChannelInputFeature(FeatureVector vector, const FeatureTypeT& type, int32_t channel) {
  checkChannelIndex(channel);
  setChannelEntry(inputFeatures_, std::move(vector), type, channel, channelCount_);
}

// Creates the type's lists on first access, so merely looking adds an empty entry. The caller
// fills the returned list directly.
std::vector<FeatureVector>& FramePayload::channelStackedFeatures(const FeatureTypeT& type, int32_t channel) {
  checkChannelIndex(channel);
  auto& channels = stackedFeatures_[type];
  channels.resize(static_cast<size_t>(channelCount_));
  return channels[static_cast<size_t>(channel)];
}

void FramePayload::setOriginalAudio(std::shared_ptr<const AudioPayload> audio) {
  // The audio can be set once. A null pointer passes this test and leaves the frame without audio,
  // so a real one may still follow.
  RAVIX_ASSERT(!original_audio_);
  original_audio_ = std::move(audio);
  // Taken from the member because the argument is empty after the move above.
  sampleRangeProvider_ = original_audio_;
}

// With audio this is the end of its sample range, one past the last sample; without it, the stored
// sample index.
uint64_t FramePayload::contextSampleIndex() const {
  if (!original_audio_) return static_cast<uint64_t>(sampleIndex_);
  return static_cast<uint64_t>(original_audio_->getSampleRange().end());
}

// Null when there is no audio or no buffer description, so the result must be tested before use.
std::shared_ptr<const ClientPropertiesMap> FramePayload::contextClientProperties() const {
  if (!original_audio_ || !original_audio_->bufferInfo()) return nullptr;
  return original_audio_->bufferInfo()->getClientProperties();
}

bool FramePayload::hasChannelSpectrum(int32_t channel) const {
  checkChannelIndex(channel);
  // The size test matters after a move: the frame keeps its channel count while its list of
  // spectra has been emptied.
  return static_cast<size_t>(channel) < powerSpectra_.size() && powerSpectra_[static_cast<size_t>(channel)];
}

// The pointer may be null for a channel never set; hasChannelSpectrum() tells. On an emptied list,
// at() throws std::out_of_range.
const boost::shared_ptr<std::vector<float>>& FramePayload::channelSpectrum(int32_t channel) const {
  checkChannelIndex(channel);
  return powerSpectra_.at(static_cast<size_t>(channel));
}

void FramePayload::setChannelSpectrum(boost::shared_ptr<std::vector<float>> spectrum, int32_t channel) {
  checkChannelIndex(channel);
  powerSpectra_.resize(static_cast<size_t>(channelCount_));
  powerSpectra_[static_cast<size_t>(channel)] = std::move(spectrum);
}

void FramePayload::setFftEnergies(std::vector<float> energies) {
  // One energy per channel is required, which is why fftEnergy() can index the list after checking
  // nothing but the channel.
  if (energies.size() != static_cast<size_t>(channelCount_)) {
    RAVIX_THROW_AT("Invalid number of FFT energies: " + std::to_string(energies.size()) + ", expected " +
                   std::to_string(channelCount_));
  }
  energy_from_fft_ = std::move(energies);
}

float FramePayload::fftEnergy(int32_t channel) const {
  checkChannelIndex(channel);
  // The energies are optional, and reading them before setFftEnergies() is an error rather than a
  // zero.
  RAVIX_ASSERT(energy_from_fft_);
  return (*energy_from_fft_)[static_cast<size_t>(channel)];
}

const std::vector<float>& FramePayload::energyFromFft() const {
  RAVIX_ASSERT(energy_from_fft_);
  return *energy_from_fft_;
}

namespace {

// Every entry of a's table must be matched in b's; entries only b holds do
// not count.
bool tablesMatch(const FeatureTable& a, const FeatureTable& b) {
  for (const auto& entry : a) {
    const auto found = b.find(entry.first);
    if (found == b.end() || found->second.size() != entry.second.size()) return false;
    for (size_t i = 0; i < entry.second.size(); ++i) {
      const auto& x = entry.second[i];
      const auto& y = found->second[i];
      if (!x || !y) {
        // A missing vector matches only another missing one at the same channel.
        if (x != y) return false;
        continue;
      }
      // Zero tolerance asks for equal values, not merely close ones.
      if (!x->ApproxEqual(*y, 0.0f)) return false;
    }
  }
  return true;
}

}  // namespace

// Compares channel count, frame index, frame data and features. Transforms, spectra, energies,
// stacked features and the enabled set play no part, so frames that compare equal may still differ
// there.
bool operator==(const FramePayload& a, const FramePayload& b) {
  if (a.channelCount() != b.channelCount() || a.frameIndex() != b.frameIndex()) return false;
  return tablesMatch(a.frameData(), b.frameData()) && tablesMatch(a.features(), b.features());
}

}  // namespace primitives

// The base constructor runs first and rejects a count that is not positive before it is used as a
// size here.
FramePayload::FramePayload(int64_t frameIndex, int32_t channelCount)
    : primitives::FramePayload(frameIndex, channelCount, 0),
      alignedArrays_(static_cast<size_t>(channelCount)),
      scoredFeatures_(static_cast<size_t>(channelCount)) {}

// The count is read from this object's base part, already moved in, not from the argument. The
// engine members start out fresh, with one slot per channel.
FramePayload::FramePayload(primitives::FramePayload&& nodeFrame)
    : primitives::FramePayload(std::move(nodeFrame)),
      alignedArrays_(static_cast<size_t>(channelCount())),
      scoredFeatures_(static_cast<size_t>(channelCount())) {}

// Written by hand because the class holds a boost::mutex, which cannot be moved. The base call
// takes only the base part of the source, so its engine members are still intact for
// moveEngineData(). Neither mutex is locked, so no other thread may use either frame meanwhile.
FramePayload::FramePayload(FramePayload&& other) noexcept : primitives::FramePayload(std::move(other)) {
  moveEngineData(other);
}

FramePayload& FramePayload::operator=(FramePayload&& other) noexcept {
  // Moving a frame onto itself must change nothing; without the test, moveEngineData() would reset
  // members it had just assigned.
  if (this != &other) {
    primitives::FramePayload::operator=(std::move(other));
    moveEngineData(other);
  }
  return *this;
}

// Only the engine's members: the base part has been moved already.
void FramePayload::moveEngineData(FramePayload& other) noexcept {
  // Each new engine member needs a line here, or it is lost when a frame moves. Numbers and flags
  // are copied, so the source still shows them, while its containers are left without their
  // contents. The source should be assigned anew before it is used again.
  nonSpeechPosterior_ = other.nonSpeechPosterior_;
  endpointingEmbedding_ = std::move(other.endpointingEmbedding_);
  acousticEmbedding_ = std::move(other.acousticEmbedding_);
  frameSamples_ = std::move(other.frameSamples_);
  fftTable_ = std::move(other.fftTable_);
  mEnergyFromBandPassFilter = std::move(other.mEnergyFromBandPassFilter);
  // Moving from a boost::optional leaves it set, with a moved-out value inside. Without the reset,
  // energyFromBandPassFilter() on the source would pass its assertion and return that.
  other.mEnergyFromBandPassFilter = boost::none;
  energyVadStart_ = other.energyVadStart_;
  energyVadEnd_ = other.energyVadEnd_;
  // Copied, unlike the containers around it, so the source keeps its entries.
  alignedArrays_ = other.alignedArrays_;
  scoreShelves_ = std::move(other.scoreShelves_);
  persistentShelves_ = std::move(other.persistentShelves_);
  scoredFeatures_ = std::move(other.scoredFeatures_);
  downsampled_ = other.downsampled_;
  scoreNow_ = std::move(other.scoreNow_);
  immediateScoring_ = other.immediateScoring_;
  inBatch_ = other.inBatch_;
  nextFrameResets_ = std::move(other.nextFrameResets_);
  speculative_ = other.speculative_;
  partialDecoderFeatureRequested_ = other.partialDecoderFeatureRequested_;
  requiredInputs_ = std::move(other.requiredInputs_);
  bestMatches_ = std::move(other.bestMatches_);
  other.bestMatches_ = {};
  lsbMetadata_ = std::move(other.lsbMetadata_);
  timestampNs_ = other.timestampNs_;
  positionValue_ = other.positionValue_;
  skipDecoding_ = other.skipDecoding_;
  frameFlags_ = other.frameFlags_;
  repeatedStageCounters_ = std::move(other.repeatedStageCounters_);
}

namespace {

// Common text for the failed lookups in scores(), which adds the component name when it knows that
// much.
std::string noShelfText(const primitives::FeatureTypeT& type, int32_t posteriorType) {
  std::ostringstream text;
  text << "No scoreShelf for FeatureType " << type << ", RavixPosteriorType " << posteriorType;
  return text.str();
}

}  // namespace

// Shelves are kept as a list of name and shelf pairs under feature type and posterior type. A name
// already present has its shelf replaced in place, so a name occurs once and the order of first
// insertion holds.
void FramePayload::addScoreShelf(ScoreShelfPtr shelf, const primitives::FeatureTypeT& type, int32_t posteriorType,
                                 const std::string& componentName) {
  ComponentShelves& shelves = scoreShelves_[type][posteriorType];
  for (auto& entry : shelves) {
    if (entry.first == componentName) {
      entry.second = std::move(shelf);
      return;
    }
  }
  shelves.emplace_back(componentName, std::move(shelf));
}

// A missing feature type, posterior type or shelf raises std::logic_error, while an unknown
// component name raises std::out_of_range. The result is never null.
FramePayload::ScoreShelfPtr FramePayload::scores(const primitives::FeatureTypeT& type, int32_t posteriorType,
                                                 const std::string& componentName) const {
  const auto byType = scoreShelves_.find(type);
  if (byType == scoreShelves_.end()) throw std::logic_error(noShelfText(type, posteriorType));
  const auto byPosterior = byType->second.find(posteriorType);
  if (byPosterior == byType->second.end()) throw std::logic_error(noShelfText(type, posteriorType));
  // The components by name in list order: a later entry of a name already
  // seen does not count.
  std::vector<const ComponentShelves::value_type*> byName;
  for (const auto& entry : byPosterior->second) {
    const bool seen = std::any_of(byName.begin(), byName.end(),
                                  [&entry](const ComponentShelves::value_type* e) { return e->first == entry.first; });
    if (!seen) byName.push_back(&entry);
  }
  ScoreShelfPtr shelf;
  // An empty name means "the one there is". If the only component is called "a", that shelf is
  // returned; with "a" and "b" the choice is open and the call throws, even if one of the names is
  // itself empty.
  if (componentName.empty()) {
    // The unnamed default: the only component, whatever its name.
    if (byName.size() > 1) {
      throw std::logic_error(
          "Cannot call FramePayload::scores with default arg componentName  when there're multiple component names");
    }
    // With no component at all, shelf stays null and the check after this block reports it.
    if (byName.size() == 1) shelf = byName.front()->second;
  } else {
    const auto found = std::find_if(byName.begin(), byName.end(), [&componentName](const ComponentShelves::value_type* e) {
      return e->first == componentName;
    });
    if (found == byName.end()) throw std::out_of_range("unordered_map::at: key not found");
    shelf = (*found)->second;
  }
  if (!shelf) {
    throw std::logic_error(noShelfText(type, posteriorType) + " and componentName \"" + componentName + "\"");
  }
  return shelf;
}

// Tells that some component is registered, without adding entries. It does not promise that
// scores() succeeds: with several components the unnamed lookup still throws, as it does for a
// null shelf.
bool FramePayload::hasScores(const primitives::FeatureTypeT& type, int32_t posteriorType) const {
  const auto byType = scoreShelves_.find(type);
  if (byType == scoreShelves_.end()) return false;
  const auto first = byType->second.lower_bound(posteriorType);
  return first != byType->second.end() && first->first == posteriorType && !first->second.empty();
}

// Absence is normal here and gives null, unlike in scores().
FramePayload::ScoreShelfPtr FramePayload::persistentScoreShelf(int32_t posteriorType) const {
  const auto found = persistentShelves_.find(posteriorType);
  return found == persistentShelves_.end() ? ScoreShelfPtr() : found->second;
}

void FramePayload::recordScoredFeatures(const float* values, size_t count, int32_t channel) {
  checkChannelIndex(channel);
  std::vector<float>& array = scoredFeatures_[static_cast<size_t>(channel)];
  // The first non-empty call fixes the array's length for this channel. After 4 values, a call
  // with 2 overwrites the first two and leaves the others, and a call with 5 throws.
  if (array.empty()) array.resize(count);
  // The copy into the fixed array starts at its first element.
  if (count > array.size()) RAVIX_THROW_AT("assertion \"dstBegin + srcVec.size() <= mSize\" failed");
  std::copy(values, values + count, array.begin());
}

const std::vector<float>& FramePayload::scoredFeatures(int32_t channel) const {
  checkChannelIndex(channel);
  return scoredFeatures_[static_cast<size_t>(channel)];
}

const std::vector<float>& FramePayload::energyFromBandPassFilter() const {
  // The value is optional; reading it while unset is an error, as for the FFT energies.
  RAVIX_ASSERT(mEnergyFromBandPassFilter);
  return *mEnergyFromBandPassFilter;
}

namespace {
// The position in the list is the numeric value of the type, so the order must not change, and
// kStftCount must follow its length.
const char* const kStftNames[] = {"REAL_AND_IMAGINARY", "POWER", "LOG_POWER", "MAGNITUDE", "MAGNITUDE_AND_PHASE"};
constexpr int32_t kStftCount = 5;
}  // namespace

// Exact and case-sensitive. An unknown name is reported through the return value; throwing
// STFTFeatureTypeException is left to the caller.
int32_t parseStftFeatureType(const std::string& name) {
  for (int32_t i = 0; i < kStftCount; ++i) {
    if (name == kStftNames[i]) return i;
  }
  return INVALID_STFT_FEATURE_TYPE;
}

// The reverse lookup: "POWER" is 1 both ways, and a value outside the list gives the invalid
// type's name.
std::string stftFeatureTypeName(int32_t type) {
  return type >= 0 && type < kStftCount ? kStftNames[type] : "INVALID_STFT_FEATURE_TYPE";
}

STFTFeatureTypeException::STFTFeatureTypeException(const std::string& name)
    : name_(name), value_(INVALID_STFT_FEATURE_TYPE) {
  // Built with a name that is in fact valid, this throws std::logic_error in place of the
  // exception the caller meant to raise.
  if (parseStftFeatureType(name) != INVALID_STFT_FEATURE_TYPE) {
    throw std::logic_error("Attempting to throw: STFTFeatureTypeException with " + name + ", but " + name +
                           " is a valid STFT Feature Type Name.");
  }
  text_ = "Invalid STFT feature type supplied (Name: " + name_ + ", Enum value: " + std::to_string(value_) +
          "). Valid STFT feature types: ";
  // The valid types are listed from the table, so the message follows it: "(Name:
  // REAL_AND_IMAGINARY, Enum value: 0), (Name: POWER, Enum value: 1)" and so on.
  for (int32_t i = 0; i < kStftCount; ++i) {
    if (i) text_ += ", ";
    text_ += "(Name: " + std::string(kStftNames[i]) + ", Enum value: " + std::to_string(i) + ")";
  }
  text_ += ".";
}

uint8_t FramePayload::nextStageEventRepeat(const std::string& name, int flag, size_t index) {
  // Held until the return, so that adding a key, growing the list and counting up happen as one
  // step for threads sharing the frame.
  boost::mutex::scoped_lock lock(repeatedStageMutex_);
  // One key per (name, flag): the flag follows the name behind a separator
  // no stage name holds.
  std::vector<uint8_t>& counters = repeatedStageCounters_[name + '\0' + std::to_string(flag)];
  // Grows on demand: a first call with index 3 makes four counters, all 0.
  if (counters.size() <= index) counters.resize(index + 1, 0);
  // Returns the count before this event, so the first call gives 0 and the second 1. The counter
  // has 8 bits and goes from 255 back to 0.
  return counters[index]++;
}

}  // namespace ravix
