#include "ravix/models/keyword_spotter_recognizer.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

namespace ravix {

namespace {

const std::string& notActiveForAudio() {
  static const std::string text = "Recognizer is not active. Cannot push an audio event";
  return text;
}

const std::string& notActive() {
  static const std::string text = "Recognizer is not active";
  return text;
}

}  // namespace

AttributeCollection::~AttributeCollection() = default;
AudioRecognizer::~AudioRecognizer() = default;
AudioSink::~AudioSink() = default;

QvxKeywordSpotterRecognizer::QvxKeywordSpotterRecognizer(std::string name,
                                                         boost::shared_ptr<AudioRecognizer> recognizer)
    : name_(std::move(name)), recognizer_(std::move(recognizer)), active_(static_cast<bool>(recognizer_)) {}

QvxKeywordSpotterRecognizer::~QvxKeywordSpotterRecognizer() {
  try {
    stop();
  } catch (...) {
    // Nothing can be reported from here.
  }
}

void QvxKeywordSpotterRecognizer::pushAudioEvent(const AudioEvent& event) {
  if (!active_) throw std::runtime_error(notActiveForAudio());
  if (!event.samples || event.samples->empty()) return;
  recognizer_->pushAudioSamples(event.samples->data(), event.samples->size(), event.timestamp);
}

boost::shared_ptr<AttributeCollection> QvxKeywordSpotterRecognizer::getAttributes() {
  return boost::make_shared<AttributeCollection>();
}

int QvxKeywordSpotterRecognizer::backlogWait(int timeoutMsec) {
  if (!active_) throw std::runtime_error(notActive());
  return recognizer_->backlogWait(timeoutMsec);
}

void QvxKeywordSpotterRecognizer::stop() {
  if (!active_) return;
  active_ = false;
  auto recognizer = std::move(recognizer_);
  recognizer->stop();
}

}  // namespace ravix
