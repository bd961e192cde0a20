// The service of the plug-in on a private bus, as its tests meet it: the
// host's part (a handle of "com.zephan.audiod" handed to the plug-in), a
// client that reads, writes and hears events, and a peer standing in for
// the signal-processing service.
#ifndef SOUNDCTL_TESTS_SERVICE_FIXTURE_H
#define SOUNDCTL_TESTS_SERVICE_FIXTURE_H

#include "soundctl/AudioCtrl.h"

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

constexpr const char *kAudiod = "com.zephan.audiod";

// Every event a handle hears, as "name param param ...".
class EventLog {
public:
    static void onEvent(MipcHandleStruct *, const char *name, MipcEventHandleStruct *event, void *data) {
        std::string line = name != nullptr ? name : "";
        for (;;) {
            int number = 0;
            const char *text = nullptr;
            if (MipcGetIntParam(event, &number) == 0) {
                line += " " + std::to_string(number);
            } else if (MipcGetStringParam(event, &text) == 0) {
                line += " '" + std::string(text != nullptr ? text : "") + "'";
            } else {
                break;
            }
        }
        auto *self = static_cast<EventLog *>(data);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    bool waitFor(const std::string &line) const {
        return eventually([&] {
            const auto all = lines();
            return std::find(all.begin(), all.end(), line) != all.end();
        });
    }
    // The lines that start with `prefix`, in order.
    std::vector<std::string> starting(const std::string &prefix) const {
        std::vector<std::string> out;
        for (const std::string &line : lines()) {
            if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Answers "MZSP_CMD_NOTIFY_CURRENT_VOLUME" and records the volumes told.
class AspPeer {
public:
    AspPeer() : handle_(MipcOpen("com.zephan.mzsp")) {
        if (handle_ != nullptr) MipcRegisterIntProperty(handle_, "MZSP_CMD_NOTIFY_CURRENT_VOLUME", nullptr, onSet, this);
    }
    ~AspPeer() {
        if (handle_ != nullptr) MipcClose(handle_);
    }
    MipcHandleStruct *handle() const { return handle_; }
    std::vector<int> volumes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return volumes_;
    }

private:
    static int onSet(MipcHandleStruct *, const char *, int value, void *data) {
        auto *self = static_cast<AspPeer *>(data);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->volumes_.push_back(value);
        return 0;
    }
    MipcHandleStruct *handle_;
    mutable std::mutex mutex_;
    std::vector<int> volumes_;
};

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
