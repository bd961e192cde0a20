// The signal-processing client: commands to the audio signal processing
// service "com.zephan.mzsp" as property reads and writes, and its events
// delivered to registered handlers. Results: 0, -17 (an input already
// present), -19 (no transport), -22 (invalid request), -38 (not carried by
// this transport, or a stimulus state that does not allow it), and
// -2147483648 (an IPC or shared-memory call failed).
#ifndef VOXDSPCLIENT_ASP_CLIENT_H
#define VOXDSPCLIENT_ASP_CLIENT_H

#include "voxdspclient_export.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

namespace aspclient {

// Command types; valid commands are below ASP_CMD_COUNT, -1 is none.
typedef int32_t asp_cmd_type_t;
constexpr asp_cmd_type_t ASP_CMD_NONE = -1;
constexpr asp_cmd_type_t ASP_CMD_COUNT = 142;

constexpr int32_t kAspOk = 0;
constexpr int32_t kAspExists = -17;
constexpr int32_t kAspNoTransport = -19;
constexpr int32_t kAspInvalid = -22;
constexpr int32_t kAspNotCarried = -38;
constexpr int32_t kAspFailed = INT32_MIN;

// Motion data of the device; not carried on this transport.
struct asp_motion_info_t {
    int32_t state = 0;
    int32_t x = 0, y = 0, z = 0;
};

class VOXDSPCLIENT_EXPORT Parameter {
public:
    Parameter();
    explicit Parameter(asp_cmd_type_t command);
    Parameter(asp_cmd_type_t command, int32_t input);
    Parameter(asp_cmd_type_t command, const std::string &input);
    virtual ~Parameter();

    int32_t setCommand(asp_cmd_type_t command);
    int32_t setInputInt(int32_t value);
    int32_t setInputString(const std::string &value);
    int32_t getInputInt(int32_t &value) const;
    int32_t getInputString(std::string &value) const;
    int32_t setExpectIntReply();
    int32_t setExpectStringReply();
    int32_t setNoReply();
    int32_t setReplyInt(int32_t value);
    int32_t setReplyString(const std::string &value);
    int32_t getReplyInt(int32_t &value) const;
    int32_t getReplyString(std::string &value) const;
    int32_t clear();
    void checkRequestType();

    asp_cmd_type_t command() const { return m_command; }
    int32_t requestType() const { return m_requestType; }

private:
    bool insert(const char *key, const std::string &value);
    int32_t readInt(const char *key, int32_t &value) const;
    int32_t readText(const char *key, std::string &value) const;

