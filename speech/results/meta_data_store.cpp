/*
 * Keeps posted events so that those belonging to a hypothesis, an arc, a result or a frame can be
 * looked up later. add() files an event by key, by frame or in a list of frame spans, and drops
 * the kinds it has no place for. The queries gather raw pointers from these places, with frame
 * ranges read from a flat index that is rebuilt on demand. The store keeps ownership, so a
 * returned pointer must not be used after clear() or a replacement has released the event. Public
 * calls lock one mutex; the private helpers expect it to be held.
 */
#include "ravix/results/meta_data_store.h"

#include <algorithm>
#include <cstddef>
#include <boost/optional.hpp>
#include <stdexcept>

#include "ravix/confidence/directedness_frame_feature_event.h"
#include "ravix/results/decoder_frame_events.h"
#include "ravix/results/meta_data_events.h"
#include "ravix/results/result_endpoint_events.h"
#include "ravix/results/sensitive_words_filter.h"

namespace ravix {
namespace {

// Gives a borrowed pointer, or null when the event is of another kind; the shared pointer passed
// in remains the owner.
template <typename T>
const T* as(const MetaDataStore::Event& event) {
  return dynamic_cast<const T*>(event.get());
}

// Returns null for a key that is missing and, unlike operator[], adds no entry for it.
template <typename Map, typename Key>
const MetaDataElement* find(const Map& map, const Key& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : it->second.get();
}

// The frame a frame event was posted for, when its kind carries one that
// the store can read.
boost::optional<uint64_t> frameOf(const MetaDataStore::Event& event) {
  if (const auto* decoder = as<DecoderFrameMetaDataEvent>(event)) return decoder->frameIndex();
  if (const auto* energy = as<PerFrameEnergy>(event)) return energy->frameIndex;
  return boost::none;
}

// An utterance-level event that names another utterance than `utterance`
// (compared as the generation event keeps it, in 32 bits).
bool ofOtherUtterance(const MetaDataElement* event, uint64_t utterance) {
  // Null and events of other kinds give false, so just an utterance-level event can be turned
  // away. Only the event's side is narrowed here: the caller must pass an `utterance` that already
  // fits 32 bits, or equal ones would seem to differ.
  const auto* level = dynamic_cast<const UttLevelMetaDataEvent*>(event);
  return level != nullptr && low32(level->utteranceIndex()) != utterance;
}

}  // namespace

// A dense hash map needs a reserved empty key before its first insert, and that key can never be
// stored. The pair of two kNoKey values is given up for this, and mArcOfNoKey holds the entry for
// it instead.
MetaDataStore::MetaDataStore() { mArcs.set_empty_key(PairKey{kNoKey, kNoKey}); }

MetaDataStore::~MetaDataStore() = default;

// Creates the entry when there is none. The reference is for immediate use, as a later insert may
// move the table's entries.
MetaDataStore::ArcEntry& MetaDataStore::arcEntry(const PairKey& key) {
  return key == PairKey{kNoKey, kNoKey} ? mArcOfNoKey : mArcs[key];
}

const MetaDataStore::ArcEntry* MetaDataStore::findArc(const PairKey& key) const {
  // The separate entry exists at all times, so it counts as found only once one of its two
  // pointers is set; otherwise the result is null, as for a missing key.
  if (key == PairKey{kNoKey, kNoKey}) return mArcOfNoKey.arc || mArcOfNoKey.tokenConfidence ? &mArcOfNoKey : nullptr;
  const auto entry = mArcs.find(key);
  return entry == mArcs.end() ? nullptr : &entry->second;
}

void MetaDataStore::add(const Event& event) {
  if (!event) throw std::domain_error("Cannot add null events to the meta-data store.");
  std::lock_guard<std::mutex> lock(mMutex);
  // Keyed kinds are settled first by one virtual call, which saves them the casts further down.
  if (fileKeyed(event)) return;
  // Scores of lattices and filter marks are for the serializers only.
  if (as<TokenLatticeScoreEvent>(event) || as<NbestHypothesisLatticeScoreEvent>(event) ||
      as<NBestHypothesisFilterEvent>(event))
    return;
  // A frame-level event whose frame cannot be read is dropped here and does not go on to the span
  // list.
  if (as<FrameLevelMetaDataEvent>(event)) {
    if (const auto frame = frameOf(event)) fileFrameLevel(event, *frame);
    return;
  }
  // Keeps the cast pointer beside its owner, so the overlap test in appendFrameRange needs no cast
  // for each span.
  if (const auto* span = as<FrameSpanMetaDataEvent>(event)) mSpans.push_back({span, event});
}

// Files an event of a keyed kind under its key, told by the event's own
// dispatch: a chain of casts was most of the cost of posting a confidence.
class MetaDataStore::KeyedFiler : public MetaDataElementVisitor {
 public:
  // Both members are references, so a filer must not outlive the fileKeyed() call that made it.
  KeyedFiler(MetaDataStore& store, const Event& event) : mStore(store), mEvent(event) {}

