/*
 * Imitates playback with one worker thread per player. setSource() boils a stream down to its
 * size, hash, head and duration; play() moves that entry to a queue together with its scripted
 * outcome; run() takes the queue in order and playOne() tells the observers and waits out the
 * length. m_mutex guards the sources, the queue, the silent plays and the observers, and notify()
 * gives it up during callbacks, so a play's stopped flag can change across each notification. The
 * count of plays is shared by all players of the process, which ties the lines of the outcome
 * script to the order of the play() calls.
 */
#include "port/silentplayer/SilentPlayer.h"

#include "port/port_fs.h"
#include "port/port_path.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>

namespace port {
namespace silentplayer {

namespace {

constexpr char kFolder[] = "/silentplayer";
constexpr char kOutcomes[] = "/silentplayer/outcomes";
constexpr char kPlays[] = "/silentplayer/plays.jsonl";
constexpr char kFinish[] = "finish";
constexpr char kFinishAfter[] = "finish=";
constexpr size_t kHeadLength = 64;

// The first line's printable characters (no blanks), at most kHeadLength.
std::string headOf(const std::string& bytes) {
    std::string head;
    for (unsigned char c : bytes) {
        if (c == '\n' || head.size() == kHeadLength) break;
        if (std::isprint(c) && c != ' ') head.push_back(static_cast<char>(c));
    }
    return head;
}

// Used as the index into the outcome script. It is atomic because each player holds only its own
// mutex while counting.
std::atomic<size_t> gPlays{0};

// Opens the script again for each play, so it can change while the process runs. Entries are split
// at any white space, so blank lines don't count and an entry can't contain a blank.
std::string outcomeOf(size_t index) {
    std::ifstream in(port::path(kOutcomes));
    std::string word;
    for (size_t line = 0; in >> word; ++line)
        if (line == index) return word;
    return kFinish;
}

// Least significant byte first: 10 27 00 00 in hexadecimal is 0x2710, or 10000. The caller makes
// sure that four bytes follow at.
uint32_t little32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Lowercase hexadecimal, 64 characters for SHA-256, or an empty string when the digest fails.
std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr)) return "";
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

int64_t steadyUs(std::chrono::steady_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
}

// Quotes and backslashes are escaped. Control characters are dropped and not escaped, which also
// keeps a record on one line.
std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

class SilentSpeaker : public Speaker {
public:
    bool applyFadeIn(const mp::SourceConfig::FadeInConfig&) override { return true; }
};

}  // namespace

// Walks the RIFF chunks after the 12-byte header. The byte rate comes from "fmt ", so a "data"
// chunk that stands before it gives 0. At 32000 bytes per second, 16000 bytes of data last 16000 *
// 1000 / 32000 = 500 ms.
std::chrono::milliseconds wavDuration(const std::string& bytes) {
    constexpr size_t kHeader = 12;
    if (bytes.size() < kHeader || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return std::chrono::milliseconds(0);
    uint32_t byteRate = 0;
    for (size_t at = kHeader; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const uint64_t size = little32(bytes, at + 4);
        const size_t body = at + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) byteRate = little32(bytes, body + 8);
        if (id == "data") {
            if (byteRate == 0) return std::chrono::milliseconds(0);
            // A header may claim more data than the file holds, for instance when it was written
            // before the length was known, so only bytes really present count.
            const uint64_t available = std::min<uint64_t>(size, bytes.size() - body);
            return std::chrono::milliseconds(available * 1000 / byteRate);
        }
        // Chunks are padded to an even length, and the padding is not part of size: a body of 5
        // bytes takes 6.
        at = body + size + (size & 1);
    }
    return std::chrono::milliseconds(0);
}

SilentPlayer::SilentPlayer(std::string name, std::shared_ptr<MetricRecorder> recorder, std::shared_ptr<Clock> clock)
    : m_name(std::move(name)),
      m_recorder(std::move(recorder)),
      m_clock(clock ? std::move(clock) : Clock::steady()),
      m_worker(&SilentPlayer::run, this) {}

// Marking the current play as stopped ends its wait early. The lock is released before join()
// because the worker needs it to finish. This must not run on the player's own thread, for
// instance by an observer dropping the last reference, since a thread can't join itself.
SilentPlayer::~SilentPlayer() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        if (m_current) m_current->stopped = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

mp::MediaPlayerInterface::SourceId SilentPlayer::setSource(
    std::shared_ptr<orlinClientSDK::qvxCommon::qvx::attachment::AttachmentReader>,
    const orlinClientSDK::qvxCommon::utils::AudioFormat*, const mp::SourceConfig&) {
    return ERROR_SOURCE_ID;
}

