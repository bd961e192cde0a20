// The per-recognition context every processor holds: the recognition's
// identity and utterance counters, its frame model and channel layout, and
// the only road from the engine's processors to the client's callbacks.
#pragma once

#include <sys/time.h>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ravix/core/recognizer_callback.h"
#include "ravix/config/recognizer_config.h"
#include "ravix/fstext/supplemental_fst.h"
#include "ravix/fstext/supplemental_record.h"
#include "ravix/metrics/metrics_event.h"
#include "ravix/primitives/channel_type.h"
#include "ravix/util/clocks.h"
#include "ravix/util/json.h"
#include "ravix/util/ravix_frame_model.h"
#include "ravix/util/tensor_provider.h"
#include "ravix_export.h"

namespace ravix {

// Forward declarations are enough because the context holds these types only through shared or
// weak pointers. Code that calls into one of them has to include that type's own header.
class ApiEventManager;
class Pipeline;
class TaskGofer;
class ScorerFrameHistory;
class ProcessorDebugList;

// Interface of the sinks of meta-data elements.
class MetaDataElement;
// MetaDataElement is only declared here. A sink receives a shared pointer to a const element, so
// it may keep the element beyond the call but must not change it.
class RAVIX_API MetaStreamSink {
 public:
  virtual ~MetaStreamSink();
  virtual void add(const boost::shared_ptr<const MetaDataElement>& event) = 0;
};

// A recogniser callback that ignores everything.
class RAVIX_API EmptyRecognizerCallback : public RecognizerCallbackAbc {
 public:
  void log(int, const std::string&) override {}
  int supplementalModelRequest(const std::vector<std::string>&, const SupplementalModelCompatibilityInfo&,
                               std::vector<std::string>&, std::vector<std::string>&,
                               std::vector<std::vector<uint8_t>>&) override {
    // Returns 0 without touching the three output vectors, so a caller that passes vectors already
    // in use finds their old contents afterwards and not empty lists.
    return 0;
  }
  int embedding(EmbeddingRecord& embedding) override {
    // Overwrites the caller's record with a default-constructed one, so values left from an
    // earlier use cannot be mistaken for an embedding delivered by this call.
    embedding = EmbeddingRecord{};
    return 0;
  }
  void metrics(const boost::shared_ptr<Json>&) override {}
  void decodeEvent(int, const boost::shared_ptr<Json>&) override {}
  void perFrameFeatures(const std::string&, const PerFrameFeatureRecord&, int) override {}
  void structuredResult(const std::string&, const boost::shared_ptr<Json>&, int32_t, int32_t) override {}
  void enumeratedResult(const EnumeratedResultInternal&, int) override {}
  void naturalTurnTaking(const NttResultInternal&) override {}
  void zqmsMetric(const char*, const char*, const char*, const ZqmsMetadataPair*, int) override {}
  void asrZqmsMetrics(const char*, const std::unordered_map<std::string, uint64_t>&, bool) override {}
  void directednessDecision(const std::string&, DirectednessDecisionData, const std::string&) override {}
  void backlogEvent(int, int, int) override {}
  void acousticEvent(const AcousticEventResultInternal&) override {}
  void jsonData(const std::string&, const std::string&, const boost::shared_ptr<Json>&, bool, bool) override {}
  void fingerprintResult(const FingerprintResultInternal&) override {}
  void arbitrationJson(const boost::shared_ptr<Json>&) override {}
  // The stored-object lookups each signal "nothing stored" in their own way: an empty optional
  // here, an empty vector for pronunciations, and a null pointer for the dynamic FST map and the
  // tensor. Callers have to test the form that matches the lookup.
  boost::optional<SupplementalFstAndVersionTpl> storedFst(const std::string&) override { return boost::none; }
  std::vector<Pronunciation> storedPron(const std::string&) override { return {}; }
  boost::shared_ptr<const DynamicFstMap> storedDfm(const std::string&) override { return {}; }
  void stage1Result(const Stage1Result&) override {}
  void nnluResult(const boost::shared_ptr<Json>&) override {}
  void partialDecoderFeatureLog(const std::string&, const std::string&, const boost::shared_ptr<Json>&) override {}
  boost::shared_ptr<const TensorArtifactData> storedTensor(const std::string&) override { return {}; }
  std::string splitbenchValue(const std::string&) override { return ""; }
  // Answers false to match the empty testInjection below. A subclass that wants injections has to
  // override both.
  bool testInjectionEnabled() override { return false; }
  void testInjection(const boost::shared_ptr<const Json>&) override {}
};

// How a result's words are told apart: the word ids of the lattice that
// stand between words (silence, sentence marks) rather than for one.
struct RAVIX_API WordBoundarySettings {
  // Empty by default, in which case no word id counts as a boundary. Being a set, it ignores ids
  // inserted twice.
  std::set<int32_t> boundaryWordIds;
};

// What the reconcilers of one recognition did with its supplemental models.
// The first three are totals over every reconciler; the rest describe the
// latest reconciler's input context.
struct RAVIX_API SupplementalStatistics {
  // As an example of the two kinds of figure: if one reconciler reports 3 generated FSTs and 5
  // context FSTs, and the next reports 4 and 2, the recognition's statistics read 7 generated FSTs
  // but 2 context FSTs.
  uint64_t generatedOovPronFsts = 0;
  uint64_t discardedSupplementalModels = 0;
  uint64_t reconciliationMsec = 0;
  uint64_t contextFsts = 0;
  uint64_t literalFsts = 0;
  uint64_t contextPhaseMsec = 0;
  uint64_t contextFstMsec = 0;
  uint64_t interpretationMsec = 0;
};

// Shared by the processors of one recognition, so its state is split into groups with a mutex for
// several of them, and many readers return copies instead of references. It holds mutexes and a
// unique pointer, so it cannot be copied and is passed around by shared pointer. It is itself a
// sink for metrics and meta-data, and also holds a replaceable sink of each kind.
class RAVIX_API RecognitionContext : public MetricsSink, public MetaStreamSink {
 public:
  using FrameModelPtr = std::shared_ptr<const RavixRecognitionFrameModel>;
  using SubfstInfos = boost::shared_ptr<std::vector<SupplementalSubfstInfo>>;

