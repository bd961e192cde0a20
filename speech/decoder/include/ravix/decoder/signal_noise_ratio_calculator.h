// The signal-to-noise ratio of one utterance from per-frame speech
// posteriors and per-frame energies: each frame's power is split between
// speech and noise by its posterior, and the ratio of the mean speech power
// to the mean noise power is given in dB.
#pragma once

#include <boost/optional.hpp>
#include <vector>

#include "ravix_export.h"

namespace ravix {

// Both sequences hold one value per frame (equal lengths, else the engine's
// assertion error). No noise power (every posterior 1, or no frames): the
// largest float; no speech power: its negative; no value when the ratio is
// not a number. Reentrant.
RAVIX_API boost::optional<float> calculateSnr(const std::vector<float>& perFrameSpeechPosteriors,
                                              const std::vector<float>& perFrameDbEnergies);

}  // namespace ravix
