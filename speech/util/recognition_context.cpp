/*
 * Keeps the running state of a recognition and passes its results, events and metrics to the
 * client. Worker code adds to counters, each group behind its own mutex, and getters read them
 * back under the same lock. Outgoing calls take two routes: the make...Callback methods mostly
 * call callback_ directly, while structured results and the sample-indexed fire... events go
 * through apiEventManager_. Both routes can stamp a recognition id built from id_ and one of two
 * utterance counters. The pipeline is held weakly, so whatever needs it must cope with its being
 * gone.
 */
#include "ravix/util/recognition_context.h"

#include <algorithm>

#include <boost/functional/hash.hpp>
#include <boost/make_shared.hpp>

#include "ravix/core/pipeline.h"
#include "ravix/processing/processor.h"
#include "ravix/util/api_event_manager.h"
#include "ravix/util/decode_event.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

// Preroll in milliseconds that makeRecognitionContext passes, as a context built there has no
// client to supply one.
constexpr uint32_t kStandalonePrerollMsec = 500;
// The one mode value for which setPushScorerSessionEnd goes on to set its flag.
constexpr int kUtteranceDetectionModeFirst = 0;

timeval rawMonotonicTimeval() {
  const auto now = util::monotonicRawNow();
  timeval tv{};
  tv.tv_sec = now.first;
  tv.tv_usec = now.second;
  return tv;
}

}  // namespace

MetaStreamSink::~MetaStreamSink() = default;

// Members are initialised in the order the class declares them, not the order listed here. That
// matters for dfmStats_, which copies the metadataRedactor parameter: it has to be declared before
// metadataRedactor_, whose initialiser moves the parameter away and would leave dfmStats_ a null
// pointer. The pipeline is kept as a weak pointer because processors are themselves constructed
// with a shared pointer to the context, and strong links both ways could keep the two alive
// forever.
RecognitionContext::RecognitionContext(std::string id, FrameModelPtr frameModel, ChannelTypeList channelTypeList,
                                       boost::shared_ptr<RecognizerCallbackAbc> callback,
                                       boost::shared_ptr<ProcessorDebugList> processorDebugList,
                                       const RecognizerConfig& config, boost::weak_ptr<Pipeline> pipeline, bool flag,
                                       boost::shared_ptr<const Json> clientJson, uint32_t clientPrerollLengthMsec,
                                       SubfstInfos supplementalSubfstInfos,
                                       boost::shared_ptr<const MetadataRedactor> metadataRedactor,
                                       boost::shared_ptr<TaskGofer> taskGofer,
                                       boost::shared_ptr<ApiEventManager> apiEventManager, bool metricsEnabled,
                                       std::unique_ptr<TensorProvider> tensorProvider)
    : id_(std::move(id)),
      decoderStartTime_(rawMonotonicTimeval()),
      callback_(std::move(callback)),
      mFrameModel(std::move(frameModel)),
      processorDebugList_(std::move(processorDebugList)),
      config_(config),
      pipeline_(std::move(pipeline)),
      flag_(flag),
      dfmStats_(boost::make_shared<DynamicFstMapStats>(metadataRedactor)),
      metricsSink_(boost::make_shared<NullMetricsSink>()),
      clientJson_(std::move(clientJson)),
      clientPrerollLengthMsec_(clientPrerollLengthMsec),
      subfstInfos_(std::move(supplementalSubfstInfos)),
      metadataRedactor_(std::move(metadataRedactor)),
      subfstCache_(11),
      taskGofer_(std::move(taskGofer)),
      apiEventManager_(std::move(apiEventManager)),
      mChannelTypeList(std::move(channelTypeList)),
      metricsEnabled_(metricsEnabled),
      tensorProvider_(std::move(tensorProvider)) {
  // At most one entry per bucket on average before the table grows from its initial 11 buckets.
  subfstCache_.max_load_factor(1.0f);
  // Tests the member, since the frameModel parameter has been moved from by now.
  // toSourceSampleIndex dereferences the model without a check and relies on this.
  RAVIX_ASSERT(!!mFrameModel);
  // Callers may pass no event manager; one is then built around the same callback, so later code
  // can use apiEventManager_ without a null test. It must use callback_, because the parameter is
  // already empty.
  if (!apiEventManager_) apiEventManager_ = boost::make_shared<ApiEventManager>(callback_);
}

RecognitionContext::~RecognitionContext() = default;

