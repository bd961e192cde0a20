// The keyword-spotter facade's recogniser: audio and backlog waits reach
// the underlying audio recogniser only while it is active.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "ravix_export.h"

namespace ravix {

// One block of client audio and the time stamp it was pushed with.
struct AudioEvent {
  boost::shared_ptr<const std::vector<int16_t>> samples;
  uint64_t timestamp = 0;
};

// Attributes a recogniser reports; the keyword spotter reports none.
class RAVIX_API AttributeCollection {
 public:
  virtual ~AttributeCollection();
};

// What the keyword spotter uses of the asynchronous audio recogniser.
class RAVIX_API AudioRecognizer {
 public:
  virtual ~AudioRecognizer();
  virtual void pushAudioSamples(const int16_t* samples, size_t count, uint64_t timestamp) = 0;
  // Waits until the backlog is worked off; -1 waits without limit.
  virtual int backlogWait(int timeoutMsec) = 0;
  virtual void stop() = 0;
};

class RAVIX_API AudioSink {
 public:
  virtual ~AudioSink();
  virtual void pushAudioEvent(const AudioEvent& event) = 0;
};

class RAVIX_API KeywordSpotterRecognizer : public AudioSink {
 public:
  virtual boost::shared_ptr<AttributeCollection> getAttributes() = 0;
  virtual int backlogWait(int timeoutMsec) = 0;
  virtual void stop() = 0;
};

class RAVIX_API QvxKeywordSpotterRecognizer : public KeywordSpotterRecognizer {
 public:
  // Construction proper (format checks, start) belongs to the facade,
  // which hands in a running recogniser.
  QvxKeywordSpotterRecognizer(std::string name, boost::shared_ptr<AudioRecognizer> recognizer);
  // Stops first; a failing stop is swallowed.
  ~QvxKeywordSpotterRecognizer() override;

  void pushAudioEvent(const AudioEvent& event) override;
  boost::shared_ptr<AttributeCollection> getAttributes() override;
  int backlogWait(int timeoutMsec) override;
  void stop() override;
  bool active() const { return active_; }

 private:
  std::string name_;
  boost::shared_ptr<AudioRecognizer> recognizer_;
  bool active_;
};

}  // namespace ravix
