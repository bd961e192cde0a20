// A media player that records each call, with the bytes of the stream it
// was handed; its answers are scripted. For the tests of the earcon
// provider and of those who play earcons through it.
#ifndef CHIMEBRIDGE_TESTS_RECORDING_PLAYER_H
#define CHIMEBRIDGE_TESTS_RECORDING_PLAYER_H

#include "clientsdk/core/Media.h"

#include <iterator>
#include <string>
#include <vector>

namespace chimebridgetest {

namespace mp = orlinClientSDK::qvxCommon::utils::mediaPlayer;
using orlinClientSDK::qvxCommon::utils::MediaType;

// Stands in for a real player by turning each source, play, stop and seek call into one line of
// text in `calls`, so a test can compare a whole session, order included, with a list of strings.
// The stream overload of `setSource` answers `nextId` and `play` answers `playResult`; both are
// set by the test before the call and stay until changed. The remaining calls give fixed answers
// and, apart from the two other sources, leave no record.
class RecordingPlayer : public mp::MediaPlayerInterface {
public:
    SourceId setSource(std::shared_ptr<orlinClientSDK::qvxCommon::qvx::attachment::AttachmentReader>,
                       const orlinClientSDK::qvxCommon::utils::AudioFormat*, const mp::SourceConfig&) override {
        calls.push_back("setSource(reader)");
        return 0;
    }
    SourceId setSource(std::shared_ptr<std::istream> stream, bool repeat, const mp::SourceConfig&,
                       MediaType format) override {
        // Reading to the end uses the stream up, so the recorded text is what a real player would
        // still have had to play. The stream must not be null, as it is dereferenced unchecked.
        const std::string bytes(std::istreambuf_iterator<char>(*stream), {});
        calls.push_back("setSource " + bytes + " repeat=" + std::to_string(repeat) +
                        " type=" + std::to_string(static_cast<int>(format)));
        // The id does not advance by itself: two sources in a row get the same one. Setting
        // `nextId` to 0 scripts a refused source.
        return nextId;
    }
    SourceId setSource(const std::string&, std::chrono::milliseconds, const mp::SourceConfig&, bool,
                       const mp::PlaybackContext&) override {
        calls.push_back("setSource(url)");
        return 0;
    }
    bool play(SourceId id) override {
        calls.push_back("play " + std::to_string(id));
        return playResult;
    }
    bool stop(SourceId id) override {
        // Success is answered for whatever id comes in, so a false from the caller's own stop was
        // decided before the player was reached.
        calls.push_back("stop " + std::to_string(id));
        return true;
    }
    bool pause(SourceId) override { return false; }
    bool resume(SourceId) override { return false; }
    bool seekTo(SourceId id, std::chrono::milliseconds at, bool fromStart) override {
        calls.push_back("seekTo " + std::to_string(id) + " " + std::to_string(at.count()) + " " +
                        std::to_string(fromStart));
        return true;
    }
    std::chrono::milliseconds getOffset(SourceId) override { return std::chrono::milliseconds(0); }
    uint64_t getNumBytesBuffered() override { return 0; }
    orlinClientSDK::qvxCommon::utils::Optional<mp::MediaPlayerState> getMediaPlayerState(SourceId) override {
        return {};
    }
    void addObserver(std::shared_ptr<mp::MediaPlayerObserverInterface>) override {}
    void removeObserver(std::shared_ptr<mp::MediaPlayerObserverInterface>) override {}

    SourceId nextId = 7;
    bool playResult = true;
    std::vector<std::string> calls;
};

}  // namespace chimebridgetest

#endif
