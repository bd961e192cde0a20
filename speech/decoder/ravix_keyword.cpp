/*
 * Feeds frame payloads to a set of keyword spotters and turns their detections into result
 * payloads. The constructor builds the spotters from JSON configuration, puts a state machine in
 * front of them and wires up the observers. A frame then goes through machine_->process(), a
 * spotter raises an event, and EventHandler counts it, filters near misses and publishes a payload
 * filled from the decoder's frame and token counters. The end of an utterance flushes the machine,
 * publishes the first-detection summary if there is a journal, and clears the counters last. The
 * handlers point back to the decoder, so the destructor unsubscribes them from the spotters.
 */
#include "ravix/decoder/ravix_keyword.h"

#include <fst/symbol-table.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "ravix/system/files.h"
#include "ravix/system/json_files.h"
#include "ravix/util/json.h"
#include "ravix/util/json_object_type.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

constexpr const char* kKeywordDecoderType = "kaldi-key-phrase";
constexpr const char* kOrchestraType = "keyword-spotter-orchestra-config";
constexpr int kOrchestraVersion = 2;
constexpr const char* kMachineType = "keyword-spotter-machine-config";
constexpr int kMachineVersion = 1;
// These two apply when the orchestra file has no "restart-trigger" or leaves out the key: 12
// events within 60000 ms.
constexpr int32_t kDefaultMaxEventCount = 12;
constexpr int32_t kDefaultEvaluationSpanMsec = 60000;
constexpr uint64_t kUsecPerMsec = 1000;

// The division drops fractions, so 10000 us gives 10 ms and 12500 us gives 12 ms. Anything below
// 1000 us would give 0, which is refused because other methods divide by the frame shift.
uint64_t frameShiftMsecOf(const RavixRecognitionFrameModel& frameModel) {
  const uint64_t msec = frameModel.frameShiftUsec() / kUsecPerMsec;
  if (msec == 0) throw std::invalid_argument("The keyword decoder needs a frame shift of at least 1 ms");
  return msec;
}

// Type and version are checked before a member is read, so a file of the wrong kind fails here and
// not halfway through the set-up.
boost::shared_ptr<Json> readChecked(const std::string& path, const char* type, int version) {
  auto json = readJson(boost::filesystem::path(path));
  verifyJsonObjectType(*json, type, version);
  return json;
}

boost::shared_ptr<const fst::SymbolTable> readWordSymbols(const Json& orchestra,
                                                          const KeywordSpotterConfigContext& context) {
  const auto path = context.resolve(orchestra.getMember("word-symbol-table")->getMember("filename")->getString());
  // ReadText() returns a new table that the shared pointer takes over, or null if the file cannot
  // be read or parsed.
  boost::shared_ptr<const fst::SymbolTable> symbols(fst::SymbolTable::ReadText(path.string()));
  if (!symbols) throw std::runtime_error("Unable to read the word symbol table " + path.string());
  return symbols;
}

// A non-negative integer member of the restart trigger, or its default.
int32_t triggerValue(const Json* trigger, const char* key, int32_t fallback) {
  // A missing trigger object and a missing key both fall back to the default.
  if (!trigger || !trigger->hasMember(key)) return fallback;
  const int32_t value = trigger->getMember(key)->asInt();
  // The span is later divided by an unsigned frame shift, where a negative value would turn into a
  // huge number of frames.
  if (value < 0) throw std::runtime_error(std::string("\"restart-trigger\" / \"") + key + "\" must not be negative");
  return value;
}

// The SingleDecoder base wants a decoder configuration, but the keyword settings come from
// SearchConfig. Only the type and the name are filled in; the other fields keep their defaults.
SingleDecoderConfig keywordDecoderConfig() {
  SingleDecoderConfig config;
  config.decoderType = kKeywordDecoderType;
  config.name = RavixKeywordDecoder::kProcessorName;
  return config;
}

}  // namespace