// Needs no null test, because the constructor and setMetricsSink both guarantee a sink, if need be
// one of type NullMetricsSink.
void RecognitionContext::add(const boost::shared_ptr<const MetricsEvent>& event) { metricsSink_->add(event); }

void RecognitionContext::add(const boost::shared_ptr<const MetaDataElement>& event) {
  if (metaStreamSink_) metaStreamSink_->add(event);
}

// Passing null detaches the current sink by putting a NullMetricsSink in its place, which keeps
// metricsSink_ non-null for add(). No lock is taken, so install the sink before other threads
// begin adding events.
void RecognitionContext::setMetricsSink(boost::shared_ptr<MetricsSink> sink) {
  metricsSink_ = sink ? std::move(sink) : boost::make_shared<NullMetricsSink>();
}

void RecognitionContext::setMetaStreamSink(boost::shared_ptr<MetaStreamSink> sink) {
  metaStreamSink_ = std::move(sink);
}

// Chooses between the two utterance counters: true gives the number of results, false the number
// of utterance ends. The results counter never exceeds the ends counter, so the two differ while
// an ended utterance still awaits its result.
uint64_t RecognitionContext::getUtteranceCount(bool result) const {
  std::lock_guard<std::mutex> lock(utteranceMutex_);
  return result ? mResultUtteranceCount : mEndUtteranceCount;
}

// Joins the context id and the chosen counter: with id "0001" and two results counted, true gives
// "0001-2". The id therefore changes as the counter moves. It takes utteranceMutex_ through
// getUtteranceCount, so calling it with that mutex held would deadlock.
std::string RecognitionContext::getRecognitionId(bool result) const {
  return id_ + "-" + std::to_string(getUtteranceCount(result));
}

// Changes the caller's object and returns the same pointer, so the id is also visible to whoever
// else holds that JSON. The pointer must not be null.
boost::shared_ptr<Json> RecognitionContext::insertRecognitionId(const boost::shared_ptr<Json>& json,
                                                                bool result) const {
  json->addString("recognition_id", getRecognitionId(result));
  return json;
}

// The count goes up when an utterance ends, ahead of its result. The assertion checks the
// invariant before the change, and raising the larger counter cannot break it.
void RecognitionContext::incrementEndUtteranceCount() {
  std::lock_guard<std::mutex> lock(utteranceMutex_);
  RAVIX_ASSERT(mResultUtteranceCount <= mEndUtteranceCount);
  ++mEndUtteranceCount;
}

// Counts a result and, if needed, the end that should have come before it. With ends 3 and results
// 2, only results moves, to 3. With both at 2, results becomes 3 and ends is pulled up to 3 as
// well.
void RecognitionContext::incrementResultUtteranceCount() {
  std::lock_guard<std::mutex> lock(utteranceMutex_);
  RAVIX_ASSERT(mResultUtteranceCount <= mEndUtteranceCount);
  ++mResultUtteranceCount;
  // Restores results <= ends under the same lock, so no other thread can see the counters out of
  // order and trip the assertions.
  if (mEndUtteranceCount < mResultUtteranceCount) ++mEndUtteranceCount;
}

// Both totals change under one lock acquisition. The two getters lock separately, however, so a
// pair of reads may straddle an update.
void RecognitionContext::incrementSpeechAudio(uint64_t frames, uint64_t msec) {
  std::lock_guard<std::mutex> lock(utteranceMutex_);
  speechFrameCount_ += frames;
  speechTimeMsec_ += msec;
}

uint64_t RecognitionContext::getSpeechFrameCount() const {
  std::lock_guard<std::mutex> lock(utteranceMutex_);
  return speechFrameCount_;
}

uint64_t RecognitionContext::getSpeechTimeMsec() const {
  std::lock_guard<std::mutex> lock(utteranceMutex_);
  return speechTimeMsec_;
}

// Time and frames are added together under scoringMutex_, apart from the utterance counters, so
// scoring threads do not contend with id lookups.
void RecognitionContext::addScoringStatistics(uint64_t elapsedMsec, uint64_t frames) {
  std::lock_guard<std::mutex> lock(scoringMutex_);
  scoringTimeMsec_ += elapsedMsec;
  scoredFrames_ += frames;
}

uint64_t RecognitionContext::getScoringTimeMsec() const {
  std::lock_guard<std::mutex> lock(scoringMutex_);
  return scoringTimeMsec_;
}

