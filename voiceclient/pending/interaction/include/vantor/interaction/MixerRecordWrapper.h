/* Placeholders: the process-wide controller of the microphone stream and
 * the wrapper that records the mixer's microphone into it. No mixer exists
 * yet: the wrapper writes silence into the stream at 16 kHz, in real
 * time, from its own thread, until it is shut down. */
#ifndef VANTOR_INTERACTION_MIXER_RECORD_WRAPPER_H
#define VANTOR_INTERACTION_MIXER_RECORD_WRAPPER_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "clientsdk/SharedDataStream.h"
#include "clientsdk/Shutdown.h"
#include "vantor/pending/Placeholder.h"

namespace corvane {
namespace vantorApp {

using MicrophoneStream =
    orlinClientSDK::qvxCommon::utils::sds::SharedDataStream<orlinClientSDK::qvx_core::sds::InterProcessSDSTraits>;

class AudioStreamController {
public:
    static AudioStreamController& getInstance();
    void setStream(std::shared_ptr<MicrophoneStream> stream);
    std::shared_ptr<MicrophoneStream> getStream();

private:
    std::mutex m_mutex;
    std::shared_ptr<MicrophoneStream> m_stream;
};

class MixerRecordWrapper : public orlinClientSDK::qvxCommon::utils::RequiresShutdown {
public:
    // The stream types it refuses.
    static constexpr int kRefusedStreamType = 2;
    static constexpr int kUltrasoundStreamType = 3;
    static constexpr int kSampleRate = 16000;

    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the stream or for a refused stream type.
    static std::shared_ptr<MixerRecordWrapper> create(std::shared_ptr<MicrophoneStream> stream, int streamType,
                                                      AudioStreamController* controller,
                                                      std::shared_ptr<MicrophoneStream> multichannelStream);
    explicit MixerRecordWrapper(std::shared_ptr<MicrophoneStream> stream);
    ~MixerRecordWrapper() override;
    // Starts the capture thread once; false when no writer can attach.
    bool startStreamingMicrophoneData();

protected:
    void doShutdown() override;

private:
    void capture(std::unique_ptr<MicrophoneStream::Writer> writer);
    void stopCapture();

    const std::shared_ptr<MicrophoneStream> m_stream;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
