#include "ravix/utterance_detection/vad_detectors.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "ravix/util/located_error.h"

namespace ravix {

namespace {

std::string notCollected(uint64_t index) {
  return "VAD frame event with id '" + std::to_string(index) +
         "' has not been collected. If this is a KWS decoder, VAD frame info collection has not been implemented "
         "and therefore the DNN end-pointer is not available for use.";
}

}  // namespace

Vad::~Vad() = default;
VadEventProvider::~VadEventProvider() = default;

bool EnergyVad::isSpeechImpl(boost::shared_ptr<FramePayload> frame) const {
  return isStartDetector_ ? frame->energyVadStart() : !frame->energyVadEnd();
}

DnnVad::DnnVad(boost::shared_ptr<VadEventProvider> eventProvider) {
  RAVIX_ASSERT(eventProvider);
  eventProvider_ = std::move(eventProvider);
}

bool DnnVad::isSpeechImpl(boost::shared_ptr<FramePayload> frame) const {
  const PerFrameDnnVadEvent event = eventProvider_->getEvent(static_cast<uint64_t>(frame->frameIndex()));
  return static_cast<float>(event.nonSpeechPosterior) < static_cast<float>(event.speechPosterior);
}

void VadCollector::add(const boost::shared_ptr<const MetaDataElement>& event) {
  if (event) event->accept(*this);
}

void VadCollector::visit(const PerFrameDnnVadEvent& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t index = event.frameIndex;
  // A slot per frame up to the index: an index past 32 bits would ask for
  // more memory than any stream of frames reaches, so it is refused.
  if (index > std::numeric_limits<uint32_t>::max())
    RAVIX_THROW_AT("VAD frame event with id '" + std::to_string(index) + "' is out of range.");
  if (index >= events_.size()) events_.resize(static_cast<size_t>(index) + 1);
  auto& slot = events_[static_cast<size_t>(index)];
  if (slot) RAVIX_THROW_AT("VAD frame event with id '" + std::to_string(index) + "' has already been collected.");
  slot = boost::shared_ptr<const PerFrameDnnVadEvent>(new PerFrameDnnVadEvent(event));
}

PerFrameDnnVadEvent VadCollector::getEvent(uint64_t frameIndex) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (frameIndex >= events_.size() || !events_[static_cast<size_t>(frameIndex)])
    RAVIX_THROW_AT(notCollected(frameIndex));
  return *events_[static_cast<size_t>(frameIndex)];
}

std::vector<boost::shared_ptr<const PerFrameDnnVadEvent>> VadCollector::snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

boost::shared_ptr<Vad> makeVad(int32_t mode, const boost::shared_ptr<VadEventProvider>& eventProvider,
                               bool isStartDetector) {
  switch (mode) {
    case kVadModeEnergy:
      return boost::shared_ptr<Vad>(new EnergyVad(isStartDetector));
    case kVadModeDnn:
      return boost::shared_ptr<Vad>(new DnnVad(eventProvider));
    case kVadModeNone:
      return {};
    default:
      throw std::logic_error("Unknown vad mode specifed.");
  }
}

}  // namespace ravix