  // The configuration is stored as a copy, so later changes to the caller's object do not show
  // here. The tensor provider passes into the context's ownership. The frame model must not be
  // null if getFrameModel is to be called, since that method dereferences it unchecked.
  RecognitionContext(std::string id, FrameModelPtr frameModel, ChannelTypeList channelTypeList,
                     boost::shared_ptr<RecognizerCallbackAbc> callback,
                     boost::shared_ptr<ProcessorDebugList> processorDebugList, const RecognizerConfig& config,
                     boost::weak_ptr<Pipeline> pipeline, bool flag, boost::shared_ptr<const Json> clientJson,
                     uint32_t clientPrerollLengthMsec, SubfstInfos supplementalSubfstInfos,
                     boost::shared_ptr<const MetadataRedactor> metadataRedactor,
                     boost::shared_ptr<TaskGofer> taskGofer, boost::shared_ptr<ApiEventManager> apiEventManager,
                     bool metricsEnabled, std::unique_ptr<TensorProvider> tensorProvider);
  ~RecognitionContext() override;

  // Sinks.
  void add(const boost::shared_ptr<const MetricsEvent>& event) override;
  void add(const boost::shared_ptr<const MetaDataElement>& event) override;
  void setMetricsSink(boost::shared_ptr<MetricsSink> sink);
  void setMetaStreamSink(boost::shared_ptr<MetaStreamSink> sink);
  // Returns a reference to the member, not a new owner. A caller that needs the sink beyond the
  // context's life, or across a change of sink, should copy the pointer.
  const boost::shared_ptr<MetricsSink>& getMetricsSink() const { return metricsSink_; }
  const boost::shared_ptr<const MetadataRedactor>& getMetadataRedactor() const { return metadataRedactor_; }

