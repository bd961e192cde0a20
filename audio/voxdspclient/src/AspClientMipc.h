// The transport of the signal-processing client on the D-Bus property and
// event IPC: commands by their names on the bus, typed operations, the
// localization stimulus in shared memory, and the service's events.
#ifndef VOXDSPCLIENT_ASP_CLIENT_MIPC_H
#define VOXDSPCLIENT_ASP_CLIENT_MIPC_H

#include "voxdspclient/AspClient.h"

#include <mutex>
#include <set>
#include <string>

typedef struct MipcHandleStruct MipcHandleStruct;
typedef struct MipcEventHandleStruct MipcEventHandleStruct;

namespace aspclient {

// The bus name of a command, or null.
const char *aspCommandName(asp_cmd_type_t command);
// The service's events, in the order of subscription.
extern const char *const kAspEventNames[];
extern const int kAspEventCount;

class AspClientMipc : public AspClientIpc {
public:
    AspClientMipc();
    ~AspClientMipc() override;

    int32_t executeCommand(Parameter &parameter) override;
    int32_t notifyStatusWithTimestamp(asp_cmd_type_t, int32_t, const timespec &) override;
    int32_t notifyArbitrationCalculate(const void *, uint32_t) override;
    int32_t requestErleWwSuppression(uint64_t, uint64_t, int32_t &) override;
    int32_t requestSyncFrame(uint64_t &, std::vector<int8_t> &) override;
    int32_t requestQuandelLatency(int32_t &, int32_t &) override;
    int32_t setAecOutConfig(bool, bool, int32_t, int32_t, const std::vector<int32_t> &) override;
    int32_t startCapture(int32_t value, const char *text) override;
    int32_t stopCapture(int32_t value) override;
    int32_t notifyLineInStatus(int32_t, int32_t, int32_t) override;
    int32_t setVoipConfig(const std::vector<uint8_t> &bytes) override;
    int32_t setMotionInfo(asp_motion_info_t &) override;
    int32_t getUltrasoundMetadata(int32_t seqId, int32_t prerollSamples) override;
    int32_t setOrlinLedBrightness(int32_t, int32_t, int32_t) override;
    int32_t getDspTimestamp(int64_t, int64_t &, int64_t &) override;
    int32_t getAfePlaybackLatency(float &) override;
    int32_t addAspEventHandler(AspEventHandler *handler) override;
    int32_t removeAspEventHandler(AspEventHandler *handler) override;
    int32_t setTqxLocalizationStimulus(const std::vector<int16_t> &samples) override;
    int32_t unSetTqxLocalizationStimulus() override;

    void dispatchAspEvent(const char *eventName, MipcEventHandleStruct *event);
    static void dispatchAspEventCallback(MipcHandleStruct *handle, const char *eventName, MipcEventHandleStruct *event,
                                         void *context);

private:
    int32_t notCarried(const char *operation);
    int32_t setInt(const char *operation, const char *property, int32_t value);
    int32_t setString(const char *operation, const char *property, const std::string &value);
    void eraseStimulus();

    MipcHandleStruct *mipcHandle = nullptr;
    std::mutex handlerLock;
    std::set<AspEventHandler *> handlers;
    std::string stimulusShmName;
    void *stimulusMapping = nullptr;
    uint32_t stimulusSize = 0;
};

}  // namespace aspclient

#endif
