// A client process of the cross-process tests: opens a playback stream,
// prints its shared-memory name and writes blocks of a ramp until killed.
#include "blendapi/MixerApi.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

int main() {
    tMixerHandle h = MixerOpenPlay(48000, 2, 16, "Music");
    if (!h) return 1;
    std::printf("%s\n", MixerGetStreamName(h));
    std::fflush(stdout);
    for (uint32_t n = 0;; ++n) {
        int status = 0, size = 0;
        auto *block = static_cast<int16_t *>(MixerGetBufPlay(h, &status, &size));
        if (!block) {
            std::printf("status %d\n", status);
            std::fflush(stdout);
            continue;
        }
        for (int i = 0; i < size / 2; ++i) block[i] = int16_t(n + i);
        MixerReleaseBufPlay(h, uint32_t(size));
    }
}
