/*
 * Captures 16-bit interleaved samples from an ALSA PCM without blocking and gathers them in
 * pending_ until a whole block is there. open() finds the PCM in the system's configuration or in
 * a tree built from one file, sets the format and starts the device. read() then draws on the PCM
 * at the caller's pace; until open() has succeeded it returns false.
 */
#include "AlsaCapture.h"

#include <alsa/asoundlib.h>

#include <cstdio>
#include <memory>

namespace port {
namespace audiohost {

namespace {

constexpr unsigned kLatencyUs = 500000;  // the device's buffer: half a second
constexpr int kSoftResample = 1;

struct ConfigDeleter {
    void operator()(snd_config_t *c) const { snd_config_delete(c); }
};
using Config = std::unique_ptr<snd_config_t, ConfigDeleter>;

std::string alsaText(const char *what, int code) { return std::string(what) + ": " + snd_strerror(code); }

// The configuration tree of one file, for a PCM defined there alone.
Config loadConfig(const std::string &path, std::string *error) {
    snd_config_t *top = nullptr;
    int rc = snd_config_top(&top);
    if (rc < 0) {
        *error = alsaText("no configuration", rc);
        return nullptr;
    }
    // Owned from here on, so the failure returns below free the tree.
    Config config(top);
    snd_input_t *in = nullptr;
    rc = snd_input_stdio_open(&in, path.c_str(), "r");
    if (rc < 0) {
        *error = alsaText(("cannot read " + path).c_str(), rc);
        return nullptr;
    }
    rc = snd_config_load(top, in);
    // Closed before the result is looked at, so that both outcomes release it.
    snd_input_close(in);
    if (rc < 0) {
        *error = alsaText(("cannot parse " + path).c_str(), rc);
        return nullptr;
    }
    return config;
}

}  // namespace

AlsaCapture::~AlsaCapture() {
    if (pcm_) snd_pcm_close(pcm_);
}

bool AlsaCapture::open(const std::string &name, const std::string &config, uint32_t rate, uint32_t channels,
                       std::string *error) {
    int rc;
    if (config.empty()) {
        rc = snd_pcm_open(&pcm_, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    } else {
        // The tree has to live through the open call; it is freed when this block ends.
        Config tree = loadConfig(config, error);
        if (!tree) return false;
        rc = snd_pcm_open_lconf(&pcm_, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK, tree.get());
    }
    if (rc < 0) {
        // A null pcm_ keeps the destructor and read() off a handle that was never opened.
        pcm_ = nullptr;
        *error = alsaText(("cannot open capture PCM " + name).c_str(), rc);
        return false;
    }
    rc = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate,
                            kSoftResample, kLatencyUs);
    if (rc < 0) {
        *error = alsaText(("capture PCM " + name + " refuses " + std::to_string(rate) + " Hz").c_str(), rc);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
        return false;
    }
    channels_ = channels;
    // Started at once, so that samples are already gathering before the first read().
    snd_pcm_start(pcm_);
    return true;
}

bool AlsaCapture::read(std::vector<int16_t> &block, std::string *error) {
    // Rounded down to whole frames: for a stereo block of 5 samples, 4 are wanted and the fifth is
    // left as it was.
    const size_t wanted = block.size() / channels_ * channels_;
    while (pcm_ && pending_.size() < wanted) {
        const size_t have = pending_.size();
        pending_.resize(wanted);
        const snd_pcm_sframes_t n =
            snd_pcm_readi(pcm_, pending_.data() + have, snd_pcm_uframes_t((wanted - have) / channels_));
        // Cut back to what really came. With 2 channels, 640 wanted and 200 pending, 220 frames
        // are asked for; if 100 arrive, pending_ holds 400 and the loop asks for the other 120.
        pending_.resize(have + (n > 0 ? size_t(n) * channels_ : 0));
        if (n > 0) continue;
        // Nothing more for now, which is no error: `error` stays untouched and the partial block
        // waits in pending_.
        if (n == -EAGAIN || n == 0) return false;
        if (n == -EPIPE || n == -ESTRPIPE) {
            *error = alsaText("capture overrun, recovered", int(n));
            snd_pcm_recover(pcm_, int(n), 1);
            // Recovery from an overrun only prepares the PCM again; capture has to be started
            // anew.
            snd_pcm_start(pcm_);
            return false;
        }
        *error = alsaText("capture failed", int(n));
        return false;
    }
    if (!pcm_) return false;
    std::copy(pending_.begin(), pending_.begin() + long(wanted), block.begin());
    pending_.erase(pending_.begin(), pending_.begin() + long(wanted));
    return true;
}

}  // namespace audiohost
}  // namespace port
