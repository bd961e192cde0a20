// The service of the plug-in on a private bus, as its tests meet it: the
// host's part (a handle of "com.zephan.audiod" handed to the plug-in), a
// client that reads, writes and hears events, and a peer standing in for
// the signal-processing service.
#ifndef SOUNDCTL_TESTS_SERVICE_FIXTURE_H
#define SOUNDCTL_TESTS_SERVICE_FIXTURE_H

#include "soundctl/AudioCtrl.h"

#include "BusPeers.h"
#include "RecordingMixer.h"

#include "audiofw/StringPacket.h"
#include "mipc.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <functional>
#include <memory>

namespace soundctltest {

using audioctrl::AudioCtrl;
using port::testing::eventually;
using port::testing::LogCapture;
using soundctltest::RecordingMixer;

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.makeDir("/data/mixer_meta");
        // Subscribed first: the events of the start are heard too.
        client_ = MipcOpen("com.test.audioclient");
        ASSERT_NE(nullptr, client_);
        ASSERT_EQ(0, MipcSubscribeExt(client_, kAudiod, nullptr, EventLog::onEvent, &events_));
        prepare();
        startService();
    }
    // What the device holds before the service starts.
    virtual void prepare() {}
    void TearDown() override {
        if (client_ != nullptr) MipcClose(client_);
        ctrl_.reset();
    }
    // The host's part: its handle of the service, the plug-in built and
    // started with it.
    void startService(std::function<bool(const char *)> refuses = nullptr, int expected = 0) {
        ctrl_.reset(new AudioCtrl);
        if (clock_) ctrl_->setClock(clock_);
        ctrl_->setRegistrationHook(std::move(refuses));
        MipcHandleStruct *service = MipcOpen(kAudiod);
        ASSERT_NE(nullptr, service);
        ASSERT_EQ(expected, ctrl_->AudioCtrlInit(service, mixer_));
        if (expected == 0) ASSERT_TRUE(log_.waitFor("I AudioCtrl:mainThread:Ready:")) << log_.dump();
    }
    int getInt(const char *name, int *value) { return MipcGetIntProperty(client_, kAudiod, name, value); }
    int getInt(const char *name) {
        int value = -100;
        EXPECT_EQ(0, getInt(name, &value)) << name;
        return value;
    }
    int setInt(const char *name, int value) { return MipcSetIntProperty(client_, kAudiod, name, value); }
    int setStr(const char *name, const char *value) { return MipcSetStringProperty(client_, kAudiod, name, value); }
    int getStr(const char *name, std::string *value) {
        char *text = nullptr;
        const int status = MipcGetStringProperty(client_, kAudiod, name, &text);
        if (status == 0 && text != nullptr) *value = text;
        if (text != nullptr) MipcFreeString(text);
        return status;
    }
    bool mixerSaw(const std::string &call) {
        return eventually([&] {
            const auto calls = mixer_->calls();
            return std::find(calls.begin(), calls.end(), call) != calls.end();
        });
    }

    port::testing::TempRoot root_{"sctlsvc"};
    LogCapture log_;
    AspPeer asp_;
    std::shared_ptr<RecordingMixer> mixer_ = std::make_shared<RecordingMixer>();
    std::shared_ptr<corvane::util::TaskClock> clock_;
    std::unique_ptr<AudioCtrl> ctrl_;
    MipcHandleStruct *client_ = nullptr;
    EventLog events_;
};

}  // namespace soundctltest

#endif
