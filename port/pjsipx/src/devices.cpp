/*
 * Stands in for the bridge's sound hardware with WAV files or with nothing at all. The bridge
 * tells whether its slot is in use: use opens the chosen devices, and disuse closes them after a
 * delay kept by a timer. While open, playback frames are appended by a writer that renews its
 * header each time, and capture frames come from a reader that decodes, mixes to mono and
 * resamples into a buffer, starting the file over at its end. A file that cannot be opened costs
 * only a log line.
 */
#include "devices.h"

#include <cstring>

#include "log.h"
#include "port/port_path.h"
#include "util.h"

namespace pjsipx {

namespace {

const char *kSender = "snd_dev";

void putLe16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void putLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Creates each directory above the file from the top down, taking one that exists as success. The
// search starts at index 1 to pass over a leading slash: "/data/pjsipx/playback.wav" makes
// "/data", then "/data/pjsipx".
bool makeParents(const std::string &path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        std::string dir = path.substr(0, at);
        if (fs_mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

//------------------------------------------------------------------------------
// WAV files.

bool WavWriter::open(const std::string &path, unsigned rate) {
    close();
    makeParents(path);
    file_ = fopen(path.c_str(), "wb");
    if (!file_) return false;
    rate_ = rate;
    dataBytes_ = 0;
    writeHeader();
    return true;
}

void WavWriter::writeHeader() {
    uint8_t h[44];
    memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, hence 36 plus the samples: 320 data bytes
    // give 356.
    putLe32(h + 4, 36 + dataBytes_);
    memcpy(h + 8, "WAVEfmt ", 8);
    putLe32(h + 16, 16);
    putLe16(h + 20, 1);  // PCM
    putLe16(h + 22, 1);  // mono
    putLe32(h + 24, rate_);
    putLe32(h + 28, rate_ * 2);
    putLe16(h + 32, 2);
    putLe16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    putLe32(h + 40, dataBytes_);
    fseek(file_, 0, SEEK_SET);
    fwrite(h, 1, sizeof h, file_);
    // Back to the end, or the next samples would overwrite those just after the header.
    fseek(file_, 0, SEEK_END);
}

void WavWriter::write(const int16_t *samples, size_t count) {
    if (!file_) return;
    std::vector<uint8_t> bytes(count * 2);
    for (size_t i = 0; i < count; ++i) putLe16(&bytes[2 * i], uint16_t(samples[i]));
    fwrite(bytes.data(), 1, bytes.size(), file_);
    dataBytes_ += uint32_t(bytes.size());
    writeHeader();
    fflush(file_);
}

void WavWriter::close() {
    if (!file_) return;
    writeHeader();
    fclose(file_);
    file_ = nullptr;
}

bool WavReader::open(const std::string &path, unsigned rate) {
    close();
    path_ = path;
    rate_ = rate;
    aufile_prm prm;
    memset(&prm, 0, sizeof prm);
    if (aufile_open(&file_, &prm, path.c_str(), AUFILE_READ) != 0) {
        file_ = nullptr;
        return false;
    }
    if (prm.fmt != AUFMT_S16LE || prm.channels == 0 || prm.srate == 0) {
        close();
        return false;
    }
    fileRate_ = prm.srate;
    channels_ = prm.channels;
    auresamp_init(&resampler_);
    resampling_ = fileRate_ != rate_;
    // The resampler gets one channel on both sides because refill() mixes to mono before
    // resampling.
    if (resampling_ && auresamp_setup(&resampler_, fileRate_, 1, rate_, 1) != 0) {
        close();
        return false;
    }
    pending_.clear();
    pendingAt_ = 0;
    empty_ = false;
    return true;
}

bool WavReader::refill() {
    uint8_t bytes[3840];
    // Rounds the read down to whole frames over all channels, so no frame is split between reads:
    // with 7 channels a frame is 14 bytes, and 3836 of the 3840 are asked for.
    size_t size = sizeof bytes - sizeof bytes % (2 * channels_);
    if (aufile_read(file_, bytes, &size) != 0) size = 0;
    if (size == 0) {
        // The end: from the start again (a file with nothing in it stays silent).
        if (empty_) return false;
        aufile_prm prm;
        memset(&prm, 0, sizeof prm);
        // Opening the file again by its path is how the reader rewinds. If that fails, `file_`
        // stays null and read() gives up at once from then on.
        mem_deref(file_);
        file_ = nullptr;
        if (aufile_open(&file_, &prm, path_.c_str(), AUFILE_READ) != 0) {
            file_ = nullptr;
            return false;
        }
        size = sizeof bytes - sizeof bytes % (2 * channels_);
        if (aufile_read(file_, bytes, &size) != 0 || size == 0) {
            empty_ = true;
            return false;
        }
    }
    size_t frames = size / (2 * channels_);
    std::vector<int16_t> mono(frames);
    for (size_t i = 0; i < frames; ++i) {
        // Averages the channels, summing in an int so that loud ones cannot overflow 16 bits:
        // stereo samples 30000 and 20000 give 25000.
        int sum = 0;
        for (unsigned c = 0; c < channels_; ++c) {
            size_t at = (i * channels_ + c) * 2;
            sum += int16_t(uint16_t(bytes[at]) | uint16_t(bytes[at + 1]) << 8);
        }
        mono[i] = int16_t(sum / int(channels_));
    }
    pending_.erase(pending_.begin(), pending_.begin() + long(pendingAt_));
    pendingAt_ = 0;
    if (!resampling_) {
        pending_.insert(pending_.end(), mono.begin(), mono.end());
        return true;
    }
    // Leaves room for the rate ratio plus some slack: 1920 samples going from 8000 to 16000 Hz get
    // 1920 * 3 + 64 = 5824 places. `outCount` carries the room in and the number written out.
    std::vector<int16_t> out(frames * (rate_ / fileRate_ + 1) + 64);
    size_t outCount = out.size();
    if (auresamp(&resampler_, out.data(), &outCount, mono.data(), mono.size()) != 0) return false;
    pending_.insert(pending_.end(), out.begin(), out.begin() + long(outCount));
    return true;
}

bool WavReader::read(int16_t *out, size_t samples) {
    if (!file_) return false;
    // One refill may bring fewer samples than a frame needs, so this loops. On failure the whole
    // frame is silence, and samples already buffered stay there.
    while (pending_.size() - pendingAt_ < samples) {
        if (!refill()) {
            memset(out, 0, samples * 2);
            return false;
        }
    }
    memcpy(out, pending_.data() + pendingAt_, samples * 2);
    pendingAt_ += samples;
    return true;
}

void WavReader::close() { file_ = static_cast<aufile *>(mem_deref(file_)); }

//------------------------------------------------------------------------------
// Devices.

DeviceSet::~DeviceSet() { shutdown(); }

// The timer holds a bare pointer to this object, so it must be cancelled before the object goes.
void DeviceSet::shutdown() {
    tmr_cancel(&closeTimer_);
    close();
}

// The positions in this list are the device numbers that lookup() returns and the setters accept.
std::vector<pj::AudioDevInfo> DeviceSet::list() const {
    std::vector<pj::AudioDevInfo> out(kCount);
    unsigned rate = bridge_.clockRate();
    out[kNull].name = "null";
    out[kNull].driver = "null";
    out[kNull].inputCount = 1;
    out[kNull].outputCount = 1;
    out[kNull].defaultSamplesPerSec = rate;
    out[kWavCapture].name = "capture";
    out[kWavCapture].driver = "wav";
    out[kWavCapture].inputCount = 1;
    out[kWavCapture].defaultSamplesPerSec = rate;
    out[kWavPlayback].name = "playback";
    out[kWavPlayback].driver = "wav";
    out[kWavPlayback].outputCount = 1;
    out[kWavPlayback].defaultSamplesPerSec = rate;
    return out;
}

int DeviceSet::lookup(const std::string &driver, const std::string &name) const {
    std::vector<pj::AudioDevInfo> devices = list();
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].driver == driver && devices[i].name == name) return int(i);
    }
    throwError(PJMEDIA_EAUD_NODEV, "AudDevManager::lookupDev()", "no device \"" + name + "\" of driver \"" + driver + "\"");
}

// Checks the index before touching anything, so a throw leaves the devices as they were. A set
// that is open is closed and opened again, since open() is where the choice takes effect.
void DeviceSet::setCapture(int index) {
    if (index == pj::PJMEDIA_AUD_DEFAULT_CAPTURE_DEV || index == pj::PJSUA_SND_NULL_DEV) index = kNull;
    if (index != kNull && index != kWavCapture) {
        throwError(PJMEDIA_EAUD_NODEV, "AudDevManager::setCaptureDev()", "no capture device " + std::to_string(index));
    }
    bool wasOpen = open_;
    if (wasOpen) close();
    capture_ = index;
    if (wasOpen) open();
}

void DeviceSet::setPlayback(int index) {
    if (index == pj::PJMEDIA_AUD_DEFAULT_PLAYBACK_DEV || index == pj::PJSUA_SND_NULL_DEV) index = kNull;
    if (index != kNull && index != kWavPlayback) {
        throwError(PJMEDIA_EAUD_NODEV, "AudDevManager::setPlaybackDev()", "no playback device " + std::to_string(index));
    }
    bool wasOpen = open_;
    if (wasOpen) close();
    playback_ = index;
    if (wasOpen) open();
}

void DeviceSet::setNull() {
    setCapture(kNull);
    setPlayback(kNull);
}

void DeviceSet::open() {
    if (open_) return;
    // Stays true even if a file fails to open below: getFrame() then returns false, and write()
    // drops its samples.
    open_ = true;
    unsigned rate = bridge_.clockRate();
    if (capture_ == kWavCapture) {
        std::string path = port::path(kCapturePath);
        if (!reader_.open(path, rate)) logf(kLogWarn, kSender, "capture file %s cannot be read: silence", path.c_str());
    }
    if (playback_ == kWavPlayback) {
        std::string path = port::path(kPlaybackPath);
        if (!writer_.open(path, rate)) logf(kLogWarn, kSender, "playback file %s cannot be written", path.c_str());
    }
    logf(kLogInfo, kSender, "sound device opened (capture %d, playback %d)", capture_, playback_);
}

void DeviceSet::close() {
    if (!open_) return;
    open_ = false;
    reader_.close();
    writer_.close();
    logf(kLogInfo, kSender, "sound device closed");
}

// A change first cancels any pending close, so use that resumes within the delay finds the files
// still open. The default of 1 closes 1000 ms after use ends, 0 closes at once, and a negative
// value leaves the devices open.
void DeviceSet::setInUse(bool inUse) {
    tmr_cancel(&closeTimer_);
    if (inUse) {
        open();
        return;
    }
    if (autoCloseSeconds_ < 0) return;
    if (autoCloseSeconds_ == 0) close();
    else tmr_start(&closeTimer_, uint64_t(autoCloseSeconds_) * 1000, onCloseTimer, this);
}

void DeviceSet::onCloseTimer(void *arg) { static_cast<DeviceSet *>(arg)->close(); }

bool DeviceSet::getFrame(int16_t *frame, size_t samples) {
    if (!open_ || capture_ != kWavCapture) return false;
    return reader_.read(frame, samples);
}

void DeviceSet::putFrame(const int16_t *frame, size_t samples) {
    if (open_ && playback_ == kWavPlayback) writer_.write(frame, samples);
}

}  // namespace pjsipx