  // Time spent per node of multi-model graphs, in milliseconds.
  void addNodeTimeMsec(const std::string& node, int64_t msec);
  // Returns a copy of the map, so the caller can walk it while other threads go on adding times.
  // Times added afterwards do not appear in it.
  std::unordered_map<std::string, int64_t> getNodeTimesMsec() const;

  // Identity and counters.
  uint64_t getUtteranceCount(bool result) const;
  std::string getRecognitionId(bool result) const;
  const std::string& getRawRecognitionId() const { return id_; }
  boost::shared_ptr<Json> insertRecognitionId(const boost::shared_ptr<Json>& json, bool result) const;
  void incrementEndUtteranceCount();
  void incrementResultUtteranceCount();
  void incrementSpeechAudio(uint64_t frames, uint64_t msec);
  // The id of the recognition's next result token, counted up per token;
  // only the one thread that runs the result chain calls it.
  uint64_t nextArcId() { return nextArcId_++; }
  uint64_t getSpeechFrameCount() const;
  uint64_t getSpeechTimeMsec() const;

  // Timing and backlog.
  void recordDecoderTime(uint64_t usec);
  // The decoding graphs' dynamic-FST-map counters, added at each final
  // result under the statistics lock.
  void addDecoderGraphCounters(uint64_t first, uint64_t second);
  // Gives both counters in one call, so that they belong to the same moment. With two getters, an
  // update could fall between the reads.
  std::pair<uint64_t, uint64_t> decoderGraphCounters() const;
  // The scorers' totals: processor time spent scoring and frames scored.
  void addScoringStatistics(uint64_t elapsedMsec, uint64_t frames);
  uint64_t getScoringTimeMsec() const;
  // Frames and scoring time are read by separate calls, so a ratio built from both can mix two
  // states while scoring is still running.
  uint64_t getScoredFrameCount() const;
  // recordDecoderTime takes microseconds but this total is in milliseconds, so the two differ by a
  // factor of 1000 when compared.
  uint64_t totalTimeSpentInDecoderMsec() const;
  void recordAdaptationIVectorInversionUsec(uint64_t usec);
  uint64_t getTotalAdaptationIVectorInversionUsec() const;
  uint64_t getAverageAdaptationIVectorInversionUsec() const;
  int getRecognizerBacklogMsec() const;
  int getMaxAudioBacklogMsec() const;
  void resetMaxAudioBacklog();
  void incrementSkippedAudioBacklogMsec(uint64_t msec) { skippedAudioBacklogMsec_ += msec; }
  uint64_t getSkippedAudioBacklogSizeMsec() const { return skippedAudioBacklogMsec_; }
  void setMaxEnginePlusDeliveryLatencyPerStream(int32_t msec);
  // A negative result means no latency has been set, because the member starts at -1.
  int32_t getMaxEnginePlusDeliveryLatencyPerStream() const { return maxLatencyMsec_; }
  void setDecoderStartTime(const timeval& time) { decoderStartTime_ = time; }
  const timeval& getDecoderStartTime() const { return decoderStartTime_; }
  void setInstrumentLogging(bool on) { instrumentLogging_ = on; }
  // Where the recognition's audio starts in the client's stream, in
  // milliseconds and in samples; -1 while nobody has said.
  int64_t getAudioStartOffsetMsec() const { return audioStartOffsetMsec_; }
  int64_t getAudioStartOffsetSamples() const { return audioStartOffsetSamples_; }
  // Sets both units in one call so that they describe the same position. Nothing is converted or
  // checked: for audio at 16000 samples per second starting 250 ms into the stream, the caller has
  // to pass 250 and 4000 itself.
  void setAudioStartOffsets(int64_t msec, int64_t samples) {
    audioStartOffsetMsec_ = msec;
    audioStartOffsetSamples_ = samples;
  }
  bool instrumentationLoggingEnabled() const { return instrumentLogging_; }