  using MetaDataElementVisitor::visit;
  void visit(const DirectednessFrameFeatureEvent& e) override { file(mStore.mDirectednessFrames, e.frameIndex); }
  // Sets only the arc half of the entry, and the token confidence visit only the other half, so
  // the two events of an arc may come in either order.
  void visit(const ConfusionNetworkArcEvent& e) override {
    mStore.arcEntry(PairKey{e.utteranceIndex(), e.arcId()}).arc = mEvent;
    filed = true;
  }
  void visit(const NbestHypothesisGenerationEvent& e) override {
    file(mStore.mGenerations, HypothesisKey{e.resultIndex(), static_cast<uint32_t>(e.nbestIndex())});
  }
  void visit(const HypothesisConfidenceEvent& e) override {
    file(mStore.mHypothesisConfidences, HypothesisKey{e.resultIndex(), static_cast<uint32_t>(e.nbestIndex())});
  }
  void visit(const TokenConfidenceEvent& e) override {
    mStore.arcEntry(PairKey{e.utteranceIndex(), e.arcId()}).tokenConfidence = mEvent;
    filed = true;
  }
  void visit(const AcousticEmbeddingMetaDataEvent& e) override { file(mStore.mEmbeddings, e.resultIndex()); }

  bool filed = false;

 private:
  // A second event with the same key takes the place of the first and releases the store's hold on
  // it.
  template <typename Map, typename Key>
  void file(Map& map, const Key& key) {
    map[key] = mEvent;
    filed = true;
  }

