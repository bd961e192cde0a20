/*
 * Collects directedness events into one table per utterance and writes the tables as a JSON
 * document. An event enters through add, which takes the lock and lets the element call back into
 * the matching visit; serialize takes the same lock, so it sees no half-stored row.
 */
#include "ravix/results/directedness_meta_data_serializer.h"

#include <string>

#include "ravix/confidence/directedness_metadata_event.h"
#include "ravix/util/logging.h"

namespace ravix {

void DirectednessMetaDataSerializer::add(const boost::shared_ptr<const MetaDataElement>& element) {
  if (!element) return;
  std::lock_guard<std::mutex> lock(mutex_);
  element->accept(*this);
}

// Runs under the lock taken by add and must not lock again, as std::mutex is not recursive.
void DirectednessMetaDataSerializer::visit(const DirectednessMetadataEvent& e) {
  // Checked before the cast and the table lookup: -1 would become the largest 64-bit row number,
  // and a skipped event should not create an entry for its utterance.
  if (e.evaluationIndex < 0) {
    util::logMessage(util::LOG_WARN, "DirectednessMetadataEvent of utterance " + std::to_string(e.utteranceId) +
                                         " with negative evaluation index " + std::to_string(e.evaluationIndex) +
                                         " skipped");
    return;
  }
  // The evaluation index is the row, so the values of one evaluation line up across the columns.
  const auto row = static_cast<uint64_t>(e.evaluationIndex);
  RectangularTable& table = utterances_[e.utteranceId];
  table.storeInt("frameIndex", row, e.frameIndex);
  table.storeInt("audioLengthMsec", row, e.audioLengthMsec);
  table.storeDouble("directednessConfidence", row, e.directednessConfidence);
  table.storeDouble("directednessConfidenceStable", row, e.directednessConfidenceStable);
  table.storeString("decision", row, e.decision);
  table.storeDouble("scoreLowerBound", row, e.scoreLowerBound);
  table.storeDouble("scoreUpperBound", row, e.scoreUpperBound);
}

void DirectednessMetaDataSerializer::serialize(Json& document, bool truncate, int32_t rowLimit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Json::writeObjectType(document, "MetaData", kVersion);
  const Json::Ptr entries = document.addArray("DirectednessData");
  for (const auto& utterance : utterances_) {
    const Json::Ptr entry = entries->appendObject();
    entry->addInt64("Utterance", utterance.first);
    utterance.second.writeJson(*entry->addObject("DirectednessIntervalData"), truncate, rowLimit);
  }
}

}  // namespace ravix