  // Accessors.
  const RavixRecognitionFrameModel& getFrameModel() const { return *mFrameModel; }
  // Shares ownership, for users that may outlast the context. The reference from getFrameModel is
  // valid only while somebody still holds the model.
  FrameModelPtr getFrameModelPtr() const { return mFrameModel; }
  boost::shared_ptr<DynamicFstMapStats> getDfmStats() const { return dfmStats_; }
  const RecognizerConfig& getRecognizerConfig() const { return config_; }
  const ChannelTypeList& getChannelTypeList() const;
  const boost::shared_ptr<RecognizerCallbackAbc>& getRecognizerCallback() const { return callback_; }
  const boost::shared_ptr<TaskGofer>& getTaskGofer() const { return taskGofer_; }
  // The context keeps ownership, so the pointer must be neither deleted nor used after the context
  // is gone. It is null when the context was built without a provider.
  TensorProvider* getTensorProvider() const { return tensorProvider_.get(); }
  // Set to 1 when the recognition's transducer decoder was built with a
  // replacement joint network.
  uint64_t jointNetworkOverridden() const { return jointNetworkOverridden_; }
  void setJointNetworkOverridden(uint64_t value) { jointNetworkOverridden_ = value; }
  const boost::shared_ptr<ApiEventManager>& getApiEventManager() const { return apiEventManager_; }
  bool metricsEnabled() const { return metricsEnabled_; }
  bool constructionFlag() const { return flag_; }
  const boost::shared_ptr<const Json>& getClientJson() const { return clientJson_; }
  uint32_t getClientPrerollLengthMsec() const { return clientPrerollLengthMsec_; }
  // Check this before reading the two times below, which start at 0. When it is true, the end
  // minus the start is the length of the call in nanoseconds.
  bool arbitrationCallbackMade() const { return arbitrationCalled_; }
  int64_t arbitrationCallStartNs() const { return arbitrationStartNs_; }
  int64_t arbitrationCallEndNs() const { return arbitrationEndNs_; }
  bool pushScorerSessionEnd() const { return mPushScorerSessionEnd; }
  // The upsampling mode of every scored frame, when the recognition keeps it.
  const std::shared_ptr<ScorerFrameHistory>& getScorerFrameHistory() const { return scorerFrameHistory_; }
  // Takes the pointer by value and moves it in, replacing the earlier history. Until a history is
  // set the getter returns a null pointer, so its users have to test it.
  void setScorerFrameHistory(std::shared_ptr<ScorerFrameHistory> history) { scorerFrameHistory_ = std::move(history); }
  // The component names of the network that scores the recognition.
  const std::set<std::string>& networkOutputComponents() const { return networkOutputComponents_; }
  const std::set<std::string>& networkInputComponents() const { return networkInputComponents_; }
  // Replaces the whole set and does not add to it. References obtained earlier from
  // networkOutputComponents refer to the same member and therefore see the new names.
  void setNetworkOutputComponents(std::set<std::string> names) { networkOutputComponents_ = std::move(names); }
  void setNetworkInputComponents(std::set<std::string> names) { networkInputComponents_ = std::move(names); }
  const WordBoundarySettings& getWordBoundarySettings() const { return wordBoundarySettings_; }
  // The endpoint decisions of the frames on which an end was decided, by
  // decision key; looking a frame up creates its empty list.
  using EndpointDecisionList = std::vector<std::pair<std::string, bool>>;
  // Not const, because a lookup inserts a missing frame; merely asking about a frame leaves an
  // entry behind. The reference stays valid when other frames are added, since std::map does not
  // move its elements. The list keeps decisions in insertion order and accepts the same key twice.
  EndpointDecisionList& endpointDecisions(uint64_t frame) { return endpointDecisions_[frame]; }
  void setWordBoundarySettings(WordBoundarySettings settings) { wordBoundarySettings_ = std::move(settings); }

