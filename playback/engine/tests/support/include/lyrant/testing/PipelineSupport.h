// What the pipeline's tests and benchmark share: an owner that records
// every callback with its thread and offset, and can run a hook inside one.
#ifndef LYRANT_TESTING_PIPELINE_SUPPORT_H
#define LYRANT_TESTING_PIPELINE_SUPPORT_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lyrant/AudioPipeline.h"

namespace lyrant {
namespace testing {

class RecordingPipelineOwner : public AudioPipeline::Observer {
public:
    enum class Kind { State, Error, Metadata, FirstAudio, FirstByte, BufferingComplete };
    struct Call {
        Kind kind = Kind::State;
        std::shared_ptr<AudioTrack> track;
        AudioTrack::State from = AudioTrack::STATE_NULL;
        AudioTrack::State to = AudioTrack::STATE_NULL;
        int error = 0;
        std::string message;
        uint32_t offsetMs = 0;
        std::map<std::string, std::string> metadata;
        std::thread::id thread;
    };
    using Hook = std::function<void(const Call &)>;

    void onTrackStateChange(std::shared_ptr<AudioTrack> track, AudioTrack::State oldState, AudioTrack::State newState,
                            uint32_t offsetMs) override;
    void onProgressReportDelay(std::shared_ptr<AudioTrack>, uint32_t) override;
    void onProgressReportInterval(std::shared_ptr<AudioTrack>, uint32_t) override;
    void onTrackError(std::shared_ptr<AudioTrack> track, utils::LyrantError::MediaError error,
                      const std::string &message, uint32_t offsetMs) override;
    void onMetadata(std::shared_ptr<AudioTrack> track, const std::map<std::string, std::string> &metadata,
                    uint32_t offsetMs) override;
    void onFirstAudioRendered(std::shared_ptr<AudioTrack> track, std::chrono::steady_clock::time_point time) override;
    void onFirstByteRead(std::shared_ptr<AudioTrack> track, uint32_t offsetMs) override;
    void onBufferingComplete(std::shared_ptr<AudioTrack> track, uint32_t offsetMs) override;

    // Runs inside every later callback, on the pipeline's thread; replacing
    // it waits for a call of the old one under way.
    void setHook(Hook hook);
    std::vector<Call> calls() const;
    std::vector<Call> calls(Kind kind) const;
    // The states entered, in order.
    std::vector<AudioTrack::State> entered() const;
    size_t progressReports() const;
    bool waitFor(const std::function<bool(const std::vector<Call> &)> &condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    bool waitForState(AudioTrack::State state, size_t times = 1,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    bool waitForKind(Kind kind, size_t times = 1, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    void add(Call call);

    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<Call> mCalls;
    size_t mProgressReports = 0;
    std::mutex mHookMutex;
    Hook mHook;
};

}  // namespace testing
}  // namespace lyrant

#endif
