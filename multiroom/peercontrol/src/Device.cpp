/*
 * Keeps what is known about one peer device and answers capability questions from it. Most
 * accessors are thin: they pass a member and their own name to read or write. The decisions on
 * OXASP music and gapless playback combine several such reads, so a setter on another thread can
 * change one property between two of them. Capability objects are handed out as shared pointers to
 * const, which lets a decision work on one object even if it is replaced meanwhile. The ids in
 * this class's own log lines go through loggableId.
 */
#include "oxad/Device.h"

#include <algorithm>

#include "oxad/CommonUtil.h"
#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr size_t kVisibleTail = 4;
}

Device::Device(const std::string &id) : mId(id) {}

Device::~Device() = default;

// Masks all but the last four characters and keeps the length: "ABCDEFGH" becomes "****EFGH". An
// id of four characters or fewer is masked whole, since its tail would be the entire id.
std::string Device::getObfuscatedId(const std::string &id) {
    if (id.size() <= kVisibleTail) return std::string(id.size(), '*');
    return std::string(id.size() - kVisibleTail, '*') + id.substr(id.size() - kVisibleTail);
}

std::string Device::getLoggableId(const std::string &id) {
    OSInterface *osi = Vp::mosi;
    // The full id appears only when an OS interface is set and reports a debug build; before one
    // is set, ids are masked.
    return osi && osi->debugBuild() ? id : getObfuscatedId(id);
}

std::string Device::loggableId() const {
    // The lock is taken here by hand, so mId is read directly instead of through uniqueId.
    auto lock = TrackedLock(mMutex, "Device", "loggableId");
    return getLoggableId(mId);
}

std::string Device::uniqueId() const { return read(mId, "uniqueId"); }
int Device::timeSyncPort() const { return read(mTimeSyncPort, "timeSyncPort"); }
void Device::timeSyncPort(int port) { write(mTimeSyncPort, port, "timeSyncPort"); }
int Device::dataPlanePort() const { return read(mDataPlanePort, "dataPlanePort"); }
void Device::dataPlanePort(int port) { write(mDataPlanePort, port, "dataPlanePort"); }
int Device::controlPlanePort() const { return read(mControlPlanePort, "controlPlanePort"); }
void Device::controlPlanePort(int port) { write(mControlPlanePort, port, "controlPlanePort"); }
// The set is returned by value: changing it does not change the device, and the setter replaces
// the whole set rather than adding to it.
std::set<std::string> Device::oxaspMusicCodecs() const { return read(mOxaspMusicCodecs, "oxaspMusicCodecs"); }
void Device::oxaspMusicCodecs(const std::set<std::string> &codecs) {
    write(mOxaspMusicCodecs, codecs, "oxaspMusicCodecs");
}
void Device::acceptsUnmixableOxasp(bool accepts) { write(mAcceptsUnmixableOxasp, accepts, "acceptsUnmixableOxasp"); }
std::set<int> Device::playerVersions() const { return read(mPlayerVersions, "playerVersions"); }
void Device::playerVersions(const std::set<int> &versions) { write(mPlayerVersions, versions, "playerVersions"); }

// The order of the checks matters. ZELT is accepted and LineIn refused before the type, mixability
// or codecs are looked at; only the other clients reach the device's own capabilities.
bool Device::isOxaspMusicSupported(ClientId client, const std::string &mimeType, bool mixable) const {
    if (client == ClientId::ZELT) return true;
    if (client == ClientId::LineIn) return false;
    // Compared as whole strings, so a type with parameters appended does not match here and goes
    // on to the codec check.
    static const char *const kNeverOxasp[] = {"audio/eac3", "audio/ac3", "audio/eac3-joc", "audio/mpeg-h"};
    for (const char *type : kNeverOxasp) {
        if (mimeType == type) return false;
    }
    // Unmixable audio needs the device's explicit consent; mixable audio skips this read
    // altogether.
    if (!mixable && !read(mAcceptsUnmixableOxasp, "isOxaspMusicSupported")) return false;
    const std::set<std::string> codecs = oxaspMusicCodecs();
    // Any type containing "flac", such as "audio/x-flac", needs "Flac" in the set, and everything
    // else needs "Opus": "audio/mpeg" is supported only if the device lists "Opus". The search is
    // case-sensitive.
    return codecs.count(mimeType.find("flac") != std::string::npos ? "Flac" : "Opus") != 0;
}

std::shared_ptr<const Device::GaplessPlayback> Device::gaplessPlayback() const {
    return read(mGaplessPlayback, "gaplessPlayback");
}
void Device::gaplessPlayback(std::shared_ptr<const GaplessPlayback> capability) {
    write(mGaplessPlayback, std::move(capability), "gaplessPlayback");
}

