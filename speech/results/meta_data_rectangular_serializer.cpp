/*
 * Collects recognition events into tables of rows and named columns and writes them out as one
 * JSON object. add() sends each element through its accept(), which calls back the visit()
 * overload for its kind; that overload picks a table, a row (frame, arc, result, utterance or
 * hypothesis index) and the columns to fill. serialize() then writes the tables. One mutex covers
 * both entry points, so a document never shows an event half stored.
 */
#include "ravix/results/meta_data_rectangular_serializer.h"

#include <sstream>

#include "ravix/results/decoder_frame_events.h"
#include "ravix/results/meta_data_events.h"
#include "ravix/util/logging.h"
#include "ravix/utterance_detection/end_of_utterance_detection_logic.h"
#include "ravix/utterance_detection/endpoint_decisions.h"
#include "ravix/utterance_detection/utterance_detection_controller.h"

namespace ravix {
namespace {

const char* const kBestTokenNames[PerFrameBestScoreData::kTokens] = {"bestTotalScoreToken", "bestAcousticScoreToken",
                                                                     "bestGraphScoreToken"};

// The columns of a decoder sub-unit other than the first carry its index,
// so that sub-units decoding the same frame keep their own cells.
bool hasSubunit(const MetaDataElement& event) { return event.subunitIndex() != 0; }

// Puts the comma before each value but the first, so an empty vector gives an empty string. The
// stream's default precision holds: 0.12345678 is written as 0.123457.
std::string joined(const kaldi::Vector<float>& values) {
  std::ostringstream text;
  for (int32_t i = 0; i < values.Dim(); ++i) text << (i ? "," : "") << values(i);
  return text.str();
}

}  // namespace

// The lock is held while the element calls back, so the visit() methods take none themselves. A
// visit() that called add() or serialize() would block on the mutex its own thread holds.
void MetaDataRectangularSerializer::add(const boost::shared_ptr<const MetaDataElement>& element) {
  if (!element) return;
  std::lock_guard<std::mutex> lock(mutex_);
  element->accept(*this);
}

void MetaDataRectangularSerializer::serialize(Json& document, bool truncate, int32_t rowLimit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Json::writeObjectType(document, "MetaData", kVersion);
  // The eight fixed tables come out in this order, with no check for content, and the extra ones
  // follow under the names they are kept by.
  const std::pair<const char*, const RectangularTable*> tables[] = {
      {"PerStreamData", &perStream_},           {"PerArcData", &perArc_},
      {"PerResultData", &perResult_},           {"PerUtteranceData", &perUtterance_},
      {"PerHypothesisData", &perHypothesis_},   {"PerFrameData", &perFrame_},
      {"PerFinalPushFrameData", &perFinalPushFrame_}, {"AudioEventInstrumentation", &audioEventInstrumentation_}};
  for (const auto& table : tables) table.second->writeJson(*document.addObject(table.first), truncate, rowLimit);
  for (const auto& table : extraTables_) table.second.writeJson(*document.addObject(table.first), truncate, rowLimit);
}

void MetaDataRectangularSerializer::visit(const PerFramePruningThresholdData& e) {
  // Frames of a final push are told apart by the event's own mark, which picks the table;
  // end-pointing data below goes to the per-frame table whatever the event.
  RectangularTable& table = frameTable(e.finalPush());
  table.storeInt("activeToksCount", e.frameIndex(), e.activeToksCount, hasSubunit(e), e.subunitIndex());
  table.storeDouble("searchBeam", e.frameIndex(), e.searchBeam, hasSubunit(e), e.subunitIndex());
}

void MetaDataRectangularSerializer::visit(const PerFrameEndPointingData& e) {
  const uint64_t row = e.frameIndex();
  const bool sub = hasSubunit(e);
  const int32_t unit = e.subunitIndex();
  perFrame_.storeInt("bestTokNonSpeechCount", row, e.bestTokNonSpeechCount, sub, unit);
  // The pairs hold the column name and its value, so a further double of this event needs just one
  // more entry; the integer count is stored apart because it needs storeInt.
  const std::pair<const char*, double> values[] = {
      {"expectedPauseDuration", e.expectedPauseDuration},
      {"expectedFinalPauseDuration", e.expectedFinalPauseDuration},
      {"expectedFinalPauseWithBestNSfinal", e.expectedFinalPauseWithBestNSfinal},
      {"expectedFinalPauseWithContext", e.expectedFinalPauseWithContext},
      {"logTotalCostOffset", e.logTotalCostOffset},
      {"oneBestCost", e.oneBestCost},
      {"totalCost", e.totalCost}};
  for (const auto& value : values) perFrame_.storeDouble(value.first, row, value.second, sub, unit);
}

void MetaDataRectangularSerializer::visit(const PerFrameAdaptiveEndPointingMode& e) {
  // Stored as 1 or 0 through storeInt. This event passes no sub-unit, so its column is the plain
  // one.
  perFrame_.storeInt("endpointerInSpecialMode", e.frameIndex, e.endpointerInSpecialMode ? 1 : 0);
}

void MetaDataRectangularSerializer::visit(const PerFrameBestScoreData& e) {
  RectangularTable& table = frameTable(e.finalPush());
  const uint64_t row = e.frameIndex();
  const bool sub = hasSubunit(e);
  const int32_t unit = e.subunitIndex();
  // Each token fills five columns named after its entry in kBestTokenNames, such as
  // "bestTotalScoreToken-stateId". The order of the names must therefore match the order of
  // e.tokens, or scores land under another token's heading.
  for (size_t k = 0; k < PerFrameBestScoreData::kTokens; ++k) {
    const std::string name = kBestTokenNames[k];
    const FrameBestToken& token = e.tokens[k];
    table.storeInt(name + "-stateId", row, token.state, sub, unit);
    table.storeInt(name + "-ilabel", row, token.label, sub, unit);
    table.storeDouble(name + "-acousticScore", row, token.acousticScore, sub, unit);
    table.storeDouble(name + "-graphScore", row, token.graphScore, sub, unit);
    table.storeDouble(name + "-totalScore", row, token.totalScore, sub, unit);
  }
}

void MetaDataRectangularSerializer::visit(const TokenLatticeScoreEvent& e) {
  perArc_.storeDouble("tokenLatticeGraphScore", e.arcId(), e.graphScore());
  perArc_.storeDouble("tokenLatticeAcousticScore", e.arcId(), e.acousticScore());
}

void MetaDataRectangularSerializer::visit(const NbestHypothesisLatticeScoreEvent& e) {
  // The cast keeps the row within 32 bits: an index of -1 would become row 4294967295 and not a
  // 64-bit number.
  const uint64_t row = static_cast<uint32_t>(e.nbestIndex());
  perHypothesis_.storeDouble("hypothesisGraphScore", row, e.graphScore());
  perHypothesis_.storeDouble("hypothesisAcousticScore", row, e.acousticScore());
}

void MetaDataRectangularSerializer::visit(const ArbitrationEnergyEvent& e) {
  // The energies belong to the stream as a whole, so they use row 0, and a later event addresses
  // the same two cells.
  perStream_.storeDouble("foregroundEnergy", 0, e.voiceEnergy);
  perStream_.storeDouble("backgroundEnergy", 0, e.noiseEnergy);
}

void MetaDataRectangularSerializer::visit(const PerFrameEpDnnPosteriors& e) {
  perFrame_.storeDouble("epDnnPosteriors", e.frameIndex, e.posterior);
}

void MetaDataRectangularSerializer::visit(const AcousticEmbeddingMetaDataEvent& e) {
  // Without a vector neither column is written, so the dimension and the values appear together. A
  // vector of 0.5, 0 and -1 stores 3 and "0.5,0,-1".
  if (!e.embedding()) return;
  perUtterance_.storeInt("acousticEmbeddingForDeviceDirectedness", e.utteranceIndex(), e.embedding()->Dim());
  perUtterance_.storeString("embeddingVector", e.utteranceIndex(), joined(*e.embedding()));
}

void MetaDataRectangularSerializer::visit(const ResultEndpointMetaDataEvent& e) {
  // insert() reports false in `second` when the result index was seen before. A repeat is only
  // logged: the two cells below are still stored for it. The set is keyed by the result index
  // alone, without the utterance.
  if (!endpointedResults_.insert(e.resultIndex()).second) {
    util::logMessage(util::LOG_ERROR, "ResultEndpointMetaDataEvent received already for utterance " +
                                          std::to_string(e.utteranceIndex()) + ", result " +
                                          std::to_string(e.resultIndex()) + ".");
  }
  // The row is the result, so the utterance is kept as a column to let a reader join the two
  // tables.
  perResult_.storeInt("utteranceId", e.resultIndex(), static_cast<int64_t>(e.utteranceIndex()));
  perResult_.storeInt("resultType", e.resultIndex(), e.resultType());
}

}  // namespace ravix
