// The sound devices behind the bridge's slot 0: a null device and WAV
// files (capture reads one, looping; playback writes one).
#ifndef PJSIPX_DEVICES_H
#define PJSIPX_DEVICES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bridge.h"
#include "pjsua2.hpp"
#include "re_incl.h"

namespace pjsipx {

// A WAV file (16-bit PCM, mono) written as frames come, its header kept
// current so the file is complete at every moment.
class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter() { close(); }
    bool open(const std::string &path, unsigned rate);
    void write(const int16_t *samples, size_t count);
    void close();
    bool isOpen() const { return file_ != nullptr; }

private:
    void writeHeader();
    FILE *file_ = nullptr;
    unsigned rate_ = 0;
    uint32_t dataBytes_ = 0;
};

// A WAV (or other librem-readable) file read as mono frames at a given
// rate, from its start again at its end.
class WavReader {
public:
    ~WavReader() { close(); }
    bool open(const std::string &path, unsigned rate);
    // False when the file gave nothing at all.
    bool read(int16_t *out, size_t samples);
    void close();
    bool isOpen() const { return file_ != nullptr; }

private:
    bool refill();
    std::string path_;
    struct aufile *file_ = nullptr;
    unsigned fileRate_ = 0;
    unsigned channels_ = 1;
    unsigned rate_ = 0;
    struct auresamp resampler_;
    bool resampling_ = false;
    std::vector<int16_t> pending_;
    size_t pendingAt_ = 0;
    bool empty_ = false;
};

class DeviceSet : public BridgePort {
public:
    enum { kNull = 0, kWavCapture = 1, kWavPlayback = 2, kCount = 3 };
    static constexpr const char *kCapturePath = "/data/pjsipx/capture.wav";
    static constexpr const char *kPlaybackPath = "/data/pjsipx/playback.wav";

    explicit DeviceSet(Bridge &bridge) : bridge_(bridge) { tmr_init(&closeTimer_); }
    ~DeviceSet() override;

    void configure(int autoCloseSeconds) { autoCloseSeconds_ = autoCloseSeconds; }
    std::vector<pj::AudioDevInfo> list() const;
    int lookup(const std::string &driver, const std::string &name) const;
    int capture() const { return capture_; }
    int playback() const { return playback_; }
    // Throws PJMEDIA_EAUD_NODEV for an index that is no device of that
    // direction.
    void setCapture(int index);
    void setPlayback(int index);
    void setNull();
    void shutdown();

    bool getFrame(int16_t *frame, size_t samples) override;
    void putFrame(const int16_t *frame, size_t samples) override;
    bool alwaysClocked() const override { return false; }
    void setInUse(bool inUse) override;

private:
    void open();
    void close();
    static void onCloseTimer(void *arg);

    Bridge &bridge_;
    int capture_ = kNull;
    int playback_ = kNull;
    int autoCloseSeconds_ = 1;
    bool open_ = false;
    struct tmr closeTimer_;
    WavReader reader_;
    WavWriter writer_;
};

}  // namespace pjsipx

#endif