  // Client callbacks.
  void makeLoggingCallback(int level, const std::string& text) const;
  int makeSupplementalModelCallback(const std::vector<std::string>& ids,
                                    const SupplementalModelCompatibilityInfo& compatibility,
                                    std::vector<std::string>& outIds, std::vector<std::string>& outNamespaces,
                                    std::vector<std::vector<uint8_t>>& outBlobs) const;
  int makeEmbeddingCallback(EmbeddingRecord& embedding) const;
  void makeMetricsCallback(const boost::shared_ptr<Json>& json) const;
  void makeDecodeEventCallback(int type, const boost::shared_ptr<Json>& json, bool result, bool unused) const;
  void makePerFrameFeatureResultCallback(const PerFrameFeatureRecord& features, int count) const;
  void makeEnumeratedResultCallback(const EnumeratedResultInternal& result, int resultType) const;
  void makeNaturalTurnTakingCallback(const NttResultInternal& result) const;
  // The metadata arrives as a bare pointer, so metadataCount is the only sign of its length and
  // must not exceed the number of pairs really there.
  void makeZQMSMetricsCallback(const char* sourceName, const char* dataPointName, const char* dataPointValue,
                               const ZqmsMetadataPair* metadata, int metadataCount) const;
  void makeAsrZqmsMetricsCallback(const std::unordered_map<std::string, uint64_t>& values, bool flag) const;
  void makeDirectednessDecisionCallback(DirectednessDecisionData decision, const std::string& text) const;
  void makeBacklogEventCallback(int a, int b, int c) const;
  void makeAcousticEventDetectionResultCallback(const AcousticEventResultInternal& result) const;
  void makeJsondataCallback(const std::string& name, const boost::shared_ptr<Json>& json, bool a, bool b) const;
  void makeFingerprintResultCallback(const FingerprintResultInternal& result) const;
  // The one callback maker that is not const, because the context remembers that the call was made
  // and when it started and ended, for the arbitration getters above.
  void makeArbitrationJsonCallback(const boost::shared_ptr<Json>& json);
  // An empty optional means the client has no such FST, so the result must be tested before it is
  // dereferenced.
  boost::optional<SupplementalFstAndVersionTpl> makeStoredFstCallback(const std::string& name) const;
  std::vector<Pronunciation> makeStoredPronCallback(const std::string& name) const;
  boost::shared_ptr<const DynamicFstMap> makeStoredDfmCallback(const std::string& name) const;
  boost::shared_ptr<const TensorArtifactData> makeStoredTensorCallback(const std::string& name) const;
  std::string makeGetSplitbenchValueCallback(const std::string& name) const;
  void makeStage1ResultCallback(const Stage1Result& result) const;
  void makeNnluResultCallback(const boost::shared_ptr<Json>& json) const;
  // Lets a caller find out first whether the client takes injections, and so avoid building the
  // JSON for nothing.
  bool testInjectionCallbackEnabled() const;
  void makeTestInjectionCallback(const boost::shared_ptr<const Json>& json) const;
  void makePartialDecoderFeatureLogCallback(const std::string& name, const boost::shared_ptr<Json>& json) const;
  void makeStructuredResultCallback(const boost::shared_ptr<Json>& json, int32_t utteranceIndex, int32_t kind,
                                    bool ordered) const;

  // Utterance events.
  void fireStartOfUttDetected() const;
  // Takes only the final flag. A sample index passed alone would also compile and pick this
  // overload, converting to bool: 16000 would become final = true and the position would be lost.
  // To give a position, pass all three arguments of the later overload.
  void fireEndOfUttDetected(bool final) const;
  void fireStartOfUttDetected(uint64_t sampleIndex) const;
  void fireStartOfSpeechDetected(uint64_t sampleIndex) const;
  void fireEndOfSpeechDetected(uint64_t sampleIndex) const;
  void fireEndOfUttDetected(uint64_t sampleIndex, bool final, int32_t resultType) const;
  void fireKeywordLocalCommandTimeout() const;

