#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "clientsdk/Logger.h"
#include "lyrantdevice/LyrantSpeakerMipc.h"
#include "mipc.h"

namespace lyrant {

namespace sdklog = orlinClientSDK::qvxCommon::utils::logger;
namespace eq = orlinClientSDK::ocsdkEqualizerInterfaces;

namespace {
const char *const kService = "com.zephan.qvxMipcHandler";
const char *const kAsp = "com.zephan.mzsp";
const char *const kSetProperty = "MZSP_CMD_SET_USER_EQ_INFO";
const char *const kGetProperty = "MZSP_CMD_GET_USER_EQ_INFO";

sdklog::LogEntry entry(const char *event) { return sdklog::LogEntry("EqualizerMipcHandler", event); }
void error(const sdklog::LogEntry &e) { sdklog::Logger::log(sdklog::Level::ERROR, e); }

const char *bandName(eq::EqualizerBand band) {
    switch (band) {
        case eq::EqualizerBand::BASS: return "BASS";
        case eq::EqualizerBand::MIDRANGE: return "MIDRANGE";
        case eq::EqualizerBand::TREBLE: return "TREBLE";
        default: return "UNKNOWN";
    }
}
}  // namespace

EqualizerMipcHandler &EqualizerMipcHandler::getInstance() {
    static EqualizerMipcHandler *instance = [] {
        auto *made = new EqualizerMipcHandler;
        made->InitMipc();
        return made;
    }();
    return *instance;
}

EqualizerMipcHandler::~EqualizerMipcHandler() {
    if (mHandle) MipcClose(mHandle);
    mHandle = nullptr;
}

bool EqualizerMipcHandler::InitMipc() {
    if (mHandle) return true;
    int status = 0;
    mHandle = MipcOpenEx(kService, &status);
    if (status == 0 && mHandle) return true;
    if (mHandle) MipcClose(mHandle);
    mHandle = nullptr;
    error(entry("InitMipc").d("MipcOpenEx error", status));
    return false;
}

std::string EqualizerMipcHandler::payload(const eq::EqualizerBandLevelMap &levels) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("bands");
    writer.StartArray();
    for (const auto &band : levels) {
        writer.StartObject();
        writer.Key("name");
        writer.String(bandName(band.first));
        writer.Key("level");
        writer.Int(band.second);
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return buffer.GetString();
}

bool EqualizerMipcHandler::setEqualizerBandLevels(const eq::EqualizerBandLevelMap &levels) {
    if (mipcSetEqualizer(payload(levels))) return true;
    error(entry("setEqualizerBandLevels").d("setEqualizerBandLevelsFailed ", "reason=MipcSetStringProperty Failed"));
    return false;
}

bool EqualizerMipcHandler::mipcSetEqualizer(const std::string &text) {
    if (!mHandle) {
        error(entry("mipcSetEqualizer").d("mipcSetEqualizerFailed reason=MipcHandleIsNull", kSetProperty));
        return false;
    }
    if (MipcSetStringProperty(mHandle, kAsp, kSetProperty, text.c_str()) == 0) return true;
    error(entry("mipcSetEqualizer").d("mipcSetEqualizerFailed reason=MipcSetStringProperty Failed", kSetProperty));
    return false;
}

bool EqualizerMipcHandler::mipcGetEqualizer(std::string &out) {
    if (!mHandle) {
        error(entry("mipcGetEqualizer").d("mipcGetEqualizerFailed reason=MipcHandleIsNull", kGetProperty));
        return false;
    }
    char *value = nullptr;
    if (MipcGetStringProperty(mHandle, kAsp, kGetProperty, &value) != 0) {
        error(entry("mipcGetEqualizer").d("mipcGetEqualizerFailed reason=MipcGetStringProperty Failed", kGetProperty));
        return false;
    }
    out = value ? value : "";
    MipcFreeString(value);
    return true;
}

}  // namespace lyrant
