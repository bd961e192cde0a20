/*
 * Narrows a decoder's beam factor while its cost runs too far above a reference cost, and widens
 * it again once the gap closes.
 */
#include "ravix/decoder/beam_adjuster.h"

#include <sstream>
#include <stdexcept>

#include "ravix/util/logging.h"

namespace ravix {

BeamAdjuster::~BeamAdjuster() = default;

DecayBeamAdjuster::DecayBeamAdjuster(std::string name, float decayFactor, float threshold)
    : BeamAdjuster(std::move(name)), mDecayFactor(decayFactor), mThreshold(threshold) {
  if (decayFactor < 0) {
    std::ostringstream text;
    text << "DecayBeamAdjuster decay factor " << decayFactor << " is negative";
    throw std::invalid_argument(text.str());
  }
}

void DecayBeamAdjuster::update(float referenceCost, float ownCost, int frame) {
  // Each such frame multiplies again: with decay 0.5, a factor of 1 becomes 0.5, then 0.25.
  // Recovery is one step, from 0.25 straight back to 1.
  if (ownCost - referenceCost > mThreshold) {
    mBeamFactor *= mDecayFactor;
    std::ostringstream text;
    text << "DecayBeamAdjuster [" << name() << "] reducing beam factor to [" << mBeamFactor << "] in frame [" << frame
         << "].";
    util::logMessage(util::LOG_DEBUG, text.str());
    return;
  }
  if (mBeamFactor >= 1.0f) return;
  mBeamFactor = 1.0f;
  std::ostringstream text;
  text << "DecayBeamAdjuster [" << name() << "] restoring beam factor in frame [" << frame << "].";
  util::logMessage(util::LOG_DEBUG, text.str());
}

}  // namespace ravix