  // Supplemental sub-FSTs.
  void addSupplementalSubfstInfo(const SupplementalSubfstInfo& info);
  // The largest auxiliary value of the stored sub-FSTs a recognition used.
  void raiseMaxSubfstAuxValue(uint64_t value);
  // Stays at its initial 0 until a value is raised. After 3, 7 and 5 it is 7, as a smaller value
  // does not lower it.
  uint64_t getMaxSubfstAuxValue() const;
  // Reconciled sub-FSTs are cached per calling thread, whole records.
  void cacheSupplementalSubfst(const std::string& name, const SupplementalFstAndVersionTpl& record);
  // One reconciler's figures: its totals are added, its context figures
  // replace the earlier ones.
  void addSupplementalStatistics(const SupplementalStatistics& reconciler);
  // Returns the figures by value as one group, so a later reconciler cannot change them while the
  // caller reads.
  SupplementalStatistics getSupplementalStatistics() const;
  // The latest supplemental-model loading: how long the client's callback
  // took, and how many of the models it returned could not be loaded.
  void setSupplementalCallbackMsec(uint64_t msec);
  void setSupplementalLoadFailures(uint64_t count);
  uint64_t getSupplementalCallbackMsec() const;
  uint64_t getSupplementalLoadFailures() const;
  // Looks only among the calling thread's records: a sub-FST cached by one thread is a miss when
  // another asks for the same name. Use `out` only when the result is true.
  bool getCachedSupplementalSubfst(const std::string& name, SupplementalFstAndVersionTpl& out) const;

  // A flag set once for a device request scored by a DNN scorer.
  void setPushScorerSessionEnd(uint64_t frameCount, int utteranceDetectionMode, const void* finalScoresProvider);

 private:
  using CacheKey = std::pair<std::string, std::thread::id>;
  // The standard library has no hash for std::pair, so the cache needs this one. Keys that compare
  // equal, in both name and thread id, must give the same hash or lookups would miss stored
  // records.
  struct CacheKeyHash {
    size_t operator()(const CacheKey& key) const;
  };

  uint64_t toSourceSampleIndex(uint64_t sampleIndex) const;
  bool deliverEvent(int32_t type, uint64_t sampleIndex, int32_t resultType, bool resultFlag, bool ordered) const;

