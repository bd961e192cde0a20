#include "voxdspclient/AspClient.h"

#include "AspClientMipc.h"

#include <mutex>

namespace aspclient {

AspEventHandler::~AspEventHandler() = default;
AspClientIpc::~AspClientIpc() = default;
AspClient::~AspClient() = default;

AspClientIpc *AspClientIpcFactory::getInstance() {
    // Made once and destroyed at the process's exit.
    static AspClientMipc transport;
    return &transport;
}

AspClient &AspClient::getInstance() {
    static AspClient *const instance = new AspClient;  // never destroyed
    return *instance;
}

#define ASP_FORWARD(call)                                           \
    AspClientIpc *transport = AspClientIpcFactory::getInstance();   \
    if (transport == nullptr) return kAspNoTransport;               \
    return transport->call

int32_t AspClient::executeCommand(Parameter &p) { ASP_FORWARD(executeCommand(p)); }
int32_t AspClient::notifyStatusWithTimestamp(asp_cmd_type_t c, int32_t v, const timespec &t) {
    ASP_FORWARD(notifyStatusWithTimestamp(c, v, t));
}
int32_t AspClient::notifyArbitrationCalculate(const void *d, uint32_t n) { ASP_FORWARD(notifyArbitrationCalculate(d, n)); }
int32_t AspClient::requestErleWwSuppression(uint64_t a, uint64_t b, int32_t &s) {
    ASP_FORWARD(requestErleWwSuppression(a, b, s));
}
int32_t AspClient::requestSyncFrame(uint64_t &f, std::vector<int8_t> &d) { ASP_FORWARD(requestSyncFrame(f, d)); }
int32_t AspClient::requestQuandelLatency(int32_t &a, int32_t &b) { ASP_FORWARD(requestQuandelLatency(a, b)); }
int32_t AspClient::setAecOutConfig(bool a, bool b, int32_t c, int32_t d, const std::vector<int32_t> &e) {
    ASP_FORWARD(setAecOutConfig(a, b, c, d, e));
}
int32_t AspClient::startCapture(int32_t v, const char *t) { ASP_FORWARD(startCapture(v, t)); }
int32_t AspClient::stopCapture(int32_t v) { ASP_FORWARD(stopCapture(v)); }
int32_t AspClient::notifyLineInStatus(int32_t a, int32_t b, int32_t c) { ASP_FORWARD(notifyLineInStatus(a, b, c)); }
int32_t AspClient::setVoipConfig(const std::vector<uint8_t> &b) { ASP_FORWARD(setVoipConfig(b)); }
int32_t AspClient::setMotionInfo(asp_motion_info_t &m) { ASP_FORWARD(setMotionInfo(m)); }
int32_t AspClient::getUltrasoundMetadata(int32_t s, int32_t p) { ASP_FORWARD(getUltrasoundMetadata(s, p)); }
int32_t AspClient::setOrlinLedBrightness(int32_t a, int32_t b, int32_t c) {
    ASP_FORWARD(setOrlinLedBrightness(a, b, c));
}
int32_t AspClient::getDspTimestamp(int64_t i, int64_t &a, int64_t &b) { ASP_FORWARD(getDspTimestamp(i, a, b)); }
int32_t AspClient::getAfePlaybackLatency(float &l) { ASP_FORWARD(getAfePlaybackLatency(l)); }
int32_t AspClient::addAspEventHandler(AspEventHandler *h) {
    if (AspClientIpcFactory::getInstance() == nullptr) return kAspNoTransport;
    if (h == nullptr) return kAspInvalid;
    ASP_FORWARD(addAspEventHandler(h));
}
int32_t AspClient::removeAspEventHandler(AspEventHandler *h) {
    if (AspClientIpcFactory::getInstance() == nullptr) return kAspNoTransport;
    if (h == nullptr) return kAspInvalid;
    ASP_FORWARD(removeAspEventHandler(h));
}
int32_t AspClient::setTqxLocalizationStimulus(const std::vector<int16_t> &s) { ASP_FORWARD(setTqxLocalizationStimulus(s)); }
int32_t AspClient::unSetTqxLocalizationStimulus() { ASP_FORWARD(unSetTqxLocalizationStimulus()); }

}  // namespace aspclient
