/*
 * Records what a fetcher reports, drains a fetcher into a string, and plays a resource through a
 * real track and renderer to collect the PCM that comes out. Callbacks all pass through one locked
 * list, which tests query by kind or wait on. The playback helper builds the whole chain, waits
 * for it to finish, and then takes it apart in a fixed order, because the track, the renderer and
 * its thread refer to one another and to objects local to the call.
 */
#include "lyrant/testing/FetcherSupport.h"

#include "lyrant/AudioRenderer.h"
#include "lyrant/ClientConfigDelegate.h"
#include "lyrant/LibavAudioTrack.h"
#include "lyrant/MediaFramePool.h"
#include "lyrant/testing/Recorders.h"
#include "lyrant/testing/TrackSupport.h"
#include "port/testing/eventually.h"

namespace lyrant {
namespace testing {

void RecordingFetcherObserver::add(Event event) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.push_back(std::move(event));
    mChanged.notify_all();
}

void RecordingFetcherObserver::onFetchStarted() { add({Kind::Started, "", 0, false, {}}); }
void RecordingFetcherObserver::onFetchComplete() { add({Kind::Complete, "", 0, false, {}}); }
void RecordingFetcherObserver::onFetchError(const std::string &message, utils::LyrantError::MediaError error) {
    // The error code travels in the event's numeric field, which other kinds use for an offset, a
    // duration or a mode.
    add({Kind::Error, message, static_cast<int64_t>(error), false, {}});
}
void RecordingFetcherObserver::onNewBitrateAdded() { add({Kind::NewBitrate, "", 0, false, {}}); }
void RecordingFetcherObserver::onDiscontinuity() { add({Kind::Discontinuity, "", 0, false, {}}); }
void RecordingFetcherObserver::onFetcherSeek(uint32_t offsetMs, bool flag) {
    add({Kind::Seek, "", offsetMs, flag, {}});
}
void RecordingFetcherObserver::onFetcherPlayDuration(uint32_t durationMs) {
    add({Kind::PlayDuration, "", durationMs, false, {}});
}
// Only the new mode is kept; the earlier one is dropped.
void RecordingFetcherObserver::onFetcherRateChange(FetcherRateMode, FetcherRateMode current) {
    add({Kind::RateChange, "", current, false, {}});
}
void RecordingFetcherObserver::onFetcherBlocked(int64_t blockedMs) { add({Kind::Blocked, "", blockedMs, false, {}}); }
void RecordingFetcherObserver::onMetadata(const std::map<std::string, std::string> &metadata) {
    add({Kind::Metadata, "", 0, false, metadata});
}

std::vector<RecordingFetcherObserver::Event> RecordingFetcherObserver::events(Kind kind) const {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<Event> found;
    for (const auto &event : mEvents) {
        if (event.kind == kind) found.push_back(event);
    }
    return found;
}

bool RecordingFetcherObserver::waitFor(Kind kind, size_t atLeast, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate recounts the entire list under the lock, so events that came before the wait
    // count too. With atLeast 2 and one event already there, a single further one ends it; running
    // out of time gives false.
    return mChanged.wait_for(lock, port::testing::scaled(limit), [&] {
        size_t n = 0;
        for (const auto &event : mEvents) n += event.kind == kind ? 1 : 0;
        return n >= atLeast;
    });
}

std::string readToEnd(AudioFetcher &fetcher, int32_t chunk) {
    std::string all;
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
    for (;;) {
        const int32_t got = fetcher.readData(buffer.data(), chunk);
        // A negative result ends the loop just as 0 does, so bytes gathered before a failure are
        // still returned. With a chunk of 4096, reads of 4096, 100 and 0 give 4196 bytes.
        if (got <= 0) return all;
        all.append(reinterpret_cast<const char *>(buffer.data()), static_cast<size_t>(got));
    }
}

namespace {

// A minute in both profiles: a short item is decoded whole before it plays,
// so an output that takes every write at once meets no underrun.
class WholeItems : public ClientConfigDelegate {
public:
    TrackConfig getTrackConfig() const override {
        TrackConfig config;
        config.first = {60000, 60000, 60000};
        config.second = {60000, 60000, 60000};
        return config;
    }
};

}  // namespace

std::string playedPcm(std::shared_ptr<ResourceInterface> resource, AudioTrack::ResourceType type, int pcmRate,
                      std::string &failure) {
    // The renderer takes both of these by reference, so they are declared ahead of it and must
    // outlive it.
    RecordingMetricsDelegate metrics;
    SteadyTimeDelegate time;
    auto output = std::make_shared<RecordingPlaybackDelegate>();
    auto renderer = std::make_shared<AudioRenderer>(metrics, output, time);
    auto observer = std::make_shared<RecordingTrackObserver>();
    auto track = LibavAudioTrack::create("fetched", metrics, std::make_shared<TextToken>("item-1"), std::move(resource),
                                         pcmRate, renderer, observer, nullptr, std::make_shared<WholeItems>(),
                                         std::make_shared<MediaFramePool>(), type, std::make_shared<AVWrapper>());
    track->initialize();
    // A refused play() skips the wait, which would otherwise run to its limit for a state that
    // cannot come.
    const bool played = track->play(0) && observer->waitForState(AudioTrack::STATE_FINISHED, std::chrono::seconds(60));
    std::string pcm = output->pcm();
    // Errors count even if the track finished, so a run that reported one yields no PCM. Text is
    // appended, so the caller must pass in an empty string: anything already there would also make
    // the result empty.
    for (const auto &error : observer->errors()) failure += error.message + ";";
    if (!played) failure += "notFinished;";
    // A track and its renderer hold each other until it is withdrawn.
    // The render thread lets go of the track at the end of its pass; the
    // renderer is destroyed here, joining it, once no track holds it.
    renderer->render(nullptr);
    track.reset();
    // A count of 1 means this local pointer is the last holder, so the reset below runs the
    // destructor on this thread.
    if (!port::testing::eventually([&] { return renderer.use_count() == 1; })) failure += "rendererHeld;";
    renderer.reset();
    return failure.empty() ? pcm : "";
}

}  // namespace testing
}  // namespace lyrant
