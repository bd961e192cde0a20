/*
 * Sets up the stack's audio: Opus gets top priority and the device's encoder defaults, then the
 * capture and playback devices are selected. Each step handles its own failure by logging it, so
 * one that fails does not keep the later, independent ones from running.
 */
#include "PjsipMedia.h"

#include <string>

#include "ShimConstants.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace callCore {

namespace {

// The device's Opus settings.
constexpr int kOpusPriority = 255;
constexpr unsigned kOpusSampleRate = 16000;
constexpr unsigned kOpusChannels = 1;
constexpr unsigned kOpusBitRate = 48000;
constexpr unsigned kOpusComplexity = 3;

}  // namespace

void PjsipMedia::configureAudio(pj::Endpoint &endpoint, PjsipSignalingShimInterface::AudioDevices &devices) {
    Logger::logInfo("configureAudio", kPjsipMediaTag);
    try {
        // 255 is the highest priority the stack knows. If this throws, the encoder defaults below
        // are skipped as well, but the devices are still set.
        endpoint.codecSetPriority("opus", kOpusPriority);
        setOpusDefaultParams();
    } catch (const pj::Error &error) {
        Logger::logWarn("configureAudio: exception while setting OPUS priority: " + error.info(false), kPjsipMediaTag);
    }
    try {
        configureAudioDev(endpoint, devices);
    } catch (const pj::Error &error) {
        Logger::logError("configureAudio: exception while setting audio devices: " + error.info(false), kPjsipMediaTag);
    }
}

void PjsipMedia::configureAudioDev(pj::Endpoint &, PjsipSignalingShimInterface::AudioDevices &devices) {
    pj::AudDevManager &manager = pj::Endpoint::instance().audDevManager();
    // Driver and device are looked up as a pair, so a direction with only one of them named is
    // left alone.
    if (!devices.captureDriver.empty() && !devices.captureDevice.empty()) {
        // Each direction has its own handler: a missing microphone does not prevent the choice of
        // speaker.
        try {
            manager.setCaptureDev(manager.lookupDev(devices.captureDriver, devices.captureDevice));
        } catch (const pj::Error &error) {
            Logger::logError("configureAudioDev:set Audio capture device failed " + error.info(false), kPjsipMediaTag);
        }
    }
    if (!devices.playbackDriver.empty() && !devices.playbackDevice.empty()) {
        try {
            manager.setPlaybackDev(manager.lookupDev(devices.playbackDriver, devices.playbackDevice));
        } catch (const pj::Error &error) {
            Logger::logError("configureAudioDev:set Audio playback device failed " + error.info(false), kPjsipMediaTag);
        }
    }
}

void PjsipMedia::setOpusDefaultParams() {
    pj_str_t id = pj_str(const_cast<char *>("opus"));
    pjmedia_codec_param param;
    pj_status_t status = pjsua_codec_get_param(&id, &param);
    // `param` is filled only on success, so nothing may be built on it after a failure.
    if (status != PJ_SUCCESS) {
        Logger::logError("setOpusDefaultParams: error_pjsua_codec_get_param : " + std::to_string(status), kPjsipMediaTag);
        return;
    }
    pjmedia_codec_opus_config opus;
    // Starts from the current configuration, so settings not assigned below keep their values.
    pjmedia_codec_opus_get_config(&opus);
    opus.sample_rate = kOpusSampleRate;
    opus.channel_cnt = kOpusChannels;
    opus.bit_rate = kOpusBitRate;
    opus.complexity = kOpusComplexity;
    // Variable bit rate: the 48000 bit/s above is a target, not a fixed rate.
    opus.cbr = PJ_FALSE;
    param.setting.vad = 0;
    // Lets the decoder conceal lost packets.
    param.setting.plc = 1;
    status = pjmedia_codec_opus_set_default_param(&opus, &param);
    if (status != PJ_SUCCESS) {
        Logger::logError("setOpusDefaultParams: error_pjmedia_codec_opus_set_default_param : " + std::to_string(status),
                         kPjsipMediaTag);
    }
}

}  // namespace callCore
}  // namespace commsPackage
