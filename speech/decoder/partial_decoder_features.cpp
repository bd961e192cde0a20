/*
 * Turns one set of partial-decoding features into a new JSON object tagged with an event type name
 * and version.
 */
#include "ravix/decoder/partial_decoder_features.h"

namespace ravix {
namespace {
constexpr const char kObjectTypeName[] = "partial_decoder_feature_event_from_asr";
constexpr const char kObjectTypeVersion[] = "1.0";
}  // namespace

// The is_aggregated flag is the reverse of `partial`: a set `partial` is passed as 1, the engine's
// false, and a clear one as 0, its true.
boost::shared_ptr<Json> PartialDecoderFeatures::toJson() const {
  auto json = Json::newObject();
  json->addDouble("entropy", entropy);
  json->addDouble("one_best_am", oneBestAcousticCost);
  json->addDouble("one_best_graph", oneBestGraphCost);
  json->addDouble("one_best_log_posterior", oneBestLogPosterior);
  json->addDouble("one_best_non_speech_frame_count", oneBestNonSpeechFrameCount);
  json->addDouble("one_best_speech_frame_count", oneBestSpeechFrameCount);
  json->addInt("num_frames_in_utt", numFramesInUtterance);
  json->addInt("num_words_in_best_path", numWordsInBestPath);
  json->addInt("num_foreign_words_in_best_path", numForeignWordsInBestPath);
  json->addInt("utterance_index", utteranceIndex);
  json->addInt64("frame_in_msec", frameInMsec);
  // The engine's boolean word: 0 is true.
  json->addBool("is_aggregated", partial ? 1u : 0u);
  json->addString("object_type_name", kObjectTypeName);
  json->addString("object_type_version", kObjectTypeVersion);
  // The array is added before its words, so an empty hypothesis still gives the key, with an empty
  // array.
  auto words = json->addArray("partial_hypothesis");
  for (const auto& word : partialHypothesis) words->appendString(word);
  return json;
}

}  // namespace ravix