  MetaDataStore& mStore;
  const Event& mEvent;
};

// Kinds without an override in the filer leave `filed` false, which tells add() to go on looking
// for a place.
bool MetaDataStore::fileKeyed(const Event& event) {
  KeyedFiler filer(*this, event);
  event->accept(filer);
  return filer.filed;
}

void MetaDataStore::fileFrameLevel(const Event& event, uint64_t frame) {
  // The position in mFrames is the frame number, so gaps are filled with empty lists: frame 5 in
  // an empty store makes six lists, five of them empty.
  if (frame >= mFrames.size()) mFrames.resize(frame + 1);
  mFrames[frame].push_back(event);
  mFramesIndexed = false;
}

// Flattens the lists into one array with the offset at which each frame starts. Frames with 2, 0
// and 1 events give offsets 0, 2, 2, 3; the closing offset lets the last frame be read like the
// others.
void MetaDataStore::indexFrames() const {
  if (mFramesIndexed) return;
  mFrameEvents.clear();
  mFrameStarts.clear();
  mFrameStarts.reserve(mFrames.size() + 1);
  for (const auto& frame : mFrames) {
    mFrameStarts.push_back(mFrameEvents.size());
    for (const Event& event : frame) mFrameEvents.push_back(event.get());
  }
  mFrameStarts.push_back(mFrameEvents.size());
  mFramesIndexed = true;
}

// Appends the spans that overlap [start, end) and then the events of those frames. `more` is extra
// room for what the caller will add, to avoid another allocation.
void MetaDataStore::appendFrameRange(uint64_t start, uint64_t end, size_t more, Events& out) const {
  indexFrames();
  const uint64_t frames = mFrameStarts.size() - 1;
  // Both ends are clamped to the known frames. With three frames, 1 to 10 reads offsets 1 and 3,
  // while a reversed range such as 2 to 1 reads offset 2 twice and yields nothing.
  const size_t first = mFrameStarts[std::min(start, frames)];
  const size_t last = mFrameStarts[std::max(std::min(end, frames), std::min(start, frames))];
  out.reserve(out.size() + mSpans.size() + (last - first) + more);
  for (const Span& span : mSpans) {
    // Touching is not overlapping: a span from 10 to 20 is left out of the range 20 to 30.
    if (span.first->startFrame() < end && span.first->endFrame() > start) out.push_back(span.second.get());
  }
  out.insert(out.end(), mFrameEvents.begin() + static_cast<std::ptrdiff_t>(first),
             mFrameEvents.begin() + static_cast<std::ptrdiff_t>(last));
}

MetaDataStore::Events MetaDataStore::hypothesisEvents(uint64_t resultIndex, uint64_t nbestIndex) const {
  Events out;
  hypothesisEvents(resultIndex, nbestIndex, out);
  return out;
}

// Replaces what `out` held but keeps its capacity, so a caller can reuse one vector for many
// hypotheses. The generation event comes first when there is one, because it supplies the frame
// range, the utterance and the arcs for the rest.
void MetaDataStore::hypothesisEvents(uint64_t resultIndex, uint64_t nbestIndex, Events& out) const {
  const HypothesisKey key{resultIndex, static_cast<uint32_t>(nbestIndex)};
  std::lock_guard<std::mutex> lock(mMutex);
  out.clear();
  // The unchecked cast holds because the filer puts no other kind into mGenerations.
  const auto* generation = static_cast<const NbestHypothesisGenerationEvent*>(find(mGenerations, key));
  const MetaDataElement* confidence = find(mHypothesisConfidences, key);
  if (generation != nullptr) {
    out.push_back(generation);
    // Then the token confidences and arcs of its arcs, its embedding and its confidence.
    const size_t more = 2 * generation->arcIds().size() + 2;
    appendFrameRange(generation->startFrame(), generation->endFrame(), more, out);
    const uint64_t utterance = generation->utteranceIndex();
    // Goes through the arcs twice, so arcs 4 and 7 give both confidences, 4 then 7, before both
    // arc events. A missing half is skipped.
    for (const auto member : {&ArcEntry::tokenConfidence, &ArcEntry::arc}) {
      for (const uint64_t arc : generation->arcIds()) {
        const ArcEntry* const entry = findArc(PairKey{utterance, arc});
        if (entry != nullptr && entry->*member) out.push_back((entry->*member).get());
      }
    }
    // Embeddings are keyed by result index alone, so one from another utterance may sit under this
    // index and must be turned away.
    const MetaDataElement* embedding = find(mEmbeddings, resultIndex);
    if (embedding != nullptr && !ofOtherUtterance(embedding, utterance)) out.push_back(embedding);
    // Left from an earlier utterance's result of the same index.
    if (ofOtherUtterance(confidence, utterance)) confidence = nullptr;
  }
  // Without a generation event there is no utterance to compare with, and the confidence is
  // returned as found.
  if (confidence != nullptr) out.push_back(confidence);
}

MetaDataStore::Events MetaDataStore::acousticEmbeddingEvents(uint64_t resultIndex) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const MetaDataElement* e = find(mEmbeddings, resultIndex);
  return e == nullptr ? Events{} : Events{e};
}

MetaDataStore::Events MetaDataStore::directednessFrameFeatureEvents(uint64_t frameIndex) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const MetaDataElement* e = find(mDirectednessFrames, frameIndex);
  return e == nullptr ? Events{} : Events{e};
}

MetaDataStore::Events MetaDataStore::arcEvents(uint64_t utterance, uint64_t arcId) const {
  Events out;
  arcEvents(utterance, arcId, out);
  return out;
}

void MetaDataStore::arcEvents(uint64_t utterance, uint64_t arcId, Events& out) const {
  const PairKey key{utterance, arcId};
  std::lock_guard<std::mutex> lock(mMutex);
  out.clear();
  const ArcEntry* const entry = findArc(key);
  if (entry == nullptr) return;
  // With only a token confidence on file there is no frame range, so the result is that confidence
  // alone. Otherwise the order is arc, spans, frame events, confidence.
  if (const auto* arc = static_cast<const ConfusionNetworkArcEvent*>(entry->arc.get())) {
    out.push_back(arc);
    appendFrameRange(arc->startFrame(), arc->endFrame(), 1, out);
  }
  if (entry->tokenConfidence) out.push_back(entry->tokenConfidence.get());
}

void MetaDataStore::clear(ClearMode mode) {
  std::lock_guard<std::mutex> lock(mMutex);
  mDirectednessFrames.clear();
  // Its room kept: the next utterance files as many arcs.
  mArcs.clear_no_resize();
  mArcOfNoKey = ArcEntry{};
  mGenerations.clear();
  mHypothesisConfidences.clear();
  mEmbeddings.clear();
  // In other modes the frames and spans stay, and the frame index stays valid with them.
  if (mode != ClearMode::ALL) return;
  mFrames.clear();
  mSpans.clear();
  // The flat index still holds raw pointers to the events just released; marking it stale forces a
  // rebuild before it is read again.
  mFramesIndexed = false;
}

}  // namespace ravix