// Checks in turn that the device has a gapless capability, that the client is covered, and that
// the content type is listed for the transport. The first failure logs its reason and ends the
// check. Client ids and content may each be absent, and each then has its own default.
bool Device::isGaplessPlaybackSupported(ClientId client, bool oxasp, const std::string &contentType) const {
    const std::string id = loggableId();
    // One pointer is held for the whole check, so a capability replaced meanwhile can neither
    // vanish nor mix with the new one.
    const std::shared_ptr<const GaplessPlayback> g = gaplessPlayback();
    if (!g) {
        OXAD_LOG(kLogInfo, "Device:isGaplessPlaybackSupported:device=%s, reason=no support for any gapless features",
                 id.c_str());
        return false;
    }
    const std::string clientName = CommonUtil::toString(client);
    const std::string transport = oxasp ? "OXASP" : "Classic";
    // This default counts only when the device sent no client ids. A list that is present replaces
    // it, so an empty list refuses even AudioPlayer.
    bool clientOk = client == ClientId::AudioPlayer;
    if (g->hasClientIds) {
        clientOk = std::find(g->clientIds.begin(), g->clientIds.end(), clientName) != g->clientIds.end();
    } else {
        OXAD_LOG(kLogInfo, "Device:isGaplessPlaybackSupported:device=%s, reason=no clientIds, assuming AudioPlayer support",
                 id.c_str());
    }
    if (!clientOk) {
        OXAD_LOG(kLogInfo, "Device:isGaplessPlaybackSupported:device=%s, reason=clientId %s not supported", id.c_str(),
                 clientName.c_str());
        return false;
    }
    // Absent content means that any type is fine over OXASP and none over Classic. Content that is
    // present but lacks the transport is refused further down.
    if (!g->hasContent) {
        OXAD_LOG(kLogInfo, "Device:isGaplessPlaybackSupported:device=%s, reason=no content, assuming OXASP(any) support",
                 id.c_str());
        if (!oxasp) {
            OXAD_LOG(kLogInfo, "Device:isGaplessContentSupported:device=%s, reason=no %s transport support", id.c_str(),
                     "Classic");
        }
        return oxasp;
    }
    auto types = g->content.find(transport);
    if (types == g->content.end()) {
        OXAD_LOG(kLogInfo, "Device:isGaplessContentSupported:device=%s, reason=no %s transport support", id.c_str(),
                 transport.c_str());
        return false;
    }
    for (const std::string &type : types->second) {
        // "any" in the device's list is a wildcard; the same word passed as contentType has no
        // special meaning.
        if (type == contentType || type == "any") return true;
    }
    OXAD_LOG(kLogInfo, "Device:isGaplessContentSupported:device=%s, transport=%s, reason=%s not supported", id.c_str(),
             transport.c_str(), contentType.c_str());
    return false;
}

bool Device::canDeferGaplessTransitions() const {
    // The null test and the read use the same local pointer; calling gaplessPlayback twice could
    // see two different values.
    const std::shared_ptr<const GaplessPlayback> g = gaplessPlayback();
    return g && g->deferTransitions;
}

std::set<std::string> Device::bugfixes() const { return read(mBugfixes, "bugfixes"); }
void Device::bugfixes(const std::set<std::string> &fixes) { write(mBugfixes, fixes, "bugfixes"); }
bool Device::hasBugfix(const std::string &name) const { return bugfixes().count(name) != 0; }

bool Device::isTCPOxaspMusicSupportedOnTrack(const std::string &) const { return false; }
bool Device::supportsNetworkEventWake() const { return read(mNetworkEventWake, "supportsNetworkEventWake"); }
void Device::supportsNetworkEventWake(bool supported) {
    write(mNetworkEventWake, supported, "supportsNetworkEventWake");
}