// A null configuration is replaced by an empty JSON object, so later code need not test for it.
// The context is copied into both bases and not moved, because the body still reads it.
RavixKeywordDecoder::RavixKeywordDecoder(std::shared_ptr<RecognitionContext> context, const SearchConfig& searchConfig,
                                         const RavixRecognitionFrameModel& frameModel,
                                         boost::shared_ptr<const Json> configuration,
                                         boost::shared_ptr<KeywordDecoderSharedData> shared, KeywordSpotterMaker maker)
    : SingleDecoder(keywordDecoderConfig(), DecoderSettingsRecord{}, context, nullptr, frameModel),
      ForwardingProcessor(kProcessorName, context),
      search_(searchConfig),
      configuration_(configuration ? std::move(configuration) : Json::newObject()),
      shared_(std::move(shared)),
      emitNearMiss_(searchConfig.keywordSpotter.emitNearmiss),
      frameShiftMsec_(frameShiftMsecOf(frameModel)) {
  if (!context) throw std::invalid_argument("The keyword decoder needs a recognition context");
  if (context->getRecognizerConfig().publishPreviewResults) {
    throw std::runtime_error("RavixKeywordDecoder does not support preview results");
  }
  const std::string vettingPrefix(kVettingRecognitionPrefix);
  // An id shorter than the prefix simply compares as unequal. Recognitions whose id starts with
  // the prefix run without the external classifier process.
  const bool vetting = context->getRawRecognitionId().compare(0, vettingPrefix.size(), vettingPrefix) == 0;
  const auto& command = searchConfig.keywordSpotter.externalClassifierExec;
  // The classifier has to start before setUpSpotters(), which passes classifierPipes_ on to the
  // spotters being built.
  if (!vetting && !command.empty()) startClassifier(command);
  setUpSpotters(maker);
  reset();
}

// An exception must not leave a destructor, so a summary that cannot be published is logged and
// given up.
RavixKeywordDecoder::~RavixKeywordDecoder() {
  try {
    publishFirstDetectionSummary();
  } catch (const std::exception& error) {
    util::logMessage(util::LOG_ERROR, std::string("Keyword first-detection summary lost: ") + error.what());
  }
  // Spotters shared beyond the decoder must not call back into it.
  for (const auto& entry : orchestra_->spotters()) {
    entry.spotter->removeObserver(handler_.get());
    entry.spotter->removeObserver(debugHandler_.get());
    if (!journal_) continue;
    for (const auto& stream : journal_->streams()) entry.spotter->removeObserver(stream.second.get());
    for (const auto& stream : journal_->streamList()) entry.spotter->removeObserver(stream.get());
  }
}

void RavixKeywordDecoder::startClassifier(const std::string& command) {
  util::logMessage(util::LOG_INFO, "Creating external classifier child process. Command: " + command);
  classifierPipes_ = execAndOpenPipe(command);
}

void RavixKeywordDecoder::subscribeToEverySpotter(const KeywordSpotterObserverPtr& observer) const {
  for (const auto& entry : orchestra_->spotters()) entry.spotter->addObserver(observer);
}