uint64_t RecognitionContext::getScoredFrameCount() const {
  std::lock_guard<std::mutex> lock(scoringMutex_);
  return scoredFrames_;
}

// Appends each sample rather than summing, so the list grows by one entry per call for the life of
// the context.
void RecognitionContext::recordDecoderTime(uint64_t usec) {
  std::lock_guard<std::mutex> lock(decoderTimeMutex_);
  decoderTimes_.push_back(usec);
}

void RecognitionContext::addDecoderGraphCounters(uint64_t first, uint64_t second) {
  std::lock_guard<std::mutex> lock(statisticsMutex_);
  decoderGraphCounters_.first += first;
  decoderGraphCounters_.second += second;
}

// Returns both counters as one copy taken under the lock, so the pair always belongs to the same
// moment.
std::pair<uint64_t, uint64_t> RecognitionContext::decoderGraphCounters() const {
  std::lock_guard<std::mutex> lock(statisticsMutex_);
  return decoderGraphCounters_;
}

// Walks the whole list on each call, holding the lock that recordDecoderTime needs, so avoid
// calling it in a tight loop.
uint64_t RecognitionContext::totalTimeSpentInDecoderMsec() const {
  std::lock_guard<std::mutex> lock(decoderTimeMutex_);
  uint64_t total = 0;
  for (uint64_t t : decoderTimes_) total += t;
  // Converts once, after summing, so that fractions of a millisecond add up: two samples of 600
  // usec give 1200 / 1000 = 1, whereas dividing each first would give 0.
  return total / 1000;
}

void RecognitionContext::recordAdaptationIVectorInversionUsec(uint64_t usec) {
  std::lock_guard<std::mutex> lock(ivectorMutex_);
  ivectorTotalUsec_ += usec;
  ++ivectorCount_;
}

uint64_t RecognitionContext::getTotalAdaptationIVectorInversionUsec() const {
  std::lock_guard<std::mutex> lock(ivectorMutex_);
  return ivectorTotalUsec_;
}

// Whole-number average, rounded down: 10 and 15 usec give 25 / 2 = 12. Before the first sample it
// returns 0 instead of dividing by zero.
uint64_t RecognitionContext::getAverageAdaptationIVectorInversionUsec() const {
  std::lock_guard<std::mutex> lock(ivectorMutex_);
  return ivectorCount_ == 0 ? 0 : ivectorTotalUsec_ / ivectorCount_;
}

// Returns 0 when the pipeline has been destroyed or was never given, so 0 does not prove that a
// live pipeline has caught up.
int RecognitionContext::getRecognizerBacklogMsec() const {
  const auto pipeline = pipeline_.lock();
  return pipeline ? pipeline->getBacklogMsec() : 0;
}

int RecognitionContext::getMaxAudioBacklogMsec() const {
  const auto pipeline = pipeline_.lock();
  return pipeline ? pipeline->getMaxAudioBacklogMsec() : 0;
}

void RecognitionContext::resetMaxAudioBacklog() {
  if (const auto pipeline = pipeline_.lock()) pipeline->resetMaxAudioBacklog();
}

// Keeps the highest value reported; after 40, 70 and 55 it holds 70.
void RecognitionContext::setMaxEnginePlusDeliveryLatencyPerStream(int32_t msec) {
  if (msec > maxLatencyMsec_) maxLatencyMsec_ = msec;
}

// Hands out a reference to the member, valid as long as the context lives. A context built without
// channel types fails here, not in the constructor.
const ChannelTypeList& RecognitionContext::getChannelTypeList() const {
  RAVIX_ASSERT(!mChannelTypeList.types.empty());
  return mChannelTypeList;
}

// Prefixes the text with the result-based id, giving for example "recognition_id=0001-2: text".
// interruptionPoint() comes first here and in the methods below, so if it throws, the client is
// not called.
void RecognitionContext::makeLoggingCallback(int level, const std::string& text) const {
  interruptionPoint();
  callback_->log(level, "recognition_id=" + getRecognitionId(true) + ": " + text);
}

// The return value is the callback's own and is passed on unread; the models themselves come back
// through the three output vectors.
int RecognitionContext::makeSupplementalModelCallback(const std::vector<std::string>& ids,
                                                      const SupplementalModelCompatibilityInfo& compatibility,
                                                      std::vector<std::string>& outIds,
                                                      std::vector<std::string>& outNamespaces,
                                                      std::vector<std::vector<uint8_t>>& outBlobs) const {
  interruptionPoint();
  return callback_->supplementalModelRequest(ids, compatibility, outIds, outNamespaces, outBlobs);
}

