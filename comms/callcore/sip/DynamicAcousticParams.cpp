#include "DynamicAcousticParams.h"

#include "callcommon/MetricsManagerWrapper.h"
#include "callcore/CallingConstants.h"
#include "mipc.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace callCore {
namespace {

const std::string &kTag = PJSIP_CALL_TAG;
constexpr int kTypeShift = 24;
constexpr int kBypassShift = 16;
const char *const kEnabledValue = "true";

struct HeaderType {
    const std::string &header;
    DynamicAcousticParamType type;
};

int bypassOf(const DynamicAcousticParam &param) { return param.enabled ? 0 : 1; }

// Closes the handle however the commands end.
class MipcHandle {
public:
    explicit MipcHandle(MipcHandleStruct *handle) : m_handle(handle) {}
    ~MipcHandle() { MipcClose(m_handle); }
    MipcHandle(const MipcHandle &) = delete;
    MipcHandle &operator=(const MipcHandle &) = delete;
    MipcHandleStruct *get() const { return m_handle; }

private:
    MipcHandleStruct *m_handle;
};

void sendOne(MipcHandleStruct *handle, const DynamicAcousticParam &param) {
    int32_t command = dynamicAcousticCommand(param);
    std::string name = dynamicAcousticCommandName(param);
    int status = MipcSetIntProperty(handle, VOIP_CONFIG_SERVICE.c_str(), VOIP_CONFIG_PROPERTY.c_str(), command);
    Logger::logInfo("Mipc command sent with command code: " + std::to_string(command), kTag);
    if (status != 0) {
        Logger::logError("Mipc command set with failure: " + name, kTag);
    } else {
        Logger::logInfo("Mipc command set successfully: " + name, kTag);
    }
    MetricsManagerWrapper::recordCounter(DYNAMIC_AFE_METRIC_SOURCE, name + "_FAILED", status != 0 ? 1 : 0,
                                         qzmp::MetricInterface::HIGH);
}

}  // namespace

bool collectDynamicAcousticParam(const std::string &name, const std::string &value,
                                 std::vector<DynamicAcousticParam> &params) {
    static const HeaderType kHeaders[] = {
        {ORLIN_ENABLE_AEC_HEADER, AEC},       {ORLIN_ENABLE_RES_HEADER, RES},
        {ORLIN_ENABLE_TX_AGC_HEADER, TX_AGC}, {ORLIN_ENABLE_RX_AGC_HEADER, RX_AGC},
        {ORLIN_ENABLE_TX_NR_HEADER, TX_NR},   {ORLIN_ENABLE_RX_NR_HEADER, RX_NR},
    };
    for (const HeaderType &entry : kHeaders) {
        if (entry.header == name) {
            DynamicAcousticParam param;
            param.type = entry.type;
            param.enabled = value == kEnabledValue;
            params.push_back(param);
            return true;
        }
    }
    return false;
}

int32_t dynamicAcousticCommand(const DynamicAcousticParam &param) {
    uint32_t command = (static_cast<uint32_t>(param.type) << kTypeShift) |
                       (static_cast<uint32_t>(bypassOf(param)) << kBypassShift);
    return static_cast<int32_t>(command);
}

std::string dynamicAcousticCommandName(const DynamicAcousticParam &param) {
    return std::to_string(param.type) + "_BYPASS_" + std::to_string(bypassOf(param));
}

void sendDynamicAcousticParams(const std::vector<DynamicAcousticParam> &params) {
    Logger::logInfo("configureDynamicAcousticParams", kTag);
    int status = 0;
    MipcHandleStruct *opened = MipcOpenEx(VOIP_CONFIG_CLIENT_NAME.c_str(), &status);
    if (status != 0 || opened == nullptr) {
        if (opened != nullptr) {
            MipcClose(opened);
        }
        Logger::logError("Failed opening mipc: " + std::to_string(static_cast<unsigned>(status)), kTag);
        return;
    }
    MipcHandle handle(opened);
    try {
        for (const DynamicAcousticParam &param : params) {
            sendOne(handle.get(), param);
        }
    } catch (const std::exception &) {
        Logger::logError("Exception on mipc commands", kTag);
    }
}

}  // namespace callCore
}  // namespace commsPackage
