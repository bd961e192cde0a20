/*
 * Holds the text form of the out-of-bounds feature type and the copy handling of the normaliser
 * state, whose scalars_ and vectors_ lists point into the object itself.
 */
#include "ravix/node/channel_norm_events.h"

#include <stdexcept>
#include <utility>

namespace ravix {

// A value outside the listed enumerators falls through the switch and throws.
std::ostream& operator<<(std::ostream& out, OutOfBoundsFeatureType type) {
  switch (type) {
    case OutOfBoundsFeatureType::CMS: return out << "CMS";
    case OutOfBoundsFeatureType::LFBE: return out << "LFBE";
  }
  throw std::runtime_error("Illegal OutOfBoundsFeatureType");
}

namespace node_channel_norm {

ChannelNormState::ChannelNormState() { PointAtMembers(); }

ChannelNormState::ChannelNormState(kaldi::Vector<float> stateSums, kaldi::Vector<float> stateSumsOfSquares,
                                   float stateCount)
    : count(stateCount), sums(std::move(stateSums)), sumsOfSquares(std::move(stateSumsOfSquares)) {
  PointAtMembers();
}

// Copying the lists would leave them aimed at the other object, so they are rebuilt here.
ChannelNormState::ChannelNormState(const ChannelNormState& other)
    : count(other.count), sums(other.sums), sumsOfSquares(other.sumsOfSquares) {
  PointAtMembers();
}

// The lists already point at this object's members, so only the values change.
ChannelNormState& ChannelNormState::operator=(const ChannelNormState& other) {
  if (this != &other) {
    count = other.count;
    sums = other.sums;
    sumsOfSquares = other.sumsOfSquares;
  }
  return *this;
}

ChannelNormState::~ChannelNormState() = default;

void ChannelNormState::PointAtMembers() {
  scalars_ = {&count};
  vectors_ = {&sums, &sumsOfSquares};
}

}  // namespace node_channel_norm
}  // namespace ravix