int RecognitionContext::makeEmbeddingCallback(EmbeddingRecord& embedding) const {
  interruptionPoint();
  return callback_->embedding(embedding);
}

// Stamps the id into the caller's JSON before handing it over. The utterance lock is released
// again by the time the callback runs, so the callback can query the counters without deadlock.
void RecognitionContext::makeMetricsCallback(const boost::shared_ptr<Json>& json) const {
  interruptionPoint();
  callback_->metrics(insertRecognitionId(json, true));
}

// Here the caller picks the counter behind the id through result, and the event goes straight to
// the callback, without the event manager that deliverEvent uses.
void RecognitionContext::makeDecodeEventCallback(int type, const boost::shared_ptr<Json>& json, bool result,
                                                 bool) const {
  interruptionPoint();
  callback_->decodeEvent(type, insertRecognitionId(json, result));
}

// Uses the ends counter, so frames are labelled by how many utterances have ended, whether or not
// their results are out.
void RecognitionContext::makePerFrameFeatureResultCallback(const PerFrameFeatureRecord& features, int count) const {
  interruptionPoint();
  callback_->perFrameFeatures(getRecognitionId(false), features, count);
}

void RecognitionContext::makeEnumeratedResultCallback(const EnumeratedResultInternal& result, int resultType) const {
  interruptionPoint();
  callback_->enumeratedResult(result, resultType);
}

void RecognitionContext::makeNaturalTurnTakingCallback(const NttResultInternal& result) const {
  interruptionPoint();
  callback_->naturalTurnTaking(result);
}

void RecognitionContext::makeZQMSMetricsCallback(const char* sourceName, const char* dataPointName,
                                                 const char* dataPointValue, const ZqmsMetadataPair* metadata,
                                                 int metadataCount) const {
  interruptionPoint();
  callback_->zqmsMetric(sourceName, dataPointName, dataPointValue, metadata, metadataCount);
}

// Passes the bare id_, without an utterance suffix. The pointer refers to the context's own
// string, so it stays valid during the call.
void RecognitionContext::makeAsrZqmsMetricsCallback(const std::unordered_map<std::string, uint64_t>& values,
                                                    bool flag) const {
  interruptionPoint();
  callback_->asrZqmsMetrics(id_.c_str(), values, flag);
}

void RecognitionContext::makeDirectednessDecisionCallback(DirectednessDecisionData decision,
                                                          const std::string& text) const {
  interruptionPoint();
  callback_->directednessDecision(id_, decision, text);
}

void RecognitionContext::makeBacklogEventCallback(int a, int b, int c) const {
  interruptionPoint();
  callback_->backlogEvent(a, b, c);
}

void RecognitionContext::makeAcousticEventDetectionResultCallback(const AcousticEventResultInternal& result) const {
  interruptionPoint();
  callback_->acousticEvent(result);
}

void RecognitionContext::makeJsondataCallback(const std::string& name, const boost::shared_ptr<Json>& json, bool a,
                                              bool b) const {
  interruptionPoint();
  callback_->jsonData(getRecognitionId(true), name, json, a, b);
}

// operator[] creates a missing node at zero, so the first report for a node needs no set-up; later
// ones add to it.
void RecognitionContext::addNodeTimeMsec(const std::string& node, int64_t msec) {
  std::lock_guard<std::mutex> lock(nodeTimeMutex_);
  nodeTimesMsec_[node] += msec;
}

// Returns a copy, so the caller can iterate without the lock while other threads go on adding.
std::unordered_map<std::string, int64_t> RecognitionContext::getNodeTimesMsec() const {
  std::lock_guard<std::mutex> lock(nodeTimeMutex_);
  return nodeTimesMsec_;
}

void RecognitionContext::makeFingerprintResultCallback(const FingerprintResultInternal& result) const {
  interruptionPoint();
  callback_->fingerprintResult(result);
}

// Brackets the callback with two clock readings, so their difference is the time spent in the
// client's code. arbitrationCalled_ is set last: if the callback throws, the start time is
// recorded but the flag and the end time are not updated.
void RecognitionContext::makeArbitrationJsonCallback(const boost::shared_ptr<Json>& json) {
  interruptionPoint();
  arbitrationStartNs_ = util::monotonicNowNsec();
  callback_->arbitrationJson(json);
  arbitrationEndNs_ = util::monotonicNowNsec();
  arbitrationCalled_ = true;
}

