/*
 * Turns each recognition result into a stage-1 record, hands it to the client through the
 * context's callback, and passes some results on down the pipeline. The record gathers ids, frame
 * counts, selected metrics, the serialized lattice and the utterance's acoustic embedding, which
 * is read from the metadata source by a visitor. The callback comes first and covers previews too;
 * publishing follows for finals, and for partials when enabled. A lattice that cannot be written
 * throws before either happens.
 */
#include "ravix/utterance_detection/stage1_result_sender.h"

#include <fst/fst.h>

#include <sstream>
#include <stdexcept>

#include "ravix/util/logging.h"
#include "ravix/utterance_detection/utterance_detection_controller.h"

namespace ravix {

namespace {

constexpr const char* kTotalAudioLength = "total_audio_length_in_samples";
constexpr const char* kEmbeddingFeatexName = "stage1ResultSenderAcousticEmbeddingFeatex";
// The metric indices the sender sends, in order.
constexpr int32_t kSentMetrics[] = {0, 1, 3, 4, 5, 10};
constexpr int32_t kPreviewResult = 0;
constexpr int32_t kPartialResult = 1;
constexpr int32_t kFinalResult = 2;

// Converts the engine-rate sample count to the client's rate. With 16 engine and 8 client samples
// per millisecond the ratio is 2, so 32000 samples become 16000. A client rate of 0 means the
// engine's own rate, and a ratio that rounds down to 0 leaves the count as it is.
uint64_t totalAudioLength(const LargeVocabResultPayload& result, const RavixRecognitionFrameModel& model) {
  if (!result.originalAudio) return 0;
  const uint64_t engine = model.modelSamplesPerMsec();
  const uint64_t client = model.audioSamplesPerMsec() != 0 ? model.audioSamplesPerMsec() : engine;
  const uint64_t ratio = client != 0 ? engine / client : 1;
  const uint64_t samples = static_cast<uint64_t>(result.originalAudio->bufferInfo()->getSize());
  return ratio != 0 ? samples / ratio : samples;
}

}  // namespace

// The position in this list is the metric's index in the record, and kSentMetrics picks by it:
// index 4 is stage1_ravix_latency_msec. Inserting or reordering names would change what the sent
// indices mean.
const std::vector<std::string>& stage1MetricNames() {
  static const std::vector<std::string> names{"stage1_lc2_result_building_msec",
                                              "stage1_ravix_speculative_result_building_msec",
                                              "stage1_ravix_engine_latency_msec",
                                              "ravix_endpointing_latency_msec",
                                              "stage1_ravix_latency_msec",
                                              "stage1_absolute_delivery_latency_msec",
                                              "lc2_eou_delay_msec",
                                              "lc2_burndown_msec",
                                              "prediction_network_time_msec_per_audio_second_subunit0",
                                              "joint_network_step1_wallclock_msec_per_audio_second_subunit0",
                                              "stage1_preview_result_building_avg_latency_msec"};
  return names;
}

UtteranceMetadataSource::~UtteranceMetadataSource() = default;

void AcousticEmbeddingFeatureExtractor::visit(const AcousticEmbeddingMetaDataEvent& event) {
  // An event without an embedding leaves received_ untouched, so the sender can still fall back to
  // zeros. When several events carry one, the last wins.
  if (!event.embedding()) return;
  received_ = true;
  embedding_.assign(event.embedding()->Data(), event.embedding()->Data() + event.embedding()->Dim());
}

bool writeLatticeBinary(const kaldi::CompactLattice& lattice, std::ostream& out) {
  return lattice.Write(out, fst::FstWriteOptions("<unspecifed>")) && static_cast<bool>(out);
}

Stage1ResultSender::Stage1ResultSender(ContextPtr context,
                                       boost::shared_ptr<const UtteranceMetadataSource> metadataSource,
                                       int32_t sendPartials, size_t embeddingSize)
    : PassThrough<LargeVocabResultPayloadPtr>("Stage1Sender", std::move(context)),
      metadataSource_(std::move(metadataSource)),
      sendPartials_(sendPartials),
      embeddingSize_(embeddingSize) {}

void Stage1ResultSender::process(LargeVocabResultPayloadPtr payload) {
  const auto& context = getContext();
  Stage1Result record;
  record.recognitionId = context->getRawRecognitionId();
  record.utteranceIds[0] = payload->utteranceIds[0];
  record.utteranceIds[1] = payload->utteranceIds[1];
  // An unknown type is logged and the record keeps its default type; the callback is still made,
  // but the result is not published.
  if (payload->resultType >= kPreviewResult && payload->resultType <= kFinalResult)
    record.resultType = payload->resultType;
  else
    util::logMessage(util::LOG_ERROR, "Unknown result type");
  record.frameCount = payload->numAudioFramesCurrentUtterance;
  record.lastFrameIndex = payload->lastFrameIndex;

  const uint64_t total = totalAudioLength(*payload, context->getFrameModel());
  // emplace keeps a value already stored under this key. The entry is added to the payload itself,
  // so it travels on with a published result, but it is not among the metrics copied to the
  // record.
  payload->utteranceMetrics.emplace(kTotalAudioLength, static_cast<int32_t>(total));

  const auto& names = stage1MetricNames();
  for (int32_t index : kSentMetrics) {
    const auto& name = names[static_cast<size_t>(index)];
    const auto it = payload->utteranceMetrics.find(name);
    // A missing metric is left out rather than sent as zero, which works because each value
    // travels with its index. Previews skip it without a log line.
    if (it != payload->utteranceMetrics.end())
      record.metrics.emplace_back(index, static_cast<int32_t>(static_cast<uint32_t>(it->second)));
    else if (payload->resultType != kPreviewResult)
      util::logMessage(util::LOG_INFO, "Metric " + name + " not found while attempting to send the stage1 result");
  }
  record.count = payload->stage1Count;

  std::ostringstream lattice;
  const kaldi::CompactLattice empty;
  // A result without a lattice is sent as a serialized empty lattice, so the field still holds a
  // lattice and not zero bytes.
  if (!writeLatticeBinary(payload->lattice ? *payload->lattice : empty, lattice))
    throw std::runtime_error("Failed to write lattice to Stage1Result");
  const std::string bytes = lattice.str();
  record.lattice.assign(bytes.begin(), bytes.end());
  record.extraRecord = payload->extraRecord;

  AcousticEmbeddingFeatureExtractor featex(kEmbeddingFeatexName, embeddingSize_);
  if (metadataSource_)
    for (const auto& element : metadataSource_->getMetadataElements(payload->utteranceIndex))
      if (element) element->accept(featex);
  if (featex.received()) {
    record.acousticEmbedding = featex.embedding();
  } else {
    util::logMessage(util::LOG_INFO, "Acoustic embedding feature extractor never received a metadata event.");
    // The receiver gets a vector of zeros when no embedding arrived, so the field is filled either
    // way.
    record.acousticEmbedding.assign(featex.embeddingSize(), 0.0);
  }

  util::logMessage(util::LOG_INFO, "Making stage1 result callback with lattice size " + std::to_string(bytes.size()));
  context->makeStage1ResultCallback(record);

  if (payload->resultType == kFinalResult || (payload->resultType == kPartialResult && sendPartials_ != 0)) {
    // Read before publishing, so what observers do to the shared payload cannot affect the count.
    // The count goes up only once publish has returned.
    const bool final = payload->resultType == kFinalResult;
    publish(payload);
    if (final) context->incrementResultUtteranceCount();
  }
}

}  // namespace ravix
