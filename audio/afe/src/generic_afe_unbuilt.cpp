// The operations of the front end whose blocks and state are not built yet
// answer as a front end configured without those blocks: nothing happens and
// the neutral value (0, null, false) comes back. The slots that exist only
// for the order answer their fixed constants.
#include "generic_afe.h"

namespace voxdsp {

void GenericAFE::emptySlot15(...) { }
void GenericAFE::emptySlot16(...) { }
int GenericAFE::emptySlot19(...) { return 0; }
int GenericAFE::emptySlot20(...) { return 0; }
int GenericAFE::emptySlot21(...) { return 0; }
void GenericAFE::setWakewordMetadata(const char *) {}
void GenericAFE::setSpeakerVolumeIndex(int32_t) {}
void GenericAFE::emptySlot26(...) { }
void GenericAFE::setSpeakerActualVolume_dB(int32_t) {}
int32_t GenericAFE::getNDVCFreezeStatus() { return 0; }
int GenericAFE::registerNDVCFreezeCallback(const AfeCallback &, int32_t *) { return 0; }
int GenericAFE::unregisterNDVCFreezeCallback() { return 0; }
void GenericAFE::setNDVCMode(int32_t) {}
int32_t GenericAFE::setNDVCMaxVolume(int32_t, int32_t) { return 0; }
int GenericAFE::registerNDVCCallback(const AfeValueCallback &, int32_t) { return 0; }
int GenericAFE::unregisterNDVCCallback() { return 0; }
void GenericAFE::setInPlayback(int32_t) {}
void GenericAFE::setMonoGenMixerGain(int32_t, float) {}
void GenericAFE::calculateMeanSquared(Frame<float> &, Frame<float> &) {}
void GenericAFE::getPlaybackPowerMeanSquared(float, Frame<float> &) {}
void GenericAFE::setCrossoverConfig(const int32_t *) {}
void GenericAFE::setTupleVolumeCurve(int32_t) {}
void GenericAFE::setInAlarm(int32_t) {}
void GenericAFE::setInAlarmForward(int32_t) {}
void GenericAFE::setInMusicAlarm(int32_t) {}
void GenericAFE::setTapDetectionState(int32_t, int32_t) {}
void GenericAFE::setInMusic(int32_t) {}
void GenericAFE::setUtteranceStart() {}
void GenericAFE::setUtteranceEnd() {}
void GenericAFE::setAVLContentType(int32_t) {}
void GenericAFE::forceAVLcontentType(int32_t) {}
int GenericAFE::setAudioContentType(int32_t) { return 0; }
void GenericAFE::setMusicAVLOnOff(int32_t) {}
void GenericAFE::setInAVLMode(int32_t) {}
void GenericAFE::setAcousticEventDetectorState(int32_t) {}
int32_t GenericAFE::getAVLLatencySamples() { return 0; }
void GenericAFE::getPlaybackPowerInfo(float *, int32_t) {}
void GenericAFE::getAudioFeaturesJSON(char *, int32_t) {}
void GenericAFE::getArbitrationDataJSON(char *, int32_t) {}
void GenericAFE::getArbitrationFeatures(ArbitrationFeatures *) {}
void GenericAFE::getArbitrationDataChecked(ArbitrationData *) {}
void GenericAFE::getArbitrationDataBestToAnswer(ArbitrationData *) {}
void GenericAFE::getArbitrationData(ArbitrationData *) {}
int32_t GenericAFE::getBestToListenSequence() { return 0; }
int32_t GenericAFE::getBestToAnswerSequence() { return 0; }
void GenericAFE::resetArbitration() {}
void GenericAFE::processArbitration(Frame<float> &) {}
void GenericAFE::setSystemPGAGain(float) {}
void GenericAFE::setSystemADCGain(float) {}
void GenericAFE::setOXAMode(int32_t) {}
void GenericAFE::setOXAClusterConfig(int32_t) {}
void GenericAFE::setOXALocalConfigReq(int32_t) {}
void GenericAFE::getOXALocalConfigInfo(int32_t *) {}
int GenericAFE::setUserEQ(int32_t, int32_t) { return 0; }
int GenericAFE::resetUserEq(const std::vector<int32_t> &, UserEqBandLevels *) { return 0; }
void GenericAFE::setBatteryVoltage(float) {}
void GenericAFE::emptySlot97(...) { }
void GenericAFE::emptySlot98(...) { }
void GenericAFE::emptySlot99(...) { }
void GenericAFE::emptySlot100(...) { }
void GenericAFE::emptySlot101(...) { }
void GenericAFE::setAraReferenceBeam(const int32_t *, int32_t) {}
void GenericAFE::emptySlot104(...) { }
void GenericAFE::inVoiceMessaging(int32_t) {}
void GenericAFE::emptySlot109(...) { }
int GenericAFE::emptySlot110(...) { return 1; }
void GenericAFE::setActiveInputSource(int32_t) {}
void GenericAFE::emptySlot112(...) { }
void GenericAFE::startAFEDiagnostics() {}
void GenericAFE::stopAFEDiagnostics() {}
void GenericAFE::getAFEDiagnosticsData(tAFEDiagData *) {}
void GenericAFE::startVoIPDiagnostics() {}
void GenericAFE::stopVoIPDiagnostics() {}
void GenericAFE::getVoIPDiagnosticsData(VoipDiagnosticsData *) {}
void GenericAFE::emptySlot120(...) { }
int GenericAFE::emptySlot123(...) { return -1; }
int GenericAFE::emptySlot124(...) { return 0; }
int GenericAFE::emptySlot125(...) { return -1; }
void GenericAFE::emptySlot126(...) { }
int GenericAFE::setVOIPParam(int32_t, const uint8_t *) { return 0; }
int GenericAFE::getVOIPParam(int32_t, uint8_t *) { return 0; }
int GenericAFE::processRoomDetection(int32_t, Frame<float> &) { return 0; }
int GenericAFE::emptySlot134(...) { return 0; }
int GenericAFE::emptySlot136(...) { return 0; }
int GenericAFE::emptySlot140(...) { return 0; }
int GenericAFE::emptySlot141(...) { return 0; }
void GenericAFE::emptySlot143(...) { }
void GenericAFE::emptySlot153(...) { }
void GenericAFE::setRoomEQ(int32_t) {}
const char * GenericAFE::getDebugInfo() { return nullptr; }
void GenericAFE::emptySlot159(...) { }
void GenericAFE::emptySlot160(...) { }
void GenericAFE::emptySlot161(...) { }
void GenericAFE::emptySlot162(...) { }
void GenericAFE::emptySlot163(...) { }
void GenericAFE::emptySlot164(...) { }
void GenericAFE::emptySlot165(...) { }
void GenericAFE::setMotionInfo(const uint8_t *) {}
float GenericAFE::getMicRMSLevel() { return 0.0f; }
int GenericAFE::emptySlot168(...) { return 1; }
int GenericAFE::processVoiceMultiMic(Frame<float> &, Frame<float> &, Frame<float> &, int32_t) { return 0; }
int GenericAFE::applySpeakerVolume(int32_t) { return 0; }
void GenericAFE::setNDVCFreezeState(int32_t) {}
int GenericAFE::notifyNDVCFreeze() { return 0; }
void GenericAFE::updateNDVCFreeze() {}
void GenericAFE::wakewordStartDetected() {}
void GenericAFE::wakewordEndDetected() {}
void GenericAFE::selectRoomEQ(int32_t) {}
int32_t GenericAFE::getBeamSelectorState() { return 0; }
void GenericAFE::emptySlot189(...) { }
void GenericAFE::emptySlot190(...) { }

}  // namespace voxdsp
