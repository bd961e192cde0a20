/* What the stand-in mixer reads from the mixer directory: stream-info
 * files (nine lines) and the multi-channel ASR set-up line. Both come from
 * other processes and are checked, never trusted. */
#ifndef PORT_AUDIOHOST_ANNOUNCEMENTS_H
#define PORT_AUDIOHOST_ANNOUNCEMENTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace port {
namespace audiohost {

struct StreamAnnouncement {
    int direction = 0;  // 0 playback, 1 record
    std::string device;
    std::string shmName;
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t sampleSize = 0;
    int pid = 0;
    uint32_t mode = 0;
    std::string streamName;
};

/* The announcement in `text` when it holds all nine lines, each ended by a
 * line feed, with sound values (a writer still writing leaves it
 * incomplete: false, try again later); `error` says what is wrong. */
bool parseStreamAnnouncement(const std::string &text, StreamAnnouncement &out, std::string *error = nullptr);

struct MultiChannelSetup {
    std::vector<int> channels;
    bool asrOut = false;
    int refOut = 0;
};

/* "mic_channels=[0,1,2];ASR_out=true;ref_out=0" (one line). */
bool parseMultiChannelSetup(const std::string &line, MultiChannelSetup &out, std::string *error = nullptr);

}  // namespace audiohost
}  // namespace port

#endif