// The order matters: the spotters must exist before the machine and the observers that refer to
// them, and handler_ must exist before it is subscribed to anything.
void RavixKeywordDecoder::setUpSpotters(const KeywordSpotterMaker& maker) {
  const auto& paths = search_.keywordSpotter;
  const auto orchestraJson = readChecked(paths.configFilepath, kOrchestraType, kOrchestraVersion);
  const auto machineJson = readChecked(paths.opConfigFilepath, kMachineType, kMachineVersion);
  const KeywordSpotterConfigContext orchestraContext{paths.configFilepath, mRecognitionContext, classifierPipes_,
                                                     configuration_};

  const KeywordSpotterBuildInputs inputs{orchestraContext, mTransitionModel,
                                         readWordSymbols(*orchestraJson, orchestraContext), mFrameModel};
  orchestra_ = KeywordSpotterOrchestra::create(*orchestraJson, maker, inputs);
  handler_ = boost::make_shared<EventHandler>(this);

  machine_ = boost::make_shared<KeywordSpotterMachine>(orchestra_, KeywordSpotterMachine::buildGraph(*machineJson));
  // The machine reports its timeouts through this subscription; detections come from the spotters
  // or the journal's streams.
  machine_->addObserver(handler_);

  if (paths.continuousWakePrevention) {
    const auto trigger = orchestraJson->hasMember("restart-trigger") ? orchestraJson->getMember("restart-trigger")
                                                                      : boost::shared_ptr<Json>();
    const int32_t maxEvents = triggerValue(trigger.get(), "max-event-count", kDefaultMaxEventCount);
    const int32_t spanMsec = triggerValue(trigger.get(), "evaluation-span-msec", kDefaultEvaluationSpanMsec);
    // The monitor counts its span in frames: 60000 ms at a 10 ms shift is 6000 frames.
    wakeMonitor_ = boost::make_shared<ContinuousWakePreventionMonitor>(
        true, maxEvents, static_cast<uint32_t>(spanMsec / frameShiftMsec_),
        std::deque<std::shared_ptr<const DetectionEvent>>{}, 1.0);
    subscribeToEverySpotter(wakeMonitor_);
  }

  eventIds_ = boost::make_shared<EventIdProcessor>();
  // The id processor learns the keyword names before it is subscribed, so it knows them when the
  // first event arrives.
  for (const auto& entry : orchestra_->spotters()) eventIds_->addKeyword(entry.spotter->name());
  subscribeToEverySpotter(eventIds_);

  // With a journal, handler_ listens to the journal's streams instead of the spotters. Subscribing
  // it to both could count and publish one detection twice.
  if (orchestraJson->hasMember("keyword-orchestra-monitor")) {
    journal_ = boost::make_shared<KeywordFirstDetectionJournal>(*orchestraJson, *orchestra_, shared_);
    for (const auto& stream : journal_->streams()) stream.second->addObserver(handler_);
    for (const auto& stream : journal_->streamList()) stream->addObserver(handler_);
  } else {
    subscribeToEverySpotter(handler_);
  }

  if (paths.debugEvents) {
    debugHandler_ = boost::make_shared<DebugEventHandler>(this);
    for (const auto& entry : orchestra_->spotters()) {
      // Spotters that have a parent are left out, so the debug log shows top-level spotters only.
      if (!entry.spotter->parent()) entry.spotter->addObserver(debugHandler_);
    }
  }
}

// mFramesDecodedTotal is left alone on purpose of the payloads: their stream time runs on across
// utterances, while the per-utterance counters start again at zero.
void RavixKeywordDecoder::reset() {
  mFramesDecodedCurrentUtterance = 0;
  mInited = true;
  mActiveTokenSum = 0;
}

// The history has to cover the client's pre-roll, the longest look-back of a spotter and a fixed
// margin. A pre-roll of 500 ms at a 10 ms shift adds 50 frames. orchestra_ must already be set up.
int RavixKeywordDecoder::getChannelNormHistoryFrameCount() {
  const uint64_t preroll = mRecognitionContext->getClientPrerollLengthMsec() / frameShiftMsec_;
  return static_cast<int>(preroll) + orchestra_->maxHistoryFrames() + kHistoryFrameMargin;
}

int32_t RavixKeywordDecoder::maxScoreDiffTrackingWindowNumFrames() const {
  return orchestra_->maxScoreDiffTrackingWindowNumFrames();
}

void RavixKeywordDecoder::processPayloadImpl(const FramePayloadPtr& payload) {
  // The machine runs before the counters move, so an event raised in this call sees only the
  // frames before the current one. If it comes with the 101st frame at a 10 ms shift, its stream
  // time is 1000 ms.
  machine_->process(payload);
  ++mFramesDecodedCurrentUtterance;
  ++mFramesDecodedTotal;
  for (const auto& entry : orchestra_->spotters()) {
    // The sum runs over the enabled spotters, so two of them with 30 and 50 tokens add 80 for this
    // frame. A negative count is raised to 0 first, since the cast to unsigned would make it huge.
    if (entry.enabled) mActiveTokenSum += static_cast<uint32_t>(std::max(0, entry.spotter->activeTokenCount()));
  }
}

