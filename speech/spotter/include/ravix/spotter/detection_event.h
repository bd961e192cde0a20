// The events keyword spotters raise: detections (accepts and near misses),
// likelihood-ratio tests, classifications and escalation periods, each
// naming the spotter that raised it.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "ravix_export.h"

namespace ravix {

// A spotter either detects its keyword or only speculates about it.
enum SpotterType : int32_t { kDetectionSpotter = 0, kSpeculationSpotter = 1 };

// "SPECULATION" for the speculation type, "DETECTION" for the detection
// type, "InvalidSpotterType" for any other value.
RAVIX_API std::string spotterTypeName(int32_t type);
// The spotter's name; for a spotter that is not a detection spotter, "_"
// and its type name follow.
RAVIX_API std::string spotterNameWithType(const std::string& name, int32_t type);

// Detection kinds: 0 to 2 are near misses, 3 and 4 accepts.
enum DetectionKind : int32_t {
  kProbabilisticNearMiss = 0,
  kNearMiss = 1,
  kEscalationNearMiss = 2,
  kNormalAccept = 3,
  kEscalatedAccept = 4,
};
inline bool isAcceptKind(int32_t kind) { return kind == kNormalAccept || kind == kEscalatedAccept; }
inline bool isNearMissKind(int32_t kind) { return kind >= kProbabilisticNearMiss && kind <= kEscalationNearMiss; }

struct SpotterRecord {
  std::string name;  // the keyword the spotter listens for
  int32_t type = kDetectionSpotter;
  // How much of a normal event must overlap the speculative event before
  // it shares that event's id; a speculation spotter's setting.
  boost::optional<float> overlapThreshold;
};

struct DetectionEvent {
  SpotterRecord spotter;
  uint64_t beginFrame = 0;
  uint64_t endFrame = 0;
  int32_t kind = kNormalAccept;
  float confidence = 0.0f;
  // Whatever the spotter attaches for the result stages; opaque here.
  boost::shared_ptr<const void> sharedData;
  // Set on an accept by the continuous-wake prevention monitor, with the
  // accept and near-miss counts of its window.
  bool continuousWake = false;
  int32_t windowAcceptCount = 0;
  int32_t windowNearMissCount = 0;
  // Given by the event-id processor; 0 until it has.
  int64_t eventId = 0;
};

struct LikelihoodRatioTestEvent {
  SpotterRecord spotter;
  uint64_t beginFrame = 0;
  uint64_t endFrame = 0;
  float score = 0.0f;
};

struct ClassificationEvent {
  SpotterRecord spotter;
  uint64_t beginFrame = 0;
  uint64_t endFrame = 0;
  float score = 0.0f;
};

enum EscalationPeriodKind : int32_t { kEscalationPeriodStart = 0, kEscalationPeriodEnd = 1 };

struct EscalationPeriodEvent {
  SpotterRecord spotter;
  int32_t kind = kEscalationPeriodStart;
  uint64_t frame = 0;
};

}  // namespace ravix
