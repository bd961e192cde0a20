// A capture PCM of alsa-lib as the source of a record stream: opened for
// 16-bit little-endian interleaved samples at the stream's rate, read
// without blocking (the mixer paces), a block handed out only once whole.
#ifndef PORT_AUDIOHOST_ALSA_CAPTURE_H
#define PORT_AUDIOHOST_ALSA_CAPTURE_H

#include <cstdint>
#include <string>
#include <vector>

typedef struct _snd_pcm snd_pcm_t;

namespace port {
namespace audiohost {

class AlsaCapture {
public:
    AlsaCapture() = default;
    ~AlsaCapture();
    AlsaCapture(const AlsaCapture &) = delete;
    AlsaCapture &operator=(const AlsaCapture &) = delete;

    /* Opens PCM `name`, defined in the configuration file `config` (the
     * system's configuration when empty); false with `error` when it
     * cannot be opened or take the format. */
    bool open(const std::string &name, const std::string &config, uint32_t rate, uint32_t channels, std::string *error);
    /* Fills `block` (whole frames) once that many samples were captured;
     * false while fewer are there (what came is kept) or on an error
     * that `error` names (an overrun is recovered from). */
    bool read(std::vector<int16_t> &block, std::string *error);

private:
    snd_pcm_t *pcm_ = nullptr;
    uint32_t channels_ = 1;
    std::vector<int16_t> pending_;
};

}  // namespace audiohost
}  // namespace port

#endif