mp::MediaPlayerInterface::SourceId SilentPlayer::setSource(const std::string&, std::chrono::milliseconds,
                                                           const mp::SourceConfig&, bool, const mp::PlaybackContext&) {
    return ERROR_SOURCE_ID;
}

mp::MediaPlayerInterface::SourceId SilentPlayer::setSource(std::shared_ptr<std::istream> stream, bool,
                                                           const mp::SourceConfig&,
                                                           orlinClientSDK::qvxCommon::utils::MediaType) {
    if (!stream) return ERROR_SOURCE_ID;
    // Read and hashed before the lock is taken, so a long stream doesn't hold up the worker. The
    // bytes themselves are not kept.
    const std::string bytes{std::istreambuf_iterator<char>(*stream), std::istreambuf_iterator<char>()};
    if (bytes.empty()) return ERROR_SOURCE_ID;
    Source source;
    source.bytes = bytes.size();
    source.sha256 = sha256Hex(bytes);
    source.head = headOf(bytes);
    source.duration = wavDuration(bytes);
    std::lock_guard<std::mutex> lock(m_mutex);
    const SourceId id = m_nextId++;
    m_sources[id] = std::move(source);
    return id;
}

// A source plays once: its entry leaves m_sources whether it is queued or refused, so a second
// play() with the same id returns false. An unknown id returns before the count is raised and so
// uses up no script entry.
bool SilentPlayer::play(SourceId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto source = m_sources.find(id);
    if (source == m_sources.end()) return false;
    const std::string outcome = outcomeOf(gPlays++);
    if (outcome == "nostart") {
        record(Play{id, source->second, outcome}, "nostart", std::chrono::steady_clock::now());
        m_sources.erase(source);
        return false;
    }
    m_queue.push_back(Play{id, source->second, outcome});
    m_sources.erase(source);
    m_wake.notify_all();
    return true;
}

// Looks for the id where a play can be: silent, current, still queued, or set but never played. A
// play that was accepted is reported stopped by the player's thread and not from here; a source
// that was never played just disappears without a callback.
bool SilentPlayer::stop(SourceId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_silent.erase(id) > 0) {
        // The silent play already has its log line, so this queue entry only carries the stopped
        // callback to the worker.
        Play end{id, {}, ""};
        end.endOfSilence = true;
        m_queue.push_back(std::move(end));
        m_wake.notify_all();
        return true;
    }
    if (m_current && m_current->id == id) {
        m_current->stopped = true;
        m_wake.notify_all();
        return true;
    }
    for (auto& play : m_queue) {
        if (play.id == id) {
            // No wake-up is needed: the worker sees the flag when it reaches this entry, and then
            // reports stopped without started.
            play.stopped = true;
            return true;
        }
    }
    return m_sources.erase(id) > 0;
}

// Moves nothing. It says yes only while the source is set and not yet played, since play() removes
// the entry.
bool SilentPlayer::seekTo(SourceId id, std::chrono::milliseconds, bool) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sources.count(id) > 0;
}

void SilentPlayer::addObserver(std::shared_ptr<mp::MediaPlayerObserverInterface> observer) {
    if (!observer) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(std::move(observer));
}

void SilentPlayer::removeObserver(std::shared_ptr<mp::MediaPlayerObserverInterface> observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

// Call with the lock held; it is held again on return. Observers run without it, so they may call
// play(), stop() or removeObserver() themselves. The copy keeps the loop valid while the list
// changes, and it means an observer removed meanwhile can still get this one call.
template <typename Call>
void SilentPlayer::notify(std::unique_lock<std::mutex>& lock, Call call) {
    auto observers = m_observers;
    lock.unlock();
    for (const auto& observer : observers) call(*observer);
    lock.lock();
}

// Holds the lock except while waiting or notifying. When m_stopping is set the loop ends after the
// current play, and entries still queued are dropped without a callback or a log line.
void SilentPlayer::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (m_queue.empty()) {
            m_wake.wait(lock);
            continue;
        }
        Play play = std::move(m_queue.front());
        m_queue.pop_front();
        // Points to a local of this loop, which is why it is cleared, still under the lock, before
        // play goes out of scope.
        m_current = &play;
        playOne(lock, play);
        m_current = nullptr;
    }
}

