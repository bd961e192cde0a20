// Without a bus the transport cannot open its handle: every operation
// answers -19 (after the facade's own argument checks) and the server is
// not ready.
#include "audiomgr/AudioManager.h"

#include "port/testing/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace calvex::audio::framework;

// The address must be in the environment before the first getInstance() call, because libdbus
// reads it when it connects to the system bus. The path names no socket, so connecting fails even
// on a host with a running bus.
TEST(AudioManagerWithoutBus, EveryOperationAnswersNoDevice) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    // Capturing starts ahead of the first getInstance() so that a line logged while the manager is
    // set up is not missed.
    port::testing::LogCapture log;
    // Refused before the transport exists.
    EXPECT_EQ(kAudioInvalid, AudioManager::getInstance()->setMode(static_cast<corvane_audio_mode_e>(4)));
    AudioManager &am = *AudioManager::getInstance();
    // Checked before any operation below runs, so the failure has to be logged by the calls above.
    EXPECT_TRUE(log.contains("AudioManagerMipc(): InitMipcFailed, reason=mipcOpenFailed"));
    EXPECT_FALSE(am.isServerReady());
    int32_t level = 0;
    bool flag = false;
    // Left uninitialised on purpose: only the addresses are passed, and the test looks at return
    // codes alone.
    corvane_audio_mode_e mode;
    corvane_aux_mode_e aux;
    corvane_aux_input_state_e state;
    corvane_audio_devices_e device;
    // Arguments here must pass the facade's checks, or the answer would be kAudioInvalid instead.
    // Initialisers run in order, so "operation 3" in a failure is getMode.
    const int32_t results[] = {
        am.setVolume(CORVANE_AUDIO_VOLUME_TYPE_MUSIC, 10, CORVANE_AUDIO_VOLUME_FLAG_NONE),
        am.getVolume(CORVANE_AUDIO_VOLUME_TYPE_MUSIC, &level),
        am.setMode(CORVANE_AUDIO_MODE_MUSIC),
        am.getMode(&mode),
        am.setMicMute(true),
        am.getMicMute(&flag),
        am.setGlobalMute(true, CORVANE_AUDIO_VOLUME_FLAG_NONE),
        am.getGlobalMute(&flag),
        am.setAuxMode(CORVANE_AUX_MODE_INPUT),
        am.getAuxMode(&aux),
        am.setAuxInPlaybackState(CORVANE_AUX_INPUT_STATE_START),
        am.getAuxInPlaybackState(&state),
        am.setAlarmVolumeRamp(true, 0, 60, 2000),
        am.setDeviceConnectState(CORVANE_AUDIO_DEVICE_BT_A2DP, CORVANE_AUDIO_ROLE_SOURCE, true, "Phone"),
        am.duckVolume(CORVANE_AUDIO_VOLUME_TYPE_MUSIC, 20),
        am.getActivePlaybackDevice(&device),
        am.setGlobalVolume(50),
        am.getGlobalVolume(&level),
    };
    for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(kAudioNoDevice, results[i]) << "operation " << i;
    // The facade's checks still come first.
    EXPECT_EQ(kAudioInvalid, am.getVolume(CORVANE_AUDIO_VOLUME_TYPE_MUSIC, nullptr));
    EXPECT_EQ(kAudioInvalid, am.getGlobalVolume(nullptr));
    EXPECT_EQ(kAudioInvalid, am.getMode(nullptr));
}

}  // namespace
