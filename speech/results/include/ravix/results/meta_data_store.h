// The recognition's store of meta-data events: it files what the stages
// post, indexed so that a result stage can later fetch the events of one
// hypothesis, of one confusion-network arc or of one frame. Queries hand
// out plain pointers that stay valid while the store keeps the events
// (until it is cleared or an event of the same key replaces them).
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <sparsehash/dense_hash_map>
#include <utility>
#include <vector>

#include "ravix/confidence/device_directedness_verifier.h"
#include "ravix/util/meta_data.h"
#include "ravix/util/recognition_context.h"
#include "ravix_export.h"

namespace ravix {

class FrameSpanMetaDataEvent;

// It is also where the device-directedness verifier reads the frames it
// evaluates.
class RAVIX_API MetaDataStore : public MetaStreamSink, public DirectednessFrameEventSource {
 public:
  using Event = boost::shared_ptr<const MetaDataElement>;
  using Events = std::vector<const MetaDataElement*>;
  // Which parts a clear empties: the keyed indexes, or everything.
  enum class ClearMode : int32_t { KEYED = 1, ALL = 2 };

  MetaDataStore();
  ~MetaDataStore() override;
  // Files the event under its kind's index; a kind the store does not
  // index is dropped. A null event throws std::domain_error "Cannot add
  // null events to the meta-data store.".
  void add(const Event& event) override;
  // The events of hypothesis `nbestIndex` (low 32 bits) of result
  // `resultIndex`: its generation event; with one, the span events that
  // overlap its frames, the frame events of its frames, the token
  // confidences and then the confusion-network arcs of its arc ids, in
  // their order, and the result's acoustic embedding; last its hypothesis
  // confidence. Events of another utterance than the generation event's are
  // left out.
  Events hypothesisEvents(uint64_t resultIndex, uint64_t nbestIndex) const;
  // The same in `out`, what it held replaced: a caller querying unit after
  // unit keeps one buffer.
  virtual void hypothesisEvents(uint64_t resultIndex, uint64_t nbestIndex, Events& out) const;
  virtual Events acousticEmbeddingEvents(uint64_t resultIndex) const;
  Events directednessFrameFeatureEvents(uint64_t frameIndex) const override;
  // The events of confusion-network arc `arcId` of utterance `utterance`:
  // its arc event; with one, the span events that overlap its frames and
  // the frame events of its frames; last its token confidence.
  Events arcEvents(uint64_t utterance, uint64_t arcId) const;
  virtual void arcEvents(uint64_t utterance, uint64_t arcId, Events& out) const;
  void clear(ClearMode mode);

 private:
  class KeyedFiler;
  using PairKey = std::pair<uint64_t, uint64_t>;
  using HypothesisKey = std::pair<uint64_t, uint32_t>;

  struct PairKeyHash {
    size_t operator()(const PairKey& key) const noexcept {
      return std::hash<uint64_t>()(key.first * 0x9E3779B97F4A7C15ull ^ key.second);
    }
  };

  // Frame events of [start, end) and the spans that overlap it, with room
  // for `more` events after them.
  void appendFrameRange(uint64_t start, uint64_t end, size_t more, Events& out) const;
  // Makes the frame events' list in frame order anew when events were
  // filed since it was made.
  void indexFrames() const;
  bool fileKeyed(const Event& event);
  void fileFrameLevel(const Event& event, uint64_t frame);

  mutable std::mutex mMutex;
  std::map<uint64_t, Event> mDirectednessFrames;
  // An arc's event and its token's confidence, filed under one key: a
  // token's query finds both with one lookup.
  struct ArcEntry {
    Event arc;
    Event tokenConfidence;
  };
  // In an open-addressing table, looked up for every token and posted
  // confidence; the one key the table keeps for its empty slots has an
  // entry of its own.
  google::dense_hash_map<PairKey, ArcEntry, PairKeyHash> mArcs;
  static constexpr uint64_t kNoKey = std::numeric_limits<uint64_t>::max();
  ArcEntry mArcOfNoKey;
  ArcEntry& arcEntry(const PairKey& key);
  const ArcEntry* findArc(const PairKey& key) const;
  std::map<HypothesisKey, Event> mGenerations;
  std::map<HypothesisKey, Event> mHypothesisConfidences;
  std::map<uint64_t, Event> mEmbeddings;
  std::vector<std::vector<Event>> mFrames;
  // Every frame event, frame after frame, and where each frame's begin:
  // frame f's are [mFrameStarts[f], mFrameStarts[f + 1]). Made when a query
  // finds it stale, kept while no frame event is filed.
  mutable std::vector<const MetaDataElement*> mFrameEvents;
  mutable std::vector<size_t> mFrameStarts;
  mutable bool mFramesIndexed = false;
  // Each span as its kind, cast once when filed, and as it was posted.
  using Span = std::pair<const FrameSpanMetaDataEvent*, Event>;
  std::list<Span> mSpans;
};

}  // namespace ravix