void RavixKeywordDecoder::receiveForwarded(FramePayloadPtr payload) {
  interruptionPoint();
  // Flushing the machine can still raise detections. They need the old counters and belong in this
  // utterance's summary, so publishing and reset() come afterwards.
  machine_->endOfUtterance(payload);
  publishFirstDetectionSummary();
  reset();
}

void RavixKeywordDecoder::publishFirstDetectionSummary() {
  if (!journal_) return;
  mRecognitionContext->makeJsondataCallback(kFirstDetectionSummaryName, journal_->summary(), false, false);
  // The journal is cleared only after the callback returns; if that throws, the entries are kept
  // for the next attempt, at the latest the one in the destructor.
  journal_->reset();
}

RavixKeywordDecoder::KeywordPayloadPtr RavixKeywordDecoder::makePayload(const std::shared_ptr<DetectionEvent>& event,
                                                                        boost::shared_ptr<Json> metadata,
                                                                        bool firstDetection) const {
  auto payload = boost::make_shared<KeywordPayload>();
  payload->utteranceIndex = mUtteranceIndex;
  payload->numFramesDecodedCurrentUtterance = mFramesDecodedCurrentUtterance;
  payload->streamTimeMsec = mFramesDecodedTotal * frameShiftMsec_;
  payload->streamTimeEndMsec = payload->streamTimeMsec;
  payload->framesDecoded = mFramesDecodedCurrentUtterance;
  payload->sharedData = event->sharedData;
  // An event raised by an utterance's first frame meets no counted frame.
  payload->averageActiveTokens =
      mFramesDecodedCurrentUtterance == 0 ? 0 : static_cast<int32_t>(mActiveTokenSum / mFramesDecodedCurrentUtterance);
  // An end at or before the beginning gives a duration of 0 instead of an unsigned wrap. Frames
  // 120 to 180 at a 10 ms shift give 600 ms.
  const uint64_t frames = event->endFrame > event->beginFrame ? event->endFrame - event->beginFrame : 0;
  payload->keywordDurationMsec = frames * frameShiftMsec_;
  payload->detectionEvent = event;
  payload->beginIndex = event->beginFrame;
  payload->metadata = std::move(metadata);
  payload->firstDetection = firstDetection;
  payload->enabledSpotterNames = orchestra_->enabledKeywordNames();
  // onDetection() raises its counters before it builds the payload, so these totals include the
  // event being reported.
  payload->detectionCount = handler_->detectionCount();
  payload->nearMissCount = handler_->nearMissCount();
  return payload;
}

// Accepts and near misses are counted for spotters of the detection type only, though events of
// other types are published too. A near miss that is not emitted still counts and shows up in the
// totals of the next payload.
void RavixKeywordDecoder::EventHandler::onDetection(const std::shared_ptr<DetectionEvent>& event) {
  const bool detectionSpotter = event->spotter.type == kDetectionSpotter;
  const bool nearMiss = isNearMissKind(event->kind);
  if (detectionSpotter) {
    if (isAcceptKind(event->kind)) ++detections_;
    if (nearMiss) ++nearMisses_;
  }
  if (nearMiss && !decoder_->emitNearMiss_) return;

  auto metadata = Json::newObject();
  bool firstDetection = false;
  const auto& journal = decoder_->journal_;
  if (journal && detectionSpotter) {
    // The journal is asked about the event before the event is recorded; the other way round, a
    // first detection would already find itself in the journal.
    firstDetection = journal->describe(*event, *metadata);
    if (isAcceptKind(event->kind)) journal->recordDetection(event->spotter.name, event->beginFrame);
  }
  decoder_->publish(decoder_->makePayload(event, std::move(metadata), firstDetection));
}

void RavixKeywordDecoder::EventHandler::onTimeout(const std::shared_ptr<const KeywordSpotterMachine::TimeoutEvent>&) {
  decoder_->mRecognitionContext->fireKeywordLocalCommandTimeout();
}