    asp_cmd_type_t m_command = ASP_CMD_NONE;
    std::unordered_map<std::string, std::string> m_values;
    bool m_expectIntReply = false;
    bool m_expectStringReply = false;
    int32_t m_requestType = 1;
};

// Implemented by users; never owned by the library. Notifications run on
// the IPC library's callback thread and must not add or remove handlers.
class VOXDSPCLIENT_EXPORT AspEventHandler {
public:
    virtual ~AspEventHandler();
    virtual void onBeamDirection(int32_t) {}
    virtual void onBeamDirectionVector(float, float, float) {}
    virtual void onSignalDiscontinuity(int32_t) {}
    virtual void onBeamIndex(int32_t) {}
    virtual void onIrCodeMatch(int32_t) {}
    virtual void onActiveInputSource(float) {}
    virtual void onActiveErleFlagSource(int32_t) {}
    virtual void onActiveErleRawMetricSource(float) {}
    virtual void onEarconResult(int32_t) {}
    virtual void onLineInputActivityState(int32_t) {}
    virtual void onTapDetected(const char *) {}
    virtual void onLpmsdEvent(int32_t) {}
    virtual void onUltrasoundEvent(int32_t) {}
    virtual void onUltrasoundMetadata(const char *) {}
    virtual void onPipelineStatus(const char *) {}
    virtual void onUltrasoundRampDownEnd() {}
    virtual void onDspAsrStatus(int32_t) {}
    virtual void onPipelineAudioFormat(const char *) {}
    virtual void onTqxCalibrationResult(const char *) {}
};

class VOXDSPCLIENT_EXPORT AspClientIpc {
public:
    virtual ~AspClientIpc();
    virtual int32_t executeCommand(Parameter &parameter) = 0;
    virtual int32_t notifyStatusWithTimestamp(asp_cmd_type_t command, int32_t value, const timespec &time) = 0;
    virtual int32_t notifyArbitrationCalculate(const void *data, uint32_t length) = 0;
    virtual int32_t requestErleWwSuppression(uint64_t start, uint64_t end, int32_t &suppress) = 0;
    virtual int32_t requestSyncFrame(uint64_t &frame, std::vector<int8_t> &data) = 0;
    virtual int32_t requestQuandelLatency(int32_t &a, int32_t &b) = 0;
    virtual int32_t setAecOutConfig(bool a, bool b, int32_t c, int32_t d, const std::vector<int32_t> &e) = 0;
    virtual int32_t startCapture(int32_t value, const char *text) = 0;
    virtual int32_t stopCapture(int32_t value) = 0;
    virtual int32_t notifyLineInStatus(int32_t a, int32_t b, int32_t c) = 0;
    virtual int32_t setVoipConfig(const std::vector<uint8_t> &bytes) = 0;
    virtual int32_t setMotionInfo(asp_motion_info_t &info) = 0;
    virtual int32_t getUltrasoundMetadata(int32_t seqId, int32_t prerollSamples) = 0;
    virtual int32_t setOrlinLedBrightness(int32_t a, int32_t b, int32_t c) = 0;
    virtual int32_t getDspTimestamp(int64_t in, int64_t &a, int64_t &b) = 0;
    virtual int32_t getAfePlaybackLatency(float &latency) = 0;
    virtual int32_t addAspEventHandler(AspEventHandler *handler) = 0;
    virtual int32_t removeAspEventHandler(AspEventHandler *handler) = 0;
    virtual int32_t setTqxLocalizationStimulus(const std::vector<int16_t> &samples) = 0;
    virtual int32_t unSetTqxLocalizationStimulus() = 0;
};

class VOXDSPCLIENT_EXPORT AspClientIpcFactory {
public:
    // The process-wide transport, made on the first call.
    static AspClientIpc *getInstance();
};

// The facade every user calls; each operation forwards to the transport.
class VOXDSPCLIENT_EXPORT AspClient {
public:
    static AspClient &getInstance();
    virtual ~AspClient();

    int32_t executeCommand(Parameter &parameter);
    int32_t notifyStatusWithTimestamp(asp_cmd_type_t command, int32_t value, const timespec &time);
    int32_t notifyArbitrationCalculate(const void *data, uint32_t length);
    int32_t requestErleWwSuppression(uint64_t start, uint64_t end, int32_t &suppress);
    int32_t requestSyncFrame(uint64_t &frame, std::vector<int8_t> &data);
    int32_t requestQuandelLatency(int32_t &a, int32_t &b);
    int32_t setAecOutConfig(bool a, bool b, int32_t c, int32_t d, const std::vector<int32_t> &e);
    int32_t startCapture(int32_t value, const char *text);
    int32_t stopCapture(int32_t value);
    int32_t notifyLineInStatus(int32_t a, int32_t b, int32_t c);
    int32_t setVoipConfig(const std::vector<uint8_t> &bytes);
    int32_t setMotionInfo(asp_motion_info_t &info);
    int32_t getUltrasoundMetadata(int32_t seqId, int32_t prerollSamples);
    int32_t setOrlinLedBrightness(int32_t a, int32_t b, int32_t c);
    int32_t getDspTimestamp(int64_t in, int64_t &a, int64_t &b);
    int32_t getAfePlaybackLatency(float &latency);
    int32_t addAspEventHandler(AspEventHandler *handler);
    int32_t removeAspEventHandler(AspEventHandler *handler);
    int32_t setTqxLocalizationStimulus(const std::vector<int16_t> &samples);
    int32_t unSetTqxLocalizationStimulus();
};

}  // namespace aspclient

#endif
