/* The voice client's microphone: a recording handle on the mixer, one
 * record thread appending every captured buffer to the microphone shared
 * data stream, recovery of the handle when buffers stop coming or the
 * mixer crashes, and the mixer's low-power listening modes for its callers.
 *
 * The microphone writer never blocks (OVERWRITING): slow readers lose data
 * rather than holding up capture. The mixer library and the time the
 * wrapper waits on are seams, so that tests can script both. */
#ifndef VANTOR_INTERACTION_MIXER_RECORD_WRAPPER_H
#define VANTOR_INTERACTION_MIXER_RECORD_WRAPPER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "audiomgr/AudioManager.h"
#include "clientsdk/Shutdown.h"
#include "clientsdk/Threading.h"
#include "vantor/interaction/AudioStreamController.h"
#include "vantorutil/ObserverNotifier.h"

namespace corvane {
namespace vantorApp {

enum class RecordStreamType : int { MIC_ASR = 0, ULTRASOUND = 1, TAP_DETECT = 2 };
// "micAsr", "ultraSound", "tapDetect"; "unknown" for any other value.
std::string recordStreamTypeToString(RecordStreamType type);

// The mixer library's record calls, as the wrapper uses them.
class MixerRecordLibrary {
public:
    using Handle = void*;
    virtual ~MixerRecordLibrary() = default;
    virtual Handle openRec(const char* name) = 0;
    virtual Handle openRecCh(const char* name, unsigned channels) = 0;
    // Waits (in the library) for the next filled buffer; null when none came.
    virtual void* getBufRecTimed(Handle handle, int* status, int* sizeInBytes, uint64_t* timestamp) = 0;
    virtual int releaseBufRec(Handle handle) = 0;
    virtual void close(Handle handle) = 0;
    virtual int lpmControl(Handle handle, int mode) = 0;
    virtual int multiChannelAsrSetup(const int* channels, int count, bool asrOut, int refOut) = 0;

    // The mixer client library itself.
    static std::shared_ptr<MixerRecordLibrary> blendapi();
};

// The time the wrapper measures and waits on.
class MixerRecordClock {
public:
    virtual ~MixerRecordClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;