// The metrics go to the log only, as one line of key=value pairs; fatal is printed as 0 or 1 and
// changes nothing else.
void Device::reportMetricToSource(const std::map<std::string, std::string> &metrics, bool fatal) {
    OXAD_LOG(kLogInfo, "Device:reportMetricToSource:device=%s,fatal=%d,metrics=%s", loggableId().c_str(), int(fatal),
             CommonUtil::toString(metrics).c_str());
}
double Device::timeSyncDriftOffset() const { return read(mTimeSyncDriftOffset, "timeSyncDriftOffset"); }
void Device::timeSyncDriftOffset(double ppm) { write(mTimeSyncDriftOffset, ppm, "timeSyncDriftOffset"); }
double Device::timeSyncDriftTolerance() const { return read(mTimeSyncDriftTolerance, "timeSyncDriftTolerance"); }
void Device::timeSyncDriftTolerance(double ppm) { write(mTimeSyncDriftTolerance, ppm, "timeSyncDriftTolerance"); }
std::string Device::type() const { return read(mType, "type"); }
void Device::type(const std::string &typeId) { write(mType, typeId, "type"); }
std::string Device::timeCrystalId() const { return read(mTimeCrystalId, "timeCrystalId"); }
void Device::timeCrystalId(const std::string &id) { write(mTimeCrystalId, id, "timeCrystalId"); }
std::string Device::timeDomainClusterId() const { return read(mTimeDomainClusterId, "timeDomainClusterId"); }
void Device::timeDomainClusterId(const std::string &id) { write(mTimeDomainClusterId, id, "timeDomainClusterId"); }
std::set<SpeakerChannel> Device::assignedChannels() const { return read(mAssignedChannels, "assignedChannels"); }
void Device::assignedChannels(const std::set<SpeakerChannel> &channels) {
    write(mAssignedChannels, channels, "assignedChannels");
}
uint8_t Device::timeSyncServerScore() const { return read(mTimeSyncServerScore, "timeSyncServerScore"); }
void Device::timeSyncServerScore(uint8_t score) { write(mTimeSyncServerScore, score, "timeSyncServerScore"); }
uint32_t Device::address() const { return read(mAddress, "address"); }
void Device::address(uint32_t ipv4) { write(mAddress, ipv4, "address"); }
int16_t Device::audioSourceDeviceScore() const { return read(mAudioSourceDeviceScore, "audioSourceDeviceScore"); }
void Device::audioSourceDeviceScore(int16_t score) { write(mAudioSourceDeviceScore, score, "audioSourceDeviceScore"); }
bool Device::isPlaying() const { return read(mIsPlaying, "isPlaying"); }
void Device::isPlaying(bool playing) { write(mIsPlaying, playing, "isPlaying"); }
std::string Device::deviceInfoDigest() const { return read(mDeviceInfoDigest, "deviceInfoDigest"); }
void Device::deviceInfoDigest(const std::string &digest) { write(mDeviceInfoDigest, digest, "deviceInfoDigest"); }
std::string Device::audioOutputConfig() const { return read(mAudioOutputConfig, "audioOutputConfig"); }
void Device::audioOutputConfig(const std::string &config) { write(mAudioOutputConfig, config, "audioOutputConfig"); }
std::shared_ptr<X509> Device::controlPlaneCertificate() const {
    return read(mControlPlaneCertificate, "controlPlaneCertificate");
}
void Device::controlPlaneCertificate(std::shared_ptr<X509> certificate) {
    write(mControlPlaneCertificate, std::move(certificate), "controlPlaneCertificate");
}
std::shared_ptr<NiceNameUtil> Device::niceNameUtil() const { return read(mNiceNameUtil, "niceNameUtil"); }
void Device::niceNameUtil(std::shared_ptr<NiceNameUtil> features) {
    // Null is replaced by a default-constructed object, so clearing the features does not leave a
    // null pointer for callers to meet.
    write(mNiceNameUtil, features ? std::move(features) : std::make_shared<NiceNameUtil>(), "niceNameUtil");
}

// Presence says nothing about the value: a feature set to "false" is present, while
// getFeatureValueAsBool returns false for it.
bool NiceNameUtil::isFeaturePresent(const std::string &name) const { return mFeatures.count(name) != 0; }

bool NiceNameUtil::getFeatureValueAsBool(const std::string &name) const {
    auto it = mFeatures.find(name);
    // Only the exact text "true" counts; "True", "1" and an absent feature all give false.
    return it != mFeatures.end() && it->second == "true";
}

// Orders by id as text, so "10" comes before "9". Both pointers must be non-null. Two objects with
// the same id count as equivalent, and a set ordered by this would keep only one.
bool Device::deviceIdLessThan(const std::shared_ptr<Device> &a, const std::shared_ptr<Device> &b) {
    return a->uniqueId() < b->uniqueId();
}

PeerReachabilityTester::~PeerReachabilityTester() = default;

void PeerReachabilityTester::test(const std::set<std::shared_ptr<Device>> &devices) {
    OXAD_LOG(kLogInfo, "PeerReachabilityTester:test:start");
    OXAD_LOG(kLogInfo, "PeerReachabilityTester:test:done");
}

}  // namespace Oxad
