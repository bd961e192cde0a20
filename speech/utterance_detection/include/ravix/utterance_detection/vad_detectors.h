// Voice-activity detectors: one answer per frame (is it speech?), from the
// energy front end's flags, from the DNN VAD network's posteriors kept by a
// collector, or a constant.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "ravix/primitives/frame_payload.h"
#include "ravix/util/meta_data.h"
#include "ravix/util/recognition_context.h"
#include "ravix_export.h"

namespace ravix {

// The VAD network's output for one frame: the posteriors of speech and of
// non-speech.
struct RAVIX_API PerFrameDnnVadEvent : public FrameLevelMetaDataEvent {
  PerFrameDnnVadEvent(uint64_t index, double speech, double nonSpeech)
      : frameIndex(index), speechPosterior(speech), nonSpeechPosterior(nonSpeech) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  uint64_t frameIndex;
  double speechPosterior;
  double nonSpeechPosterior;
};

class RAVIX_API Vad {
 public:
  virtual ~Vad();
  bool isSpeech(const boost::shared_ptr<FramePayload>& frame) const { return isSpeechImpl(frame); }

 protected:
  virtual bool isSpeechImpl(boost::shared_ptr<FramePayload> frame) const = 0;
};

class RAVIX_API ConstVad : public Vad {
 public:
  explicit ConstVad(bool speech) : speech_(speech) {}

 protected:
  bool isSpeechImpl(boost::shared_ptr<FramePayload>) const override { return speech_; }

 private:
  bool speech_;
};

// A start detector follows the energy front end's start flag, an end
// detector answers speech until the end flag is set.
class RAVIX_API EnergyVad : public Vad {
 public:
  explicit EnergyVad(bool isStartDetector) : isStartDetector_(isStartDetector) {}

 protected:
  bool isSpeechImpl(boost::shared_ptr<FramePayload> frame) const override;

 private:
  bool isStartDetector_;
};

class RAVIX_API VadEventProvider {
 public:
  virtual ~VadEventProvider();
  virtual PerFrameDnnVadEvent getEvent(uint64_t frameIndex) = 0;
};

// Speech when the frame's non-speech posterior (as float) is below its
// speech posterior.
class RAVIX_API DnnVad : public Vad {
 public:
  explicit DnnVad(boost::shared_ptr<VadEventProvider> eventProvider);

 protected:
  bool isSpeechImpl(boost::shared_ptr<FramePayload> frame) const override;

 private:
  boost::shared_ptr<VadEventProvider> eventProvider_;
};

// Keeps the VAD events of the metadata stream by frame index. Written from
// the VAD stage's thread, read from the decoder's: every call locks.
class RAVIX_API VadCollector : public VadEventProvider, public MetaStreamSink, public MetaDataElementVisitor {
 public:
  PerFrameDnnVadEvent getEvent(uint64_t frameIndex) override;
  // A copy of the event slots (empty where none was collected).
  std::vector<boost::shared_ptr<const PerFrameDnnVadEvent>> snapshot();
  void add(const boost::shared_ptr<const MetaDataElement>& event) override;
  using MetaDataElementVisitor::visit;
  void visit(const PerFrameDnnVadEvent& event) override;

 private:
  std::mutex mutex_;
  std::vector<boost::shared_ptr<const PerFrameDnnVadEvent>> events_;
};

// The VAD modes of the VAD configuration.
enum VadMode : int32_t { kVadModeEnergy = 0, kVadModeDnn = 1, kVadModeNone = 2 };

// Energy and DNN detectors for their modes, none (empty) for "none"; any
// other mode is a logic error.
RAVIX_API boost::shared_ptr<Vad> makeVad(int32_t mode, const boost::shared_ptr<VadEventProvider>& eventProvider,
                                         bool isStartDetector);

}  // namespace ravix
