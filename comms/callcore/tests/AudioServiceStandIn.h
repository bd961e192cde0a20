// "com.zephan.mzsp" as the calling service meets it: its one
// voice-processing command property, on the test's bus.
#ifndef CALLCORE_TESTS_AUDIO_SERVICE_STAND_IN_H
#define CALLCORE_TESTS_AUDIO_SERVICE_STAND_IN_H

#include <mutex>
#include <vector>

#include "callcore/CallingConstants.h"
#include "mipc.h"

namespace callcore_test {

using namespace commsPackage::callCore;

constexpr int kRefused = 1;

// Takes every command, refusing the one it is told to.
class AudioServiceStandIn {
public:
    AudioServiceStandIn() {
        int status = 0;
        m_handle = MipcOpenEx(VOIP_CONFIG_SERVICE.c_str(), &status);
        if (m_handle != nullptr) {
            registered = MipcRegisterIntProperty(m_handle, VOIP_CONFIG_PROPERTY.c_str(), nullptr, &set, this) == 0;
        }
    }
    ~AudioServiceStandIn() {
        if (m_handle != nullptr) {
            MipcClose(m_handle);
        }
    }
    std::vector<int> commands() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }
    bool registered = false;
    int refuse = -1;

private:
    static int set(MipcHandleStruct *, const char *, int value, void *data) {
        auto *self = static_cast<AudioServiceStandIn *>(data);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_commands.push_back(value);
        return value == self->refuse ? kRefused : 0;
    }
    MipcHandleStruct *m_handle = nullptr;
    std::mutex m_mutex;
    std::vector<int> m_commands;
};

}  // namespace callcore_test

#endif