// Asks the client each time and stores nothing. To avoid repeat requests, a caller has to pair
// this with getCachedSupplementalSubfst before and cacheSupplementalSubfst after.
boost::optional<SupplementalFstAndVersionTpl> RecognitionContext::makeStoredFstCallback(const std::string& name) const {
  interruptionPoint();
  return callback_->storedFst(name);
}

std::vector<Pronunciation> RecognitionContext::makeStoredPronCallback(const std::string& name) const {
  interruptionPoint();
  return callback_->storedPron(name);
}

boost::shared_ptr<const DynamicFstMap> RecognitionContext::makeStoredDfmCallback(const std::string& name) const {
  interruptionPoint();
  return callback_->storedDfm(name);
}

boost::shared_ptr<const TensorArtifactData> RecognitionContext::makeStoredTensorCallback(
    const std::string& name) const {
  interruptionPoint();
  return callback_->storedTensor(name);
}

std::string RecognitionContext::makeGetSplitbenchValueCallback(const std::string& name) const {
  interruptionPoint();
  return callback_->splitbenchValue(name);
}

void RecognitionContext::makeStage1ResultCallback(const Stage1Result& result) const {
  interruptionPoint();
  callback_->stage1Result(result);
}

void RecognitionContext::makeNnluResultCallback(const boost::shared_ptr<Json>& json) const {
  interruptionPoint();
  callback_->nnluResult(json);
}

// A plain query that skips interruptionPoint(), unlike the calls that deliver data.
bool RecognitionContext::testInjectionCallbackEnabled() const { return callback_->testInjectionEnabled(); }

void RecognitionContext::makeTestInjectionCallback(const boost::shared_ptr<const Json>& json) const {
  interruptionPoint();
  callback_->testInjection(json);
}

void RecognitionContext::makePartialDecoderFeatureLogCallback(const std::string& name,
                                                              const boost::shared_ptr<Json>& json) const {
  interruptionPoint();
  callback_->partialDecoderFeatureLog(getRecognitionId(true), name, json);
}

// Goes through the event manager, which receives the id both as an argument and inside the JSON. A
// false return means the result was not sent at once; this is logged as an error because latency
// measured up to this call would then be wrong.
void RecognitionContext::makeStructuredResultCallback(const boost::shared_ptr<Json>& json, int32_t utteranceIndex,
                                                      int32_t kind, bool ordered) const {
  const std::string id = getRecognitionId(true);
  const bool delivered =
      apiEventManager_->structuredResult(id, insertRecognitionId(json, true), utteranceIndex, kind, ordered);
  if (!delivered) {
    util::logMessage(util::LOG_ERROR, std::string("Structured result callback was ") +
                                          "not sent immediately by the event manager which invalidates the "
                                          "latency measurement.");
  }
}

// Holds a strong pointer to the pipeline for the whole loop, so it cannot be destroyed while its
// processors are being notified. Without a pipeline there is nobody to tell and the call does
// nothing.
void RecognitionContext::fireStartOfUttDetected() const {
  const auto pipeline = pipeline_.lock();
  if (!pipeline) return;
  for (const auto& processor : pipeline->getProcessors()) processor->onStartOfUtterance();
}

void RecognitionContext::fireEndOfUttDetected(bool final) const {
  const auto pipeline = pipeline_.lock();
  if (!pipeline) return;
  for (const auto& processor : pipeline->getProcessors()) processor->onEndOfUtterance(final);
}

// Converts an index counted at the model's sample rate to the rate of the incoming audio. With 16
// model and 8 source samples per msec the ratio is 2, so index 3200 becomes 1600.
uint64_t RecognitionContext::toSourceSampleIndex(uint64_t sampleIndex) const {
  const uint64_t model = mFrameModel->modelSamplesPerMsec();
  // A source rate of zero is replaced by the model's, which makes the ratio 1 and leaves the index
  // as it is.
  const uint64_t source = mFrameModel->audioSamplesPerMsec() ? mFrameModel->audioSamplesPerMsec() : model;
  const uint64_t ratio = source ? model / source : 0;
  // The ratio is 0 when the source rate is higher than the model's or both are zero; the index is
  // then returned unchanged, which also avoids dividing by zero.
  return ratio ? sampleIndex / ratio : sampleIndex;
}

