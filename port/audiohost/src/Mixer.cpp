/*
 * Plays the server's end of shared-memory audio streams: clients announce a stream as a file in a
 * folder, and step() finds it by inotify or a timed look, answers its commands and moves its
 * blocks. Playback blocks pass through gain and focus ducking into one WAV file per stream and
 * into a common mix; record blocks come from a WAV file, an ALSA device or a generated tone.
 * start() comes before step(). streams_ is used without a lock, so stepping, stopping and calls
 * that walk the streams belong to one thread, while gainLock_ covers the volume, focus, session,
 * line-out and microphone settings.
 */
#include "port/audiohost/Mixer.h"

#include "AlsaCapture.h"
#include "Wav.h"
#include "port/port_fs.h"
#include "port/port_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace port {
namespace audiohost {

namespace {

constexpr const char *kStreamsDir = "/data/mixer_streams";
constexpr const char *kOutDir = "/data/audiohost";
constexpr uint64_t kRescanNs = 100000000;  // a look without an event now and then
constexpr size_t kMaxAnnouncement = 4096;
constexpr uint32_t kMixRate = 48000;
constexpr uint32_t kMixChannels = 2;
// Counted in single samples, not frames: 48000 * 2 * 60 = 5,760,000.
constexpr size_t kMaxMixSamples = size_t(kMixRate) * kMixChannels * 60;  // the first minute
constexpr uint32_t kFirstFrameFlag = 0x10;
constexpr int32_t kIoRunning = 0, kIoPaused = 2, kIoFlushed = 3;
constexpr int kCmdPause = 1, kCmdDrain = 2, kCmdFlush = 3, kCmdResume = 4, kCmdLpmFirst = 6, kCmdLpmLast = 8;
constexpr int32_t kStatusOk = 0, kStatusUnknownCommand = -22;
constexpr uint32_t kRecordSampleSize = 2;

std::string jsonText(const std::string &s) {
    std::string out = "\"";
    // Read as unsigned: a UTF-8 byte such as 0xC3 would be negative in a signed char and fall into
    // the control-byte branch.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

bool readSmallFile(const std::string &path, std::string &text) {
    const int fd = port::openRegularFile(path);
    if (fd < 0) return false;
    // One byte above the limit, so a text that is too long can be told from one that just fits.
    char buf[kMaxAnnouncement + 1];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n < 0) return false;
    text.assign(buf, size_t(n));
    return true;
}

// Names in the streams folder that are not stream announcements; rescan() passes them over.
bool reserved(const std::string &name) {
    return name == "Ping" || name == "MultiChSetup" || name.empty() || name[0] == '.';
}

}  // namespace

// The state of one admitted stream, owned by streams_ under its announcement's file name. drop()
// destroys it, so a reference to it must not be used after a call that may drop.
struct Mixer::Stream {
    StreamAnnouncement info;
    StreamRegion region;
    WavWriter wav;
    bool paused = false;
    bool firstFrameSent = false;
    // The time from which the next block may move, on the clock of now(); it counts only when the
    // mixer is paced.
    uint64_t nextDue = 0;
    // How long one block lasts, or 0 if the format gives no byte rate.
    uint64_t blockNs = 0;
    uint64_t lastTimestamp = 0;
    // Where this stream's next sample goes in the mix. It starts at 0 for each stream, so streams
    // are laid over each other from their first blocks, whenever they began, and a pause leaves no
    // gap.
    size_t mixPos = 0;
    // Samples delivered so far; it moves only after a block was accepted.
    size_t recordPos = 0;
    uint64_t blocks = 0;
    std::unique_ptr<AlsaCapture> capture;
    std::string captureError;     // the last one logged, not repeated
    std::vector<int16_t> unsent;  // a captured block that found no space yet
};

Mixer::Mixer(MixerOptions options) : options_(std::move(options)) {}

// Stopping first empties and leaves every region, which wakes clients that wait on one.
Mixer::~Mixer() {
    stop();
    if (inotify_ >= 0) ::close(inotify_);
}

// The clock option replaces the steady clock everywhere, so pacing and timestamps can be driven
// from outside.
uint64_t Mixer::now() const {
    if (options_.clock) return options_.clock();
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Sets up paths, the record source and the folder watch, then admits what is already announced. On
// false, `error` tells which step failed.
bool Mixer::start(std::string *error) {
    dir_ = port::path(kStreamsDir);
    outDir_ = port::path(kOutDir);
    logPath_ = outDir_ + "/actions.jsonl";
    struct stat st {};
    // lstat does not follow links, so a symlink in the folder's place is removed as well, and a
    // real folder is made instead.
    if (::lstat(dir_.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(dir_.c_str());
    if (!port::makeFolders(dir_) || !port::makeFolders(outDir_)) {
        *error = "cannot make " + dir_ + " or " + outDir_;
        return false;
    }
    if (!options_.recordWav.empty()) {
        uint32_t channels = 0;
        // One channel is required because the samples are handed out in file order, without regard
        // to a stream's channels.
        if (!readWav16(options_.recordWav, recordSource_, recordRate_, channels) || channels != 1) {
            *error = "not a mono 16-bit WAV file: " + options_.recordWav;
            return false;
        }
    } else if (!options_.recordPcm.empty()) {
        AlsaCapture trial;  // refused at once rather than at the first record stream
        if (!trial.open(options_.recordPcm, options_.alsaConfig, recordRate_, 1, error)) return false;
    }
    // Non-blocking, because step() reads until nothing is left. The watch is set before the first
    // rescan(), so an announcement arriving between the two still raises an event.
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0 ||
        ::inotify_add_watch(inotify_, dir_.c_str(), IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
        *error = "cannot watch " + dir_;
        return false;
    }
    log("watching", "", dir_);
    rescan();
    return true;
}

// Appends one JSON object per line; empty `file` and `detail` are left out. The file is opened
// anew for each line, and a line that cannot be written is lost without stopping the audio.
void Mixer::log(const std::string &event, const std::string &file, const std::string &detail) {
    std::string line = "{\"event\":" + jsonText(event);
    if (!file.empty()) line += ",\"stream\":" + jsonText(file);
    if (!detail.empty()) line += ",\"detail\":" + jsonText(detail);
    line += "}\n";
    const int fd = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    port::writeAll(fd, line.data(), line.size());
    ::close(fd);
}

void Mixer::step() {
    // The events are only drained, not decoded: any of them leads to a full rescan(), which
    // compares the folder with streams_.
    bool changed = false;
    char buf[4096];
    while (inotify_ >= 0 && ::read(inotify_, buf, sizeof buf) > 0) changed = true;
    // Events read while stalled are gone, but the timed look below finds their changes once the
    // stall ends.
    if (stalled_) return;
    const uint64_t t = now();
    if (changed || t - lastScan_ >= kRescanNs) rescan();
    // A stream may leave while it is served: walk a copy of the names.
    std::vector<std::string> files;
    for (auto &entry : streams_) files.push_back(entry.first);
    for (const std::string &file : files) {
        auto it = streams_.find(file);
        if (it != streams_.end()) serve(*it->second);
    }
}

// Brings streams_ in line with the folder: new names are admitted, and streams whose file has gone
// are dropped.
void Mixer::rescan() {
    lastScan_ = now();
    std::set<std::string> present;
    if (DIR *d = ::opendir(dir_.c_str())) {
        while (dirent *e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || reserved(name)) continue;
            present.insert(name);
        }
        ::closedir(d);
    }
    for (const std::string &name : present)
        if (!streams_.count(name) && !rejected_.count(name)) admit(name);
    // Collected first, since drop() erases from streams_ and would upset the loop over it.
    std::vector<std::string> gone;
    for (auto &entry : streams_)
        if (!present.count(entry.first)) gone.push_back(entry.first);
    for (const std::string &name : gone) drop(name, "announcement removed", false);
    // A rejected name is forgotten once its file is gone, so a later announcement under the same
    // name is looked at afresh, while a bad file that stays is logged once and not at each scan.
    for (auto it = rejected_.begin(); it != rejected_.end();) it = present.count(*it) ? std::next(it) : rejected_.erase(it);
}

// Turns an announcement into a served stream. Returning without adding to rejected_ means the next
// scan tries again; adding to it ends the tries until the file disappears.
void Mixer::admit(const std::string &file) {
    std::string text, error;
    if (!readSmallFile(dir_ + "/" + file, text)) return;
    auto s = std::make_unique<Stream>();
    if (!parseStreamAnnouncement(text, s->info, &error)) {
        if (error == "incomplete" && text.size() < kMaxAnnouncement) return;  // still being written
        log("rejected", file, error);
        rejected_.insert(file);
        return;
    }
    // The region's name without its first character must equal the file name, because serve(),
    // command() and drop() find the stream by that part of shmName.
    if (s->info.shmName.substr(1) != file) {
        log("rejected", file, "names another region");
        rejected_.insert(file);
        return;
    }
    if (!s->region.open(s->info.shmName, &error)) {
        log("rejected", file, error);
        rejected_.insert(file);
        return;
    }
    const bool record = s->info.direction == 1;
    // A record stream gets the source's rate and 16-bit samples, whatever it announced;
    // setFormat() below tells the client so through the region.
    const uint32_t rate = record ? recordRate_ : s->info.rate;
    // At least 1, so that an announced 0 does not make the byte rate 0.
    const uint32_t channels = std::max<uint32_t>(1, s->info.channels);
    const uint32_t sampleSize = record ? kRecordSampleSize : s->info.sampleSize;
    if (record && usesCapture()) {
        s->capture = std::make_unique<AlsaCapture>();
        if (!s->capture->open(options_.recordPcm, options_.alsaConfig, rate, channels, &error)) {
            log("rejected", file, error);
            rejected_.insert(file);
            return;
        }
    }
    if (record) s->region.setFormat(int32_t(rate), int32_t(channels), int32_t(sampleSize));
    const uint64_t bytesPerSecond = uint64_t(rate) * channels * sampleSize;
    // For example 3840-byte blocks at 48000 Hz, 2 channels and 2 bytes: 3840 * 1e9 / 192000 =
    // 20,000,000 ns, or 20 ms. The product is formed in 64 bits, as it would overflow 32.
    s->blockNs = bytesPerSecond ? uint64_t(s->region.userBlockSize()) * 1000000000ULL / bytesPerSecond : 0;
    s->nextDue = now();
    if (!record) {
        const std::string wav = outDir_ + "/" + s->info.streamName + "-" + file + ".wav";
        // A stream whose file cannot be opened is still admitted, so its client keeps playing and
        // its blocks still reach the mix.
        if (!s->wav.open(wav, rate, channels, sampleSize)) log("error", file, "cannot write " + wav);
    }
    log(record ? "record" : "playback", file,
        s->info.streamName + " " + std::to_string(rate) + " Hz " + std::to_string(channels) + " ch");
    streams_[file] = std::move(s);
}

// One round for one stream: commands, then blocks, then a check that the client still lives.
void Mixer::serve(Stream &s) {
    // Commands go first, so a pause or flush takes effect before another block is moved.
    for (int cmd; (cmd = s.region.takeCommand()) != 0;) command(s, cmd);
    const uint64_t t = now();
    // A copy, because the stream and its strings may be gone after the block calls below.
    const std::string file = s.info.shmName.substr(1);
    if (s.info.direction == 1)
        serveRecord(s, t);
    else
        servePlayback(s, t);
    // A client that hung up has been dropped, and `s` with it.
    if (!streams_.count(file) || s.region.hungUp()) return;
    // A client that died cannot hang up: its stream is cleaned up here.
    if (s.info.pid > 0 && ::kill(s.info.pid, 0) != 0 && errno == ESRCH) {
        drop(file, "client gone", true);
    }
}

// Carries out one client command and posts its status. The status comes last, so a client that
// reads it finds the new state already set.
void Mixer::command(Stream &s, int cmd) {
    const std::string file = s.info.shmName.substr(1);
    int32_t status = kStatusOk;
    if (cmd == kCmdPause) {
        s.paused = true;
        s.region.setIoState(kIoPaused);
    } else if (cmd == kCmdFlush) {
        s.region.flush();
        s.region.setIoState(kIoFlushed);
    } else if (cmd == kCmdResume) {
        s.paused = false;
        // Paused time is not made up: with 20 ms blocks, a 2 s pause would otherwise leave 100
        // record blocks due at once.
        s.nextDue = now();
        s.region.setIoState(kIoRunning);
    } else if (cmd >= kCmdLpmFirst && cmd <= kCmdLpmLast) {
        status = options_.lpmReply;
    } else if (cmd != kCmdDrain) {
        status = kStatusUnknownCommand;
    }
    // A scripted reply replaces the status alone; the command's effect has already taken place.
    const auto scripted = replies_.find(cmd);
    if (scripted != replies_.end()) status = scripted->second;
    s.region.setStatus(status);
    log("command", file, std::to_string(cmd) + " status " + std::to_string(status));
}

// May come from another thread; applyGain() reads the value for each block, so it holds from the
// next block taken.
void Mixer::setStreamGain(const std::string &streamName, int percent) {
    std::lock_guard<std::mutex> lock(gainLock_);
    gains_[streamName] = percent;
}

void Mixer::duckFocus(int pid, unsigned int session, int percent) {
    {
        std::lock_guard<std::mutex> lock(gainLock_);
        // Kept within 0 to 100, so 140 is stored as 100, while the log shows the 140 that was
        // asked for.
        focus_[{pid, session}].percent = std::max(0, std::min(100, percent));
    }
    log("focus", "", "duck " + std::to_string(pid) + " " + std::to_string(session) + " " + std::to_string(percent));
}

void Mixer::pauseFocus(int pid, unsigned int session, bool paused) {
    {
        // The lock ends with this block, so the file work in log() does not hold up the thread
        // that serves audio.
        std::lock_guard<std::mutex> lock(gainLock_);
        focus_[{pid, session}].paused = paused;
    }
    log("focus", "", std::string(paused ? "pause " : "resume ") + std::to_string(pid) + " " + std::to_string(session));
}

// Ties a stream to one focus session of its process. Without this, the stream follows every
// session of its pid.
void Mixer::bindSession(const std::string &file, unsigned int session) {
    {
        std::lock_guard<std::mutex> lock(gainLock_);
        sessions_[file] = session;
    }
    log("script", file, "session " + std::to_string(session));
}

// Affects blocks mixed from now on; what was mixed before stays as it is in lineMix_.
void Mixer::setLineOut(bool on) {
    {
        std::lock_guard<std::mutex> lock(gainLock_);
        lineOut_ = on;
    }
    log("line-out", "", on ? "on" : "off");
}

void Mixer::setMicMuted(bool muted) {
    {
        std::lock_guard<std::mutex> lock(gainLock_);
        micMuted_ = muted;
    }
    log("mic", "", muted ? "muted" : "unmuted");
}

bool Mixer::micMuted() {
    std::lock_guard<std::mutex> lock(gainLock_);
    return micMuted_;
}

// The quietest ducking and any pause of the sessions the stream follows.
Mixer::FocusView Mixer::focusOf(const Stream &s) {
    std::lock_guard<std::mutex> lock(gainLock_);
    FocusView view;
    const auto bound = sessions_.find(s.info.shmName.substr(1));
    for (const auto &entry : focus_) {
        if (entry.first.first != s.info.pid) continue;
        // A stream bound to session 5 ignores an entry for session 7 of the same pid.
        if (bound != sessions_.end() && bound->second != entry.first.second) continue;
        view.percent = std::min(view.percent, entry.second.percent);
        view.paused = view.paused || entry.second.paused;
    }
    return view;
}

// 16-bit samples times the stream's gain, then times its focus ducking,
// each truncated toward zero.
void Mixer::applyGain(const Stream &s, std::vector<uint8_t> &pcm) {
    // The lock is let go before focusOf(), which takes it again: std::mutex cannot be locked twice
    // by one thread.
    int percent = 100;
    {
        std::lock_guard<std::mutex> lock(gainLock_);
        const auto it = gains_.find(s.info.streamName);
        if (it != gains_.end()) percent = it->second;
    }
    const int duck = focusOf(s).percent;
    if ((percent == 100 && duck == 100) || s.info.sampleSize != 2) return;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        const int16_t sample = int16_t(uint16_t(pcm[i]) | uint16_t(pcm[i + 1]) << 8);
        // Limited before ducking: 30000 at 200 percent is 60000, held to 32767, and ducking to 50
        // percent then gives 16383, not 30000.
        const int32_t gained = std::max(-32768, std::min(32767, int32_t(sample) * percent / 100));
        const int32_t scaled = gained * duck / 100;
        pcm[i] = uint8_t(scaled & 0xff);
        pcm[i + 1] = uint8_t((scaled >> 8) & 0xff);
    }
}

void Mixer::servePlayback(Stream &s, uint64_t t) {
    // Paused blocks stay in the region, so the client's writer finds no space once it is full.
    if (s.paused || focusOf(s).paused) return;
    const std::string file = s.info.shmName.substr(1);
    for (;;) {
        // `t` is fixed for the whole call, so a paced stream leaves the loop when nextDue passes
        // it; an unpaced one runs until the region has nothing ready.
        if (options_.paced && t < s.nextDue) return;
        std::vector<uint8_t> pcm;
        uint64_t timestamp = 0;
        const StreamRegion::Take take = s.region.takeBlock(pcm, timestamp);
        if (take == StreamRegion::Take::Damaged) {
            log("damaged", file, "block reset");
            continue;
        }
        if (take == StreamRegion::Take::HungUp) {
            drop(file, "client hung up", false);
            return;
        }
        if (take != StreamRegion::Take::Block) {
            // No underflow is counted before the first block. Moving nextDue on limits the count
            // to once per block length; a 21,333,333 ns block adds 21 ms.
            if (options_.paced && s.firstFrameSent) {
                s.region.addUnderflowMs(uint32_t(s.blockNs / 1000000));
                s.nextDue = t + s.blockNs;
            }
            return;
        }
        ++s.blocks;
        applyGain(s, pcm);
        // Mixed before the stream's own file grows: a reader of the file
        // knows the mix holds what it holds.
        mixIn(s, pcm);
        s.wav.append(pcm.data(), pcm.size());
        if (!s.firstFrameSent) {
            s.firstFrameSent = true;
            // The time is stored before the flag is raised, so a client woken by the flag can read
            // it.
            s.region.setFirstFrame(t);
            s.region.raiseFlags(kFirstFrameFlag);
            log("first-frame", file, std::to_string(t));
        }
        // Lateness is not carried on. With 20 ms blocks due at 100 and taken at 105, the next is
        // due at 120; taken at 150, it is due at 150 rather than 120, and the one after at 170.
        s.nextDue = std::max(s.nextDue + s.blockNs, options_.paced ? t : 0);
    }
}

void Mixer::holdRecord(bool held) {
    recordHeld_ = held;
    const uint64_t t = now();
    // Due times restart here, so releasing a hold does not send the held time's blocks in a burst.
    for (auto &entry : streams_)
        if (entry.second->info.direction == 1) entry.second->nextDue = t;
    log("script", "", held ? "record held" : "record released");
}

// A WAV file wins over a capture device when both are set; with neither, the tone is used.
bool Mixer::usesCapture() const { return options_.recordWav.empty() && !options_.recordPcm.empty(); }

// The next block's samples from the stream's source; false while its
// capture has not yet got that many.
bool Mixer::recordSamples(Stream &s, std::vector<int16_t> &samples) {
    // A block that was captured but not accepted goes out before anything new is read, which keeps
    // the recording in order.
    if (!s.unsent.empty()) {
        samples.swap(s.unsent);
        s.unsent.clear();
        return true;
    }
    if (s.capture) {
        std::string error;
        const bool whole = s.capture->read(samples, &error);
        if (!error.empty() && error != s.captureError) log("error", s.info.shmName.substr(1), error);
        // Cleared by a read without an error, so the same failure is logged again if it returns
        // after a recovery.
        s.captureError = error;
        return whole;
    }
    for (size_t i = 0; i < samples.size(); ++i) {
        // recordPos has not moved if the last block was refused, so the same samples are made
        // again and the tone has no jump.
        const size_t at = s.recordPos + i;
        if (options_.recordWav.empty())
            samples[i] = int16_t(8000.0 * std::sin(2.0 * M_PI * options_.toneHz * double(at) / recordRate_));
        else
            samples[i] = at < recordSource_.size() ? recordSource_[at] : 0;
    }
    return true;
}

void Mixer::serveRecord(Stream &s, uint64_t t) {
    if (s.paused || recordHeld_) return;
    // The block starts as zeros, so an odd last byte, which no 16-bit sample fills, is 0.
    const uint32_t bytes = s.region.userBlockSize();
    std::vector<uint8_t> block(bytes);
    std::vector<int16_t> samples(bytes / kRecordSampleSize);
    for (;;) {
        if (options_.paced && t < s.nextDue) return;
        if (!recordSamples(s, samples)) return;
        for (size_t i = 0; i < samples.size(); ++i) {
            block[2 * i] = uint8_t(samples[i]);
            block[2 * i + 1] = uint8_t(uint16_t(samples[i]) >> 8);
        }
        // Muting blanks the outgoing block, not the source: position and capture go on, and speech
        // during the mute is not heard late.
        if (micMuted()) std::fill(block.begin(), block.end(), 0);
        // Strictly rising even when several blocks go out in one call: at t = 1000 they get 1000,
        // 1001 and 1002.
        const uint64_t timestamp = std::max(t, s.lastTimestamp + 1);
        const StreamRegion::Take take = s.region.putBlock(block.data(), bytes, timestamp);
        if (take == StreamRegion::Take::HungUp) {
            drop(s.info.shmName.substr(1), "client hung up", false);
            return;
        }
        // A captured block that finds no space waits for it; a generated
        // one is made again.
        if (take != StreamRegion::Take::Block) {
            // The samples are kept unmuted; whether they are blanked is decided again when they go
            // out.
            if (s.capture) s.unsent = samples;
            return;
        }
        s.lastTimestamp = timestamp;
        s.recordPos += samples.size();
        ++s.blocks;
        // Counted from the due time and not from `t`, so late steps are made up and the average
        // rate holds.
        s.nextDue += s.blockNs;
    }
}

// Adds a block to the mix at the stream's own position. Nothing is converted: a stream of another
// rate, channel count or sample size is left out and has just its own file.
void Mixer::mixIn(Stream &s, const std::vector<uint8_t> &pcm) {
    if (s.info.rate != kMixRate || s.info.channels != kMixChannels || s.info.sampleSize != 2) return;
    const size_t samples = pcm.size() / 2;
    if (s.mixPos >= kMaxMixSamples) return;
    const size_t n = std::min(samples, kMaxMixSamples - s.mixPos);
    if (mix_.size() < s.mixPos + n) mix_.resize(s.mixPos + n, 0);
    // Summed in 32 bits without a limit, so loud streams can cross 16 bits here; writeWav() limits
    // the total.
    for (size_t i = 0; i < n; ++i) mix_[s.mixPos + i] += int16_t(pcm[2 * i] | pcm[2 * i + 1] << 8);
    bool lineOut;
    {
        std::lock_guard<std::mutex> lock(gainLock_);
        lineOut = lineOut_;
    }
    if (lineOut) {
        // Positions are those of the main mix, so stretches played with line-out off are silence
        // here.
        if (lineMix_.size() < s.mixPos + n) lineMix_.resize(s.mixPos + n, 0);
        for (size_t i = 0; i < n; ++i) lineMix_[s.mixPos + i] += int16_t(pcm[2 * i] | pcm[2 * i + 1] << 8);
    }
    s.mixPos += n;
    mixDirty_ = true;
}

// Writes the mix files if anything was mixed since the last time; drop() and stop() end with it.
void Mixer::writeMix() {
    if (!mixDirty_) return;
    writeWav("mix.wav", mix_);
    if (!lineMix_.empty()) {
        // Filled with silence up to the mix's length, so both files run equally long.
        lineMix_.resize(std::max(lineMix_.size(), mix_.size()), 0);
        writeWav("lineout.wav", lineMix_);
    }
    mixDirty_ = false;
}

// Each write replaces the file whole (written beside it, then renamed): a
// reader never meets one half rewritten.
void Mixer::writeWav(const std::string &name, const std::vector<int32_t> &samples) {
    const std::string path = outDir_ + "/" + name;
    const std::string partial = path + ".partial";
    {
        // The inner block ends the writer's life before the rename, so the finished file is what
        // takes the final name.
        WavWriter wav;
        if (!wav.open(partial, kMixRate, kMixChannels, 2)) return;
        std::vector<uint8_t> bytes(samples.size() * 2);
        for (size_t i = 0; i < samples.size(); ++i) {
            // Two streams at 30000 and 10000 sum to 40000 and are written as 32767.
            const int16_t v = int16_t(std::clamp<int32_t>(samples[i], INT16_MIN, INT16_MAX));
            bytes[2 * i] = uint8_t(v);
            bytes[2 * i + 1] = uint8_t(uint16_t(v) >> 8);
        }
        if (!wav.append(bytes.data(), bytes.size())) {
            std::remove(partial.c_str());
            return;
        }
    }
    std::rename(partial.c_str(), path.c_str());
}

// Ends a stream: plays what is left, gives up the region, then destroys the Stream. An unknown
// name does nothing, so a second drop is harmless.
void Mixer::drop(const std::string &file, const char *why, bool clientGone) {
    auto it = streams_.find(file);
    if (it == streams_.end()) return;
    Stream &s = *it->second;
    // What was committed before the stream went is still played.
    for (std::vector<uint8_t> pcm; s.info.direction == 0;) {
        uint64_t timestamp;
        // Pause and pacing are not looked at here, so all ready blocks are taken at once.
        const StreamRegion::Take take = s.region.takeBlock(pcm, timestamp);
        if (take == StreamRegion::Take::Damaged) continue;
        if (take != StreamRegion::Take::Block) break;
        ++s.blocks;
        applyGain(s, pcm);
        s.wav.append(pcm.data(), pcm.size());
        mixIn(s, pcm);
    }
    // A dead client will remove neither its region nor its announcement, so both are removed here;
    // otherwise the client's end still has its part in the hang-up.
    if (clientGone) {
        s.region.cleanUp();
        ::unlink((dir_ + "/" + file).c_str());
    } else {
        s.region.leave();
    }
    log(clientGone ? "cleaned-up" : "left", file, std::string(why) + ", " + std::to_string(s.blocks) + " blocks");
    // `s` dangles from here on.
    streams_.erase(it);
    writeMix();
}

// From now on this status answers `cmd`, in place of the one command() would choose.
void Mixer::setReply(int cmd, int32_t status) {
    replies_[cmd] = status;
    log("script", "", "reply " + std::to_string(cmd) + " " + std::to_string(status));
}

// Raises the flags on the streams admitted at this moment; later ones do not get them.
void Mixer::raiseFlags(uint32_t flags) {
    for (auto &entry : streams_) {
        entry.second->region.raiseFlags(flags);
        log("flags", entry.first, std::to_string(flags));
    }
}

void Mixer::stop() {
    // Names are copied because drop() erases from streams_.
    std::vector<std::string> files;
    for (auto &entry : streams_) files.push_back(entry.first);
    for (const std::string &f : files) drop(f, "mixer stopping", false);
    writeMix();
}

}  // namespace audiohost
}  // namespace port