// The text ends in a space that separates it from the next field, so callers add none. 125 frames
// at a 10 ms shift give "1.25s ".
std::string RavixKeywordDecoder::DebugEventHandler::seconds(uint64_t frames) const {
  std::ostringstream text;
  text << static_cast<double>(frames * decoder_->frameShiftMsec()) / 1000.0 << "s ";
  return text.str();
}

namespace {

// Clamps to 0 as makePayload() does, because the frame numbers are unsigned.
uint64_t spanOf(uint64_t begin, uint64_t end) { return end > begin ? end - begin : 0; }

}  // namespace

void RavixKeywordDecoder::DebugEventHandler::onLikelihoodRatioTest(
    const std::shared_ptr<const LikelihoodRatioTestEvent>& event) {
  std::ostringstream line;
  line << "what=DEBUG_RAVIX_KEYWORD_LIKELIHOOD_RATIO_TEST " << "when=" << seconds(event->beginFrame)
       << "duration=" << seconds(spanOf(event->beginFrame, event->endFrame))
       << "keyword-spotter-name=" << event->spotter.name << " " << "score=" << event->score;
  util::logMessage(util::LOG_DEBUG, line.str());
}

void RavixKeywordDecoder::DebugEventHandler::onClassification(
    const std::shared_ptr<const ClassificationEvent>& event) {
  std::ostringstream line;
  line << "what=DEBUG_RAVIX_KEYWORD_CLASSIFICATION " << "when=" << seconds(event->beginFrame)
       << "duration=" << seconds(spanOf(event->beginFrame, event->endFrame))
       << "keyword-spotter-name=" << spotterNameWithType(event->spotter.name, event->spotter.type) << " "
       << "score=" << event->score;
  util::logMessage(util::LOG_DEBUG, line.str());
}

void RavixKeywordDecoder::DebugEventHandler::onDetection(const std::shared_ptr<DetectionEvent>& event) {
  // Near misses are logged only if they are also emitted. This test comes before the switch, so an
  // unknown kind throws only when near misses are on and is otherwise ignored.
  if (event->kind != kNormalAccept && !decoder_->emitNearMiss()) return;
  const char* what = nullptr;
  switch (event->kind) {
    case kNearMiss:
      what = "what=DEBUG_RAVIX_KEYWORD_DETECTION_NEAR_MISS ";
      break;
    case kEscalationNearMiss:
      what = "what=DEBUG_RAVIX_KEYWORD_DETECTION_ESCALATION ";
      break;
    case kNormalAccept:
      what = "what=DEBUG_RAVIX_KEYWORD_DETECTION_NORMAL ";
      break;
    default:
      RAVIX_THROW_AT("logic assertion failed");
  }
  std::ostringstream line;
  line << what << "when=" << seconds(event->beginFrame)
       << "duration=" << seconds(spanOf(event->beginFrame, event->endFrame))
       << "keyword-spotter-name=" << spotterNameWithType(event->spotter.name, event->spotter.type) << " "
       << "confidence=" << event->confidence;
  util::logMessage(util::LOG_DEBUG, line.str());
}

// A period has just a start and an end, so the line carries one time and no duration; another kind
// throws.
void RavixKeywordDecoder::DebugEventHandler::onEscalationPeriod(
    const std::shared_ptr<const EscalationPeriodEvent>& event) {
  const char* what = nullptr;
  switch (event->kind) {
    case kEscalationPeriodStart:
      what = "what=DEBUG_RAVIX_KEYWORD_START_ESCALATION_PERIOD ";
      break;
    case kEscalationPeriodEnd:
      what = "what=DEBUG_RAVIX_KEYWORD_END_ESCALATION_PERIOD ";
      break;
    default:
      RAVIX_THROW_AT("logic assertion failed");
  }
  util::logMessage(util::LOG_DEBUG, std::string(what) + "when=" + seconds(event->frame) +
                                        "keyword-spotter-name=" + event->spotter.name);
}

}  // namespace ravix