  std::string id_;
  // The braces zero the structure. A plain timeval has no constructor, so without them its fields
  // would be indeterminate until setDecoderStartTime is called.
  timeval decoderStartTime_{};
  boost::shared_ptr<RecognizerCallbackAbc> callback_;
  FrameModelPtr mFrameModel;
  std::shared_ptr<ScorerFrameHistory> scorerFrameHistory_;
  std::set<std::string> networkOutputComponents_;
  std::set<std::string> networkInputComponents_;
  boost::shared_ptr<ProcessorDebugList> processorDebugList_;
  RecognizerConfig config_;
  // Weak, so that the context does not keep the pipeline alive, nor form an ownership cycle if the
  // pipeline holds the context. It has to be locked and tested before each use, as the pipeline
  // may already be gone.
  boost::weak_ptr<Pipeline> pipeline_;
  // Mutable, like the other mutexes here, because const getters have to lock it. Having one mutex
  // per group keeps threads that record unrelated figures from waiting for each other. Code that
  // ever needs two at once must take them in one fixed order everywhere to avoid a deadlock.
  mutable std::mutex utteranceMutex_;
  // Kept apart from the result count because separate calls advance the two, so they can differ
  // for a while.
  uint64_t mEndUtteranceCount = 0;
  uint64_t mResultUtteranceCount = 0;
  uint64_t speechFrameCount_ = 0;
  uint64_t speechTimeMsec_ = 0;
  mutable std::mutex decoderTimeMutex_;
  mutable std::mutex scoringMutex_;
  uint64_t scoringTimeMsec_ = 0;
  uint64_t scoredFrames_ = 0;
  std::vector<uint64_t> decoderTimes_;
  mutable std::mutex statisticsMutex_;
  std::pair<uint64_t, uint64_t> decoderGraphCounters_{0, 0};
  // No initialiser here, as with clientPrerollLengthMsec_ and metricsEnabled_: any constructor has
  // to set all three, or their getters would read indeterminate values.
  bool flag_;
  bool arbitrationCalled_ = false;
  int64_t arbitrationStartNs_ = 0;
  int64_t arbitrationEndNs_ = 0;
  mutable std::mutex ivectorMutex_;
  uint64_t ivectorTotalUsec_ = 0;
  // The divisor for the average inversion time. It starts at 0, so an average has no meaning
  // before the first recording.
  uint64_t ivectorCount_ = 0;
  boost::shared_ptr<DynamicFstMapStats> dfmStats_;
  boost::shared_ptr<MetaStreamSink> metaStreamSink_;
  boost::shared_ptr<MetricsSink> metricsSink_;
  boost::shared_ptr<const Json> clientJson_;
  uint32_t clientPrerollLengthMsec_;
  mutable std::mutex supplementalMutex_;
  std::unordered_set<SupplementalSubfstInfo, SupplementalSubfstInfoHash> seenSubfstInfos_;
  // A vector reached through a shared pointer given at construction: entries added through it are
  // seen by every other holder of that pointer.
  SubfstInfos subfstInfos_;
  boost::shared_ptr<const MetadataRedactor> metadataRedactor_;
  // Keyed by name and thread id. The system may reuse a thread id once its thread has ended, and a
  // new thread with that id then finds the records left by the old one.
  std::unordered_map<CacheKey, SupplementalFstAndVersionTpl, CacheKeyHash> subfstCache_;
  boost::shared_ptr<TaskGofer> taskGofer_;
  uint64_t skippedAudioBacklogMsec_ = 0;
  boost::shared_ptr<ApiEventManager> apiEventManager_;
  ChannelTypeList mChannelTypeList;
  int32_t maxLatencyMsec_ = -1;
  bool instrumentLogging_ = false;
  int64_t audioStartOffsetMsec_ = -1;
  int64_t audioStartOffsetSamples_ = -1;
  bool mPushScorerSessionEnd = false;
  bool metricsEnabled_;
  // Members are destroyed in reverse order of declaration, so the provider goes while the
  // callback, frame model and configuration declared above still exist. Keep it below them if its
  // destructor may need any of them.
  std::unique_ptr<TensorProvider> tensorProvider_;
  uint64_t maxSubfstAuxValue_ = 0;
  // The id the next token will get: nextArcId returns this value and then adds one, so a
  // recognition's tokens are numbered 0, 1, 2 and so on.
  uint64_t nextArcId_ = 0;
  uint64_t jointNetworkOverridden_ = 0;
  SupplementalStatistics supplementalStatistics_;
  uint64_t supplementalCallbackMsec_ = 0;
  uint64_t supplementalLoadFailures_ = 0;
  WordBoundarySettings wordBoundarySettings_;
  mutable std::mutex nodeTimeMutex_;
  std::unordered_map<std::string, int64_t> nodeTimesMsec_;
  // Ordered by frame, so a walk over it meets the decisions in time order. Frames that were only
  // looked up appear too, with empty lists, so its size is not the number of frames with a
  // decision.
  std::map<uint64_t, EndpointDecisionList> endpointDecisions_;
};

// A context for tools, validators and sub-engines outside a client
// recognition: id "0001", the default frame model, one channel.
RAVIX_API std::shared_ptr<RecognitionContext> makeDefaultRecognitionContext();
// For callers that bring their own id and callback. Deriving from EmptyRecognizerCallback keeps
// such a callback short, since only the calls of interest need overriding.
RAVIX_API std::shared_ptr<RecognitionContext> makeRecognitionContext(
    const std::string& id, const boost::shared_ptr<RecognizerCallbackAbc>& callback);

}  // namespace ravix
