#include "resetterd/silent_player.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <fstream>

#include "port/port_fs.h"
#include "port/port_path.h"

namespace resetterd {
namespace {

namespace metrics = orlinClientSDK::qvxCommon::utils::metrics;
namespace sdk = orlinClientSDK::qvxCommon::utils;

constexpr char kFolder[] = "/silentplayer";
constexpr char kOutcomes[] = "/silentplayer/outcomes";
constexpr char kPlays[] = "/silentplayer/plays";
constexpr size_t kHeadLength = 64;
constexpr const char *kFinish = "finish";

std::atomic<size_t> gPlays{0};

// The scripted outcome of the play numbered `index` (0 first).
std::string outcomeOf(size_t index) {
    std::ifstream in(port::path(kOutcomes));
    std::string word;
    for (size_t line = 0; in >> word; ++line) {
        if (line == index) return word;
    }
    return kFinish;
}

void recordPlay(MediaPlayer::SourceId id, uint64_t bytes, const std::string &outcome, const std::string &head) {
    if (!port::makeFolders(port::path(kFolder))) return;
    const int fd = open(port::path(kPlays).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string line = "source=" + std::to_string(id) + " bytes=" + std::to_string(bytes) +
                             " outcome=" + outcome + " head=" + head + "\n";
    port::writeAll(fd, line.data(), line.size());
    close(fd);
}

// Reads the stream to its end: the byte count and its first line, kept to
// printable characters.
uint64_t drain(std::istream &stream, std::string *head) {
    uint64_t bytes = 0;
    bool inFirstLine = true;
    char buffer[4096];
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
        const std::streamsize got = stream.gcount();
        for (std::streamsize i = 0; i < got && inFirstLine; ++i) {
            const unsigned char c = static_cast<unsigned char>(buffer[i]);
            if (c == '\n' || head->size() == kHeadLength) {
                inFirstLine = false;
            } else if (std::isprint(c) && c != ' ') {
                head->push_back(static_cast<char>(c));
            }
        }
        bytes += static_cast<uint64_t>(got);
    }
    return bytes;
}

}  // namespace

SilentPlayer::SilentPlayer(std::shared_ptr<MetricRecorder> recorder, std::string name)
    : recorder_(std::move(recorder)), name_(std::move(name)), worker_([this] { run(); }) {}

SilentPlayer::~SilentPlayer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

SilentPlayer::SourceId SilentPlayer::setSource(std::shared_ptr<orlinClientSDK::qvxCommon::qvx::attachment::AttachmentReader>,
                                               const sdk::AudioFormat *, const sdk::mediaPlayer::SourceConfig &) {
    return ERROR_SOURCE_ID;
}

SilentPlayer::SourceId SilentPlayer::setSource(std::shared_ptr<std::istream> stream, bool,
                                               const sdk::mediaPlayer::SourceConfig &, sdk::MediaType) {
    if (!stream) return ERROR_SOURCE_ID;
    std::lock_guard<std::mutex> lock(mutex_);
    const SourceId id = nextId_++;
    sources_[id] = std::move(stream);
    return id;
}

SilentPlayer::SourceId SilentPlayer::setSource(const std::string &, std::chrono::milliseconds,
                                               const sdk::mediaPlayer::SourceConfig &, bool,
                                               const sdk::mediaPlayer::PlaybackContext &) {
    return ERROR_SOURCE_ID;
}

bool SilentPlayer::play(SourceId id) {
    const size_t index = gPlays++;
    const std::string outcome = outcomeOf(index);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto source = sources_.find(id);
    if (source == sources_.end()) return false;
    if (outcome == "nostart") {
        recordPlay(id, 0, outcome, "");
        sources_.erase(source);
        return false;
    }
    queue_.push_back(Play{id, source->second, outcome});
    sources_.erase(source);
    wake_.notify_all();
    return true;
}

bool SilentPlayer::stop(SourceId) { return false; }
bool SilentPlayer::pause(SourceId) { return false; }
bool SilentPlayer::resume(SourceId) { return false; }
std::chrono::milliseconds SilentPlayer::getOffset(SourceId) { return std::chrono::milliseconds(0); }
uint64_t SilentPlayer::getNumBytesBuffered() { return 0; }

sdk::Optional<MediaPlayerState> SilentPlayer::getMediaPlayerState(SourceId id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sources_.count(id) == 0) return {};
    return MediaPlayerState{};
}

void SilentPlayer::addObserver(std::shared_ptr<MediaPlayerObserverInterface> observer) {
    if (!observer) return;
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.push_back(std::move(observer));
}

void SilentPlayer::removeObserver(std::shared_ptr<MediaPlayerObserverInterface> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
        if (*it == observer) {
            observers_.erase(it);
            return;
        }
    }
}

void SilentPlayer::notify(const std::function<void(MediaPlayerObserverInterface &)> &call) {
    std::vector<std::shared_ptr<MediaPlayerObserverInterface>> observers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        observers = observers_;
    }
    for (const auto &observer : observers) call(*observer);
}

void SilentPlayer::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        const Play next = queue_.front();
        queue_.pop_front();
        lock.unlock();
        playOne(next);
        lock.lock();
    }
}

void SilentPlayer::playOne(const Play &play) {
    const MediaPlayerState state{};
    std::string head;
    const uint64_t bytes = drain(*play.stream, &head);
    notify([&](MediaPlayerObserverInterface &o) { o.onFirstByteRead(play.id, state); });
    notify([&](MediaPlayerObserverInterface &o) { o.onPlaybackStarted(play.id, state); });
    recordPlay(play.id, bytes, play.outcome, head);
    if (play.outcome == "silent") return;
    if (play.outcome == "error") {
        notify([&](MediaPlayerObserverInterface &o) {
            o.onPlaybackError(play.id, MediaErrorType::MEDIA_ERROR_INTERNAL_DEVICE_ERROR, "scripted error", state);
        });
        return;
    }
    if (recorder_) {
        auto event = metrics::MetricEventBuilder()
                         .setActivityName("SilentPlayer-play")
                         .addDataPoint(metrics::DataPointStringBuilder().setName("player").setValue(name_).build())
                         .addDataPoint(metrics::DataPointCounterBuilder()
                                           .setName("bytes")
                                           .increment(bytes)
                                           .build())
                         .addDataPoint(metrics::DataPointDurationBuilder(std::chrono::milliseconds(0))
                                           .setName("duration")
                                           .build())
                         .build();
        if (event) recorder_->recordMetric(event);
    }
    notify([&](MediaPlayerObserverInterface &o) { o.onPlaybackFinished(play.id, state); });
}

namespace {

class SilentSpeaker : public Speaker {
public:
    bool applyFadeIn(const sdk::mediaPlayer::SourceConfig::FadeInConfig &) override { return true; }
};

}  // namespace

std::shared_ptr<Speaker> SilentPlaybackEngine::createSpeaker(const std::string &, const std::string &) {
    return std::make_shared<SilentSpeaker>();
}

std::shared_ptr<MediaPlayer> SilentPlaybackEngine::createPlayer(std::shared_ptr<MetricRecorder> recorder,
                                                                const std::string &playerName,
                                                                std::shared_ptr<Speaker>) {
    return std::make_shared<SilentPlayer>(std::move(recorder), playerName);
}

std::shared_ptr<PlaybackEngine> defaultPlaybackEngine() { return std::make_shared<SilentPlaybackEngine>(); }

}  // namespace resetterd
