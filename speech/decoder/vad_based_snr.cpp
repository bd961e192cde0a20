#include "ravix/decoder/vad_based_snr.h"

#include <utility>
#include <vector>

#include "ravix/decoder/signal_noise_ratio_calculator.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

// The utterance's frames [start, end): the first frame is computed in 32
// bits, as the frame counters of the front end are.
std::pair<uint64_t, uint64_t> snrUtteranceRange(const LargeVocabResultPayload& payload) {
  const uint64_t frames = payload.numAudioFramesCurrentUtterance;
  const uint64_t start = static_cast<uint32_t>(payload.lastFrameIndex - frames + 1);
  return {start, start + frames};
}

}  // namespace

VadBasedSnr::VadBasedSnr(std::shared_ptr<RecognitionContext> context, std::shared_ptr<DnnVadEventCollector> vadEvents,
                         std::shared_ptr<EnergyCollector> energies)
    : Processor(kName, std::move(context)),
      mVadEvents(std::move(vadEvents)),
      mEnergies(std::move(energies)),
      mEnergyAggregation(ChannelAggregationStrategyConfig::create(getContext()->getChannelTypeList())) {}

void VadBasedSnr::process(LargeVocabResultPayloadPtr payload) {
  // The payload goes on whatever its SNR: energies that the aggregation
  // refuses (too few channels) leave it without a record.
  try {
    processPayloadImpl(payload);
  } catch (const std::exception& e) {
    util::logMessage(util::LOG_ERROR, std::string("Unable to compute SNR: ") + e.what());
  }
  publish(std::move(payload));
}

void VadBasedSnr::processPayloadImpl(const LargeVocabResultPayloadPtr& payload) const {
  const auto range = snrUtteranceRange(*payload);
  const std::vector<DnnVadEventCollector::EventPtr> vadEvents = mVadEvents->eventsInRange(range.first, range.second);
  const std::vector<PerFrameEnergy> energies = mEnergies->eventsInRange(range.first, range.second);

  std::vector<float> posteriors;
  std::vector<float> dbEnergies;
  posteriors.reserve(vadEvents.size());
  dbEnergies.reserve(vadEvents.size());
  auto energy = energies.begin();
  for (const auto& event : vadEvents) {
    while (energy != energies.end() && energy->frameIndex < event->frameIndex) ++energy;
    if (energy == energies.end() || energy->frameIndex != event->frameIndex) {
      util::logMessage(util::LOG_ERROR, "Missing energy event for frame " + std::to_string(event->frameIndex) +
                                            ", unable to compute SNR.");
      return;
    }
    posteriors.push_back(static_cast<float>(event->speechPosterior));
    dbEnergies.push_back(mEnergyAggregation->aggregate(energy->energies));
  }
  const boost::optional<float> snr = calculateSnr(posteriors, dbEnergies);
  if (snr) payload->taggedValue = std::make_pair(*snr, std::string(kMethodVersion));
}

}  // namespace ravix
