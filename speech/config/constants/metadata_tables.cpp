/*
 * Holds two constant tables as function-local statics and hands them out by reference. Each is
 * built by the first call to its function, and C++ guarantees that concurrent first calls build it
 * once.
 */
#include "ravix/config/constants/metadata_tables.h"

namespace ravix {

const std::map<int8_t, std::string>& nttMetadataKeyNames() {
  // The codes run from 69 to 124 without 123, but the names are not unique: "score" stands at 118
  // and 73, "threshold" at 117 and 72. Inverting the map would therefore lose codes. Use find for
  // a code that may be absent, as at throws.
  static const std::map<int8_t, std::string> names = {
      {124, "NTTMetadata"}, {122, "dvad"}, {121, "sampleStartIndex"}, {120, "detectionType"},
      {119, "nttModelChecksum"}, {69, "nttMode"}, {118, "score"}, {117, "threshold"},
      {116, "ravix_wwf_latency_msec"}, {115, "engineProperties"}, {114, "ravixBuildUUID"},
      {113, "ntt_self_wake"}, {112, "sosFirstElementSampleOffset"}, {111, "selfWakeDetected"},
      {110, "dtdEventCounter"}, {109, "dtdStatusInfo"}, {108, "clientProperties"},
      {107, "clientProperties array"}, {106, "clientPropertiesLeftOver"}, {105, "numberofClientProperties"},
      {104, "clientPropertiesStruct"}, {103, "propertyName"}, {102, "value"}, {101, "ntt_ssl"},
      {100, "shadowMode"}, {99, "accepted"}, {98, "rejected"}, {97, "timeoutExpired"}, {96, "noSslData"},
      {95, "eventCount"}, {94, "events"}, {93, "sosOffsetMsec"}, {92, "timeSinceSosMsec"}, {91, "afe"},
      {90, "aecDiverged"}, {89, "afeOutputClipped"}, {88, "cv"}, {87, "version"},
      {86, "multipleFacesDetectedNumEntries"}, {85, "multipleFacesDetectedJournal"}, {84, "aggregateData"},
      {83, "averageDDScore"}, {82, "averageASDScore"}, {81, "minDDScore"}, {80, "minASDScore"},
      {79, "maxDDScore"}, {78, "maxASDScore"}, {77, "asdTrustTrueCount"}, {76, "aggregationDurationMs"},
      {75, "aggregateFrameCount"}, {74, "fusionDecision"}, {73, "score"}, {72, "threshold"},
      {71, "directednessScoresArr"}, {70, "directednessScoresCount"},
  };
  return names;
}

const Json& defaultClientPropertiesDocument() {
  // The static pointer keeps the document alive for the returned reference. The adjacent literals
  // join into one JSON text.
  static const Json::Ptr document = Json::parse(
      "{\"clientProperties\":{\"AudioPlaybackState\":-1,\"AlarmState\":-1,\"MediaPlayerState\":-1,"
      "\"EarconPlayerState\":-1,\"TtsPlayerState\":-1,\"WorkoutMode\":-1,\"SVMode\":-1,\"AutomotiveMode\":-1}}");
  return *document;
}

}  // namespace ravix