// Common path of the sample-indexed events: converts the index, builds the JSON, stamps the id and
// hands it to the event manager. resultFlag picks the counter used in the id, true for results and
// false for ends. The return value is the manager's.
bool RecognitionContext::deliverEvent(int32_t type, uint64_t sampleIndex, int32_t resultType, bool resultFlag,
                                      bool ordered) const {
  auto record = makeDecodeEventJson(toSourceSampleIndex(sampleIndex), type, resultType);
  return apiEventManager_->decodeEvent(type, insertRecognitionId(record, resultFlag), ordered);
}

// The client event is handed over first, then the pipeline's processors are told, so anything a
// processor emits in response comes after it.
void RecognitionContext::fireStartOfUttDetected(uint64_t sampleIndex) const {
  deliverEvent(START_OF_UTTERANCE, sampleIndex, ASR_FINISHED, false, true);
  fireStartOfUttDetected();
}

void RecognitionContext::fireStartOfSpeechDetected(uint64_t sampleIndex) const {
  deliverEvent(START_OF_SPEECH, sampleIndex, ASR_FINISHED, false, true);
}

// Passes true for resultFlag, unlike the other events here, so the id carries the results counter.
// With one utterance ended but no result yet, the suffix is 0 rather than 1.
void RecognitionContext::fireEndOfSpeechDetected(uint64_t sampleIndex) const {
  deliverEvent(END_OF_SPEECH, sampleIndex, ASR_FINISHED, true, true);
}

// Handles both finished and unfinished end-of-utterance results. An unfinished one is sent with
// ordered set to false and never reaches the processors; a finished one is sent as ordered and
// then passed on to them.
void RecognitionContext::fireEndOfUttDetected(uint64_t sampleIndex, bool final, int32_t resultType) const {
  const bool finished = resultType == ASR_FINISHED;
  // Under callback version 1, clients get no end-of-utterance event unless the result is finished.
  if (!finished && RavixApi_GetDecodeEventCallbackVersion() == 1) return;
  deliverEvent(END_OF_UTTERANCE, sampleIndex, resultType, false, finished);
  if (finished) fireEndOfUttDetected(final);
}

// No sample position belongs to a timeout, so index 0 is sent; it stays 0 through the rate
// conversion.
void RecognitionContext::fireKeywordLocalCommandTimeout() const {
  deliverEvent(KEYWORD_LOCAL_COMMAND_TIMEOUT, 0, ASR_FINISHED, false, true);
}

void RecognitionContext::addSupplementalSubfstInfo(const SupplementalSubfstInfo& info) {
  std::lock_guard<std::mutex> lock(supplementalMutex_);
  // insert() reports whether the info is new, so duplicates are not appended. The set looks at
  // what passed through this method, not at entries already in the list given to the constructor.
  // With no list, the info is still remembered as seen.
  if (seenSubfstInfos_.insert(info).second && subfstInfos_) subfstInfos_->push_back(info);
}

void RecognitionContext::raiseMaxSubfstAuxValue(uint64_t value) {
  std::lock_guard<std::mutex> lock(supplementalMutex_);
  maxSubfstAuxValue_ = std::max(maxSubfstAuxValue_, value);
}

uint64_t RecognitionContext::getMaxSubfstAuxValue() const {
  std::lock_guard<std::mutex> lock(supplementalMutex_);
  return maxSubfstAuxValue_;
}

// Mixes two rules: three fields accumulate over calls, and the rest take the latest values. If the
// total holds 2 generated pronunciation FSTs and the new record 3, the total becomes 5.
void RecognitionContext::addSupplementalStatistics(const SupplementalStatistics& reconciler) {
  std::lock_guard<std::mutex> lock(supplementalMutex_);
  SupplementalStatistics& total = supplementalStatistics_;
  // The sums have to be taken before the assignment below, which overwrites the old totals.
  const SupplementalStatistics sums{total.generatedOovPronFsts + reconciler.generatedOovPronFsts,
                                    total.discardedSupplementalModels + reconciler.discardedSupplementalModels,
                                    total.reconciliationMsec + reconciler.reconciliationMsec};
  total = reconciler;
  total.generatedOovPronFsts = sums.generatedOovPronFsts;
  total.discardedSupplementalModels = sums.discardedSupplementalModels;
  total.reconciliationMsec = sums.reconciliationMsec;
}