void SilentPlayer::playOne(std::unique_lock<std::mutex>& lock, Play& play) {
    // Two clocks on purpose: the log takes its times from the real steady clock, while the length
    // is measured on m_clock, which the constructor lets a caller replace.
    const auto started = std::chrono::steady_clock::now();
    const SourceId id = play.id;
    const mp::MediaPlayerState state;
    if (play.endOfSilence) {
        notify(lock, [&](mp::MediaPlayerObserverInterface& o) { o.onPlaybackStopped(id, state); });
        return;
    }
    if (play.stopped) {
        record(play, "stopped", started);
        notify(lock, [&](mp::MediaPlayerObserverInterface& o) { o.onPlaybackStopped(id, state); });
        return;
    }
    // The play begins as it is told started: time passing while the
    // observers hear of it is part of its length.
    const auto begun = m_clock->now();
    notify(lock, [&](mp::MediaPlayerObserverInterface& o) {
        o.onFirstByteRead(id, state);
        o.onPlaybackStarted(id, state);
    });
    if (play.outcome == "error") {
        record(play, "error", started);
        notify(lock, [&](mp::MediaPlayerObserverInterface& o) {
            o.onPlaybackError(id, mp::ErrorType::MEDIA_ERROR_INTERNAL_DEVICE_ERROR, "scripted error", state);
        });
        return;
    }
    if (play.outcome == "silent") {
        record(play, "silent", started);
        // An observer may have called stop() while it was told of the start. From this check until
        // m_current is cleared the lock stays held, so a later stop() finds the id in m_silent and
        // none is lost.
        if (play.stopped) {
            notify(lock, [&](mp::MediaPlayerObserverInterface& o) { o.onPlaybackStopped(id, state); });
        } else {
            m_silent[id] = true;
        }
        return;
    }
    auto length = play.source.duration;
    // "finish=250" gives 250 ms, whatever the WAV header says. Plain "finish" has no '=' and keeps
    // the source's duration.
    if (play.outcome.compare(0, sizeof(kFinishAfter) - 1, kFinishAfter) == 0)
        length = std::chrono::milliseconds(std::atoll(play.outcome.c_str() + sizeof(kFinishAfter) - 1));
    // The condition also covers a stop() made during the started callbacks, before this wait
    // began: its wake-up is past, but the flag is still set.
    m_clock->waitUntil(m_wake, lock, begun + length, [&] { return play.stopped || m_stopping; });
    if (play.stopped || m_stopping) {
        record(play, "stopped", started);
        notify(lock, [&](mp::MediaPlayerObserverInterface& o) { o.onPlaybackStopped(id, state); });
        return;
    }
    record(play, "finished", started);
    recordMetric(play, std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->now() - begun));
    notify(lock, [&](mp::MediaPlayerObserverInterface& o) { o.onPlaybackFinished(id, state); });
}

// Called with the lock held, and before the observers hear of the end, so an observer told of it
// can already find the line. A folder or file that can't be opened loses the record but doesn't
// disturb the playback.
void SilentPlayer::record(const Play& play, const char* outcome, std::chrono::steady_clock::time_point started) {
    if (!port::makeFolders(port::path(kFolder))) return;
    const std::string line = "{\"player\": " + jsonText(m_name) + ", \"source\": " + std::to_string(play.id) +
                             ", \"bytes\": " + std::to_string(play.source.bytes) + ", \"sha256\": \"" +
                             play.source.sha256 + "\", \"head\": " + jsonText(play.source.head) + ", \"outcome\": \"" +
                             outcome + "\", \"startedUs\": " + std::to_string(steadyUs(started)) +
                             ", \"endedUs\": " + std::to_string(steadyUs(std::chrono::steady_clock::now())) + "}\n";
    // O_APPEND puts each write at the current end of the file, and the line goes out in a single
    // write(), so players in several processes can share the log.
    const int fd = open(port::path(kPlays).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    close(fd);
}

// Reached only by plays that finished. The duration is the time measured on m_clock from the
// start, not the length in the header.
void SilentPlayer::recordMetric(const Play& play, std::chrono::milliseconds waited) {
    if (!m_recorder) return;
    namespace metrics = orlinClientSDK::qvxCommon::utils::metrics;
    auto event =
        metrics::MetricEventBuilder()
            .setActivityName("SilentPlayer-play")
            .addDataPoint(metrics::DataPointStringBuilder().setName("player").setValue(m_name).build())
            .addDataPoint(metrics::DataPointCounterBuilder().setName("bytes").increment(play.source.bytes).build())
            .addDataPoint(metrics::DataPointDurationBuilder(waited).setName("duration").build())
            .build();
    if (event) m_recorder->recordMetric(event);
}

std::shared_ptr<Speaker> createSpeaker(const std::string&, const std::string&) {
    return std::make_shared<SilentSpeaker>();
}

std::shared_ptr<mp::MediaPlayerInterface> createPlayer(std::shared_ptr<MetricRecorder> recorder,
                                                       const std::string& playerName, std::shared_ptr<Speaker> speaker,
                                                       std::shared_ptr<PowerResourceManager> powerResourceManager) {
    // A caller without a recorder or speaker gets an empty pointer. The speaker is only checked
    // for and not kept by the player.
    if (!recorder || !speaker) return nullptr;
    return std::make_shared<SilentPlayer>(playerName, std::move(recorder));
}

}  // namespace silentplayer
}  // namespace port