    static std::shared_ptr<MixerRecordClock> steady();
};

class MicrophoneStreamObserver {
public:
    virtual ~MicrophoneStreamObserver() = default;
    virtual void onStreamOpened(RecordStreamType type) = 0;
    virtual void onStreamClosed(RecordStreamType type) = 0;
};

class MicrophoneInterface {
public:
    virtual ~MicrophoneInterface() = default;
    virtual bool stopStreamingMicrophoneData() = 0;
    // `lowPowerMode`: the mixer's modes 1, 2 and 3.
    virtual bool pauseStreamingMicrophoneData(int lowPowerMode) = 0;
    virtual bool startStreamingMicrophoneData() = 0;
    virtual bool resumeStreamingMicrophoneData(int lowPowerMode) = 0;
    virtual void onMixerCrashed() = 0;
    virtual std::pair<uint64_t, uint64_t> getLatestCapturePosition() = 0;
    virtual bool openMixerAndStartStreaming() = 0;
    virtual void stopStreamingAndCloseMixer() = 0;
    virtual void shutdownMicrophone() = 0;
};

class CapturePositionProvider {
public:
    virtual ~CapturePositionProvider() = default;
    // (the microphone stream's write cursor after the latest buffer, the
    // mixer's timestamp of that buffer)
    virtual std::pair<uint64_t, uint64_t> getLatestCapturePosition() = 0;
};

// What the wrapper runs on; each empty member takes the device's own.
struct MixerRecordEnvironment {
    std::shared_ptr<MixerRecordLibrary> mixer;
    std::shared_ptr<MixerRecordClock> clock;
    calvex::audio::framework::AudioManager* audioManager = nullptr;
    bool hasFarfieldMic = true;
};

class MixerRecordWrapper : public MicrophoneInterface,
                           public orlinClientSDK::qvxCommon::utils::RequiresShutdown,
                           public calvex::audio::framework::AudioEventHandler,
                           public CapturePositionProvider,
                           public util::ObserverNotifier<MicrophoneStreamObserver> {
public:
    static constexpr int NULL_BUFFERS_BEFORE_RECOVERY = 10;
    static constexpr std::chrono::milliseconds FAILED_RECOVERY_PAUSE{10000};
    static constexpr std::chrono::milliseconds SERVER_READY_POLL{500};
    static constexpr int SERVER_READY_TRIES = 10;
    static constexpr std::chrono::milliseconds METRICS_INTERVAL{3600000};
    static constexpr int CRASH_RECOVERY_MODE = 3;

    using Environment = MixerRecordEnvironment;

    // Empty (logged, counted) without a microphone stream, for the two
    // types never captured, and with multichannel capture without its
    // controller or stream.
    static std::shared_ptr<MixerRecordWrapper> create(std::shared_ptr<MicrophoneStream> stream, int recordStreamType,
                                                      std::shared_ptr<AudioStreamController> controller,
                                                      std::shared_ptr<MicrophoneStream> multichannelStream,
                                                      Environment environment = {});
    ~MixerRecordWrapper() override;

    bool stopStreamingMicrophoneData() override;
    bool pauseStreamingMicrophoneData(int lowPowerMode) override;
    bool startStreamingMicrophoneData() override;
    bool resumeStreamingMicrophoneData(int lowPowerMode) override;
    void onMixerCrashed() override;
    std::pair<uint64_t, uint64_t> getLatestCapturePosition() override;
    bool openMixerAndStartStreaming() override;
    void stopStreamingAndCloseMixer() override;
    void shutdownMicrophone() override;
    bool hasFarfieldMic() const { return m_hasFarfieldMic; }
    bool isStreaming() const { return m_streaming; }

protected:
    void doShutdown() override;

private:
    MixerRecordWrapper(std::shared_ptr<MicrophoneStream> stream, RecordStreamType type,
                       std::shared_ptr<AudioStreamController> controller,
                       std::shared_ptr<MicrophoneStream> multichannelStream, Environment environment);
    bool initialize();
    bool initializeMultichannel();
    MixerRecordLibrary::Handle openMixer();
    bool startRecordStreamTaskLocked();
    bool stopRecordStreamTaskLocked();
    void reapEndedThreadLocked();
    void recordStreamTask();
    bool writeBuffer(const void* buffer, int sizeInBytes, int& errorCount);
    void publishErrors(int errorCount, std::chrono::milliseconds interval);
    void recoverStream();
    void recoverStreamTask();
    bool mayReopen() const { return m_hasFarfieldMic || m_mixerOpenedOnDemand; }
    void notifyOpened();
    void notifyClosed();
    std::string typeName() const { return recordStreamTypeToString(m_type); }

    const std::shared_ptr<MicrophoneStream> m_stream;
    std::unique_ptr<MicrophoneStream::Writer> m_writer;
    const std::shared_ptr<MicrophoneStream> m_multichannelStream;
    std::unique_ptr<MicrophoneStream::Writer> m_multichannelWriter;
    const std::shared_ptr<AudioStreamController> m_controller;
    const RecordStreamType m_type;
    const std::shared_ptr<MixerRecordLibrary> m_mixer;
    const std::shared_ptr<MixerRecordClock> m_clock;
    calvex::audio::framework::AudioManager* const m_audioManager;
    const bool m_hasFarfieldMic;

    std::atomic<MixerRecordLibrary::Handle> m_handle{nullptr};
    std::function<MixerRecordLibrary::Handle()> m_openFunction;
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_streaming{false};
    std::atomic<bool> m_mixerOpenedOnDemand{false};
    bool m_handlerRegistered = false;
    std::thread m_recordThread;

    std::mutex m_stateMutex;
    std::mutex m_positionMutex;
    std::pair<uint64_t, uint64_t> m_latestPosition{0, 0};
    orlinClientSDK::qvxCommon::utils::threading::Executor m_executor;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