SupplementalStatistics RecognitionContext::getSupplementalStatistics() const {
  std::lock_guard<std::mutex> lock(supplementalMutex_);
  return supplementalStatistics_;
}

// Replaces the earlier value instead of adding to it, so a caller with several requests must pass
// the combined time.
void RecognitionContext::setSupplementalCallbackMsec(uint64_t msec) {
  std::lock_guard<std::mutex> lock(supplementalMutex_);
  supplementalCallbackMsec_ = msec;
}

void RecognitionContext::setSupplementalLoadFailures(uint64_t count) {
  std::lock_guard<std::mutex> lock(supplementalMutex_);
  supplementalLoadFailures_ = count;
}

uint64_t RecognitionContext::getSupplementalCallbackMsec() const {
  std::lock_guard<std::mutex> lock(supplementalMutex_);
  return supplementalCallbackMsec_;
}

uint64_t RecognitionContext::getSupplementalLoadFailures() const {
  std::lock_guard<std::mutex> lock(supplementalMutex_);
  return supplementalLoadFailures_;
}

// Mixes in the thread id as well as the name, so entries for the same name from different threads
// tend to spread over buckets.
size_t RecognitionContext::CacheKeyHash::operator()(const CacheKey& key) const {
  size_t seed = boost::hash<std::string>()(key.first);
  boost::hash_combine(seed, std::hash<std::thread::id>()(key.second));
  return seed;
}

// The key includes the calling thread, so each thread has its own record for a name, and storing
// again from the same thread replaces it.
void RecognitionContext::cacheSupplementalSubfst(const std::string& name, const SupplementalFstAndVersionTpl& record) {
  std::lock_guard<std::mutex> lock(supplementalMutex_);
  subfstCache_[CacheKey(name, std::this_thread::get_id())] = record;
}

// Finds what this same thread stored earlier; a record cached by another thread counts as a miss.
// On a miss, out is left untouched. On a hit it receives a copy made under the lock.
bool RecognitionContext::getCachedSupplementalSubfst(const std::string& name,
                                                     SupplementalFstAndVersionTpl& out) const {
  std::lock_guard<std::mutex> lock(supplementalMutex_);
  const auto found = subfstCache_.find(CacheKey(name, std::this_thread::get_id()));
  if (found == subfstCache_.end()) return false;
  out = found->second;
  return true;
}

void RecognitionContext::setPushScorerSessionEnd(uint64_t frameCount, int utteranceDetectionMode,
                                                 const void* finalScoresProvider) {
  // All three conditions must hold: some frames, the expected mode and a non-null provider, which
  // is merely tested and never dereferenced. Otherwise the flag stays as it was.
  if (frameCount == 0 || utteranceDetectionMode != kUtteranceDetectionModeFirst || !finalScoresProvider) return;
  // The flag may be set once per context; a second qualifying call fails here.
  RAVIX_ASSERT(!mPushScorerSessionEnd);
  mPushScorerSessionEnd = true;
  util::logMessage(util::LOG_INFO,
                   "A Quillet device request is being processed with a dnn scorer. Scorer will be flushed at audio "
                   "session end.");
}

// Builds a context that works without a pipeline: backlog queries return 0 and processor
// notifications do nothing, while events still reach the callback through a manager the
// constructor creates.
std::shared_ptr<RecognitionContext> makeRecognitionContext(const std::string& id,
                                                           const boost::shared_ptr<RecognizerCallbackAbc>& callback) {
  ChannelTypeList channels;
  // One entry is required, since getChannelTypeList asserts that the list is not empty.
  channels.types.push_back(ChannelType{0});
  channels.beamformedChannelIndex = -1;
  return std::make_shared<RecognitionContext>(
      id, makeDefaultFrameModel(), channels, callback, boost::shared_ptr<ProcessorDebugList>(), RecognizerConfig(),
      boost::weak_ptr<Pipeline>(), false, boost::shared_ptr<const Json>(), kStandalonePrerollMsec,
      boost::make_shared<std::vector<SupplementalSubfstInfo>>(), boost::shared_ptr<const MetadataRedactor>(),
      boost::shared_ptr<TaskGofer>(), boost::shared_ptr<ApiEventManager>(), true, std::unique_ptr<TensorProvider>());
}

// For callers that need a valid context but have no callback of their own.
std::shared_ptr<RecognitionContext> makeDefaultRecognitionContext() {
  return makeRecognitionContext("0001", boost::make_shared<EmptyRecognizerCallback>());
}

}  // namespace ravix
