// The exported C functions of the adapter: each logs its name, obtains the
// adapter (creating an uninitialised one when there is none) and forwards.
#include "talkadapter/SipUserAgentInterface.h"

using commsPackage::Logger;
using commsPackage::commsInterface::SipUserAgentInterface;

namespace {

constexpr char kTag[] = "SipUserAgent";
const int kSuccess = 0;
const int kFailure = -1;
const int kNoInstance = -2;
const int kNullArgument = -4;

SipUserAgentInterface *adapter(const char *name) {
    Logger::logDebug(name, kTag);
    return SipUserAgentInterface::getInstance();
}

int result(bool ok) { return ok ? kSuccess : kFailure; }

}  // namespace

#define ADAPTER_OR_FAIL(name)                             \
    SipUserAgentInterface *instance = adapter(name);      \
    if (instance == nullptr) return kNoInstance

extern "C" {

int SipUserAgentInterface_create(SipUserAgentInterfaceCreateParameters parameters) {
    ADAPTER_OR_FAIL("SipUserAgentInterface_create");
    return result(instance->initialize(parameters));
}

int SipUserAgentInterface_delete() {
    ADAPTER_OR_FAIL("SipUserAgentInterface_delete");
    instance->shutdown();
    SipUserAgentInterface::destroyInstance();
    return kSuccess;
}

int SipUserAgentInterface_isInitialized() {
    ADAPTER_OR_FAIL("SipUserAgentInterface_isInitialized");
    return instance->isInitialized() ? 1 : 0;
}

int SipUserAgentInterface_addSipUserAgentEventObserver(SipUserAgentEventObserverInterface o) {
    ADAPTER_OR_FAIL("SipUserAgentInterface_addSipUserAgentEventObserver");
    instance->addSipUserAgentEventObserver(o);
    return kSuccess;
}

int SipUserAgentInterface_removeSipUserAgentEventObserver(SipUserAgentEventObserverInterface o) {
    ADAPTER_OR_FAIL("SipUserAgentInterface_removeSipUserAgentEventObserver");
    instance->removeSipUserAgentEventObserver(o);
    return kSuccess;
}

int SipUserAgentInterface_addSipUserAgentStateObserver(SipUserAgentStateObserverInterface o) {
    ADAPTER_OR_FAIL("SipUserAgentInterface_addSipUserAgentStateObserver");
    instance->addSipUserAgentStateObserver(o);
    return kSuccess;
}

int SipUserAgentInterface_removeSipUserAgentStateObserver(SipUserAgentStateObserverInterface o) {
    ADAPTER_OR_FAIL("SipUserAgentInterface_removeSipUserAgentStateObserver");
    instance->removeSipUserAgentStateObserver(o);
    return kSuccess;
}

int SipUserAgentInterface_addSipUserAgentFocusManagerObserver(SipUserAgentFocusManagerObserverInterface o) {
    ADAPTER_OR_FAIL("SipUserAgentInterface_addSipUserAgentFocusManagerObserver");
    instance->addSipUserAgentFocusObserver(o);
    return kSuccess;
}

int SipUserAgentInterface_removeSipUserAgentFocusManagerObserver(SipUserAgentFocusManagerObserverInterface o) {
    ADAPTER_OR_FAIL("SipUserAgentInterface_removeSipUserAgentFocusManagerObserver");
    instance->removeSipUserAgentFocusObserver(o);
    return kSuccess;
}

int SipUserAgentInterface_addDtmfObserver(DtmfObserverInterface o) {
    ADAPTER_OR_FAIL("SipUserAgentInterface_addDtmfObserver");
    instance->addDtmfObserver(o);
    return kSuccess;
}

int SipUserAgentInterface_removeDtmfObserver(DtmfObserverInterface o) {
    ADAPTER_OR_FAIL("SipUserAgentInterface_removeDtmfObserver");
    instance->removeDtmfObserver(o);
    return kSuccess;
}

int SipUserAgentInterface_handleDirective(const char *name, const char *payload) {
    ADAPTER_OR_FAIL("SipUserAgentInterface_handleDirective");
    if (name == nullptr || payload == nullptr) return kNullArgument;
    return result(instance->handleDirective(name, payload));
}

SipUserAgentStateContext SipUserAgentInterface_getSipUserAgentStateContext() {
    return adapter("SipUserAgentInterface_getSipUserAgentStateContext")->getSipUserAgentStateContext();
}

int SipUserAgentInterface_handleNetworkConnectivityEvent(bool connected) {
    ADAPTER_OR_FAIL("SipUserAgentInterface_handleNetworkConnectivityEvent");
    return result(instance->handleNetworkConnectivityEvent(connected));
}

int SipUserAgentInterface_handleQvxConnectivityEvent(bool connected) {
    ADAPTER_OR_FAIL("SipUserAgentInterface_handleQvxConnectivityEvent");
    return result(instance->handleQvxConnectivityEvent(connected));
}

int SipUserAgentInterface_handleRegistrationStatusChange(bool registered) {
    ADAPTER_OR_FAIL("SipUserAgentInterface_handleRegistrationStatusChange");
    return result(instance->handleRegistrationStatusChange(registered));
}

int SipUserAgentInterface_acceptCall() {
    ADAPTER_OR_FAIL("SipUserAgentInterface_acceptCall");
    instance->acceptCall();
    return kSuccess;
}

int SipUserAgentInterface_sendDTMF(DTMFTone tone) {
    SipUserAgentInterface *instance =
        adapter(("SipUserAgentInterface_sendDTMF: dtmf = " + std::to_string(static_cast<int32_t>(tone))).c_str());
    instance->sendDtmf(tone);
    return kSuccess;
}

int SipUserAgentInterface_stopCall() {
    ADAPTER_OR_FAIL("SipUserAgentInterface_stopCall");
    instance->hangupCall();
    return kSuccess;
}

int SipUserAgentInterface_muteOther() {
    ADAPTER_OR_FAIL("SipUserAgentInterface_muteOther");
    instance->muteOther();
    return kSuccess;
}

int SipUserAgentInterface_unmuteOther() {
    ADAPTER_OR_FAIL("SipUserAgentInterface_unmuteOther");
    instance->unmuteOther();
    return kSuccess;
}

int SipUserAgentInterface_muteSelf() {
    ADAPTER_OR_FAIL("SipUserAgentInterface_muteSelf");
    instance->muteSelf();
    return kSuccess;
}

int SipUserAgentInterface_unmuteSelf() {
    ADAPTER_OR_FAIL("SipUserAgentInterface_unmuteSelf");
    instance->unmuteSelf();
    return kSuccess;
}

int SipUserAgentInterface_enableVideo() {
    ADAPTER_OR_FAIL("SipUserAgentInterface_enableVideo");
    instance->enableVideo();
    return kSuccess;
}

int SipUserAgentInterface_disableVideo() {
    ADAPTER_OR_FAIL("SipUserAgentInterface_disableVideo");
    instance->disableVideo();
    return kSuccess;
}

int SipUserAgentInterface_setMediaFrameworkConfig(MediaFrameworkConfig config) {
    ADAPTER_OR_FAIL("SipUserAgentInterface_setMediaFrameworkConfig");
    instance->setMediaFrameworkConfig(config);
    return kSuccess;
}

int SipUserAgentInterface_setDeviceVersion(const char *version, int number) {
    ADAPTER_OR_FAIL("SipUserAgentInterface_setDeviceVersion");
    if (version == nullptr) return kNullArgument;
    instance->setDeviceVersion(version, number);
    return kSuccess;
}

int SipUserAgentInterface_handleXQZMMetricsRegionChangeEvent(const char *region) {
    ADAPTER_OR_FAIL("SipUserAgentInterface_handleXQZMMetricsRegionChangeEvent");
    if (region == nullptr) return kNullArgument;
    instance->handleXQZMMetricsRegionChangeEvent(region);
    return kSuccess;
}

}  // extern "C"
