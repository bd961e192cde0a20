/* The mixer directory "/data/mixer_streams/" (a device path, redirected
 * under PORT_ROOT): the stream-info files that announce streams to the
 * mixer, the "Ping" file that makes it look again and the multi-channel
 * ASR set-up file; with two small helpers and the tables shared with the
 * mixer. */
#ifndef BLENDAPI_MIXERUTILS_H
#define BLENDAPI_MIXERUTILS_H

#include "blendapi_export.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace mixer {

constexpr const char *kMixerStreamsDir = "/data/mixer_streams/";

struct sStreamInfo {
    int32_t direction = 0;  // 0 playback, 1 record
    std::string device;
    std::string shmName;
    uint32_t rate = 0;
    uint32_t numCh = 0;
    uint32_t sampleSize = 0;
    int32_t pid = 0;
    uint32_t mode = 0;
    std::string streamName;
};

constexpr int kNumStreamNames = 13;
constexpr const char *kStreamNames[kNumStreamNames] = {
    "default", "micAsr",    "micHfp",    "micPstn",    "micRaw",        "playOut", "lineIn",
    "btA2dp",  "btSco",     "ultraSound", "tapDetect", "micMultiChAsr", "tqxSsl",
};

enum tSampleFormat { SAMPLE_FORMAT_1 = 1, SAMPLE_FORMAT_2 = 2, SAMPLE_FORMAT_3 = 3, SAMPLE_FORMAT_4 = 4 };
/* Bytes per sample of each sample format (index: the format). */
constexpr int kSampleSizeOfFormat[5] = {0, 2, 4, 4, 4};

enum tPlaybackModes {
    PLAYBACK_MODE_MUSIC = 0,
    PLAYBACK_MODE_HFP = 1,
    PLAYBACK_MODE_LINE_OUT = 2,
    PLAYBACK_MODE_BT_A2DP = 3,
    PLAYBACK_MODE_VOIP = 4,
    PLAYBACK_MODE_ALARM = 5,
};
constexpr const char *kPlaybackModeNames[6] = {
    "PLAYBACK_MODE_MUSIC",  "PLAYBACK_MODE_HFP",  "PLAYBACK_MODE_LINE_OUT",
    "PLAYBACK_MODE_BT_A2DP", "PLAYBACK_MODE_VOIP", "PLAYBACK_MODE_ALARM",
};

/* The host path of the mixer directory (with its trailing "/"). */
BLENDAPI_EXPORT std::string UtilStreamsDir();
BLENDAPI_EXPORT bool UtilCheckDir();
BLENDAPI_EXPORT int UtilWriteFile(const sStreamInfo &info);
BLENDAPI_EXPORT int UtilReadFile(const std::string &name, sStreamInfo &info);
BLENDAPI_EXPORT void UtilRemoveFile(const std::string &name);
BLENDAPI_EXPORT bool UtilPing();
BLENDAPI_EXPORT bool UtilMultiChAsrSetup(const int32_t *channels, int count, bool asrOut, int32_t refOut);
BLENDAPI_EXPORT std::string UtilReadMultiChAsrSetup(const std::string &name);
BLENDAPI_EXPORT int UtilStoi(const std::string &text, int32_t *result);
BLENDAPI_EXPORT int UtilTimeDiffMs(const struct timespec &start, const struct timespec &end, uint32_t *result);

}  // namespace mixer

#endif
