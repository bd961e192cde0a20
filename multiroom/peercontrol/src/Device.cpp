#include "oxad/Device.h"

#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr size_t kVisibleTail = 4;
}

Device::Device(const std::string &id) : mId(id) {}

Device::~Device() = default;

std::string Device::getObfuscatedId(const std::string &id) {
    if (id.size() <= kVisibleTail) return std::string(id.size(), '*');
    return std::string(id.size() - kVisibleTail, '*') + id.substr(id.size() - kVisibleTail);
}

std::string Device::getLoggableId(const std::string &id) {
    OSInterface *osi = Vp::mosi;
    return osi && osi->debugBuild() ? id : getObfuscatedId(id);
}

std::string Device::loggableId() const {
    auto lock = TrackedLock(mMutex, "Device", "loggableId");
    return getLoggableId(mId);
}

std::string Device::uniqueId() const {
    auto lock = TrackedLock(mMutex, "Device", "uniqueId");
    return mId;
}

int Device::timeSyncPort() const {
    auto lock = TrackedLock(mMutex, "Device", "timeSyncPort");
    return mTimeSyncPort;
}

void Device::timeSyncPort(int port) {
    auto lock = TrackedLock(mMutex, "Device", "timeSyncPort");
    mTimeSyncPort = port;
}

double Device::timeSyncDriftOffset() const {
    auto lock = TrackedLock(mMutex, "Device", "timeSyncDriftOffset");
    return mTimeSyncDriftOffset;
}

void Device::timeSyncDriftOffset(double ppm) {
    auto lock = TrackedLock(mMutex, "Device", "timeSyncDriftOffset");
    mTimeSyncDriftOffset = ppm;
}

double Device::timeSyncDriftTolerance() const {
    auto lock = TrackedLock(mMutex, "Device", "timeSyncDriftTolerance");
    return mTimeSyncDriftTolerance;
}

void Device::timeSyncDriftTolerance(double ppm) {
    auto lock = TrackedLock(mMutex, "Device", "timeSyncDriftTolerance");
    mTimeSyncDriftTolerance = ppm;
}

std::string Device::type() const {
    auto lock = TrackedLock(mMutex, "Device", "type");
    return mType;
}

void Device::type(const std::string &typeId) {
    auto lock = TrackedLock(mMutex, "Device", "type");
    mType = typeId;
}

std::string Device::timeCrystalId() const {
    auto lock = TrackedLock(mMutex, "Device", "timeCrystalId");
    return mTimeCrystalId;
}

void Device::timeCrystalId(const std::string &id) {
    auto lock = TrackedLock(mMutex, "Device", "timeCrystalId");
    mTimeCrystalId = id;
}

std::string Device::timeDomainClusterId() const {
    auto lock = TrackedLock(mMutex, "Device", "timeDomainClusterId");
    return mTimeDomainClusterId;
}

void Device::timeDomainClusterId(const std::string &id) {
    auto lock = TrackedLock(mMutex, "Device", "timeDomainClusterId");
    mTimeDomainClusterId = id;
}

std::set<SpeakerChannel> Device::assignedChannels() const {
    auto lock = TrackedLock(mMutex, "Device", "assignedChannels");
    return mAssignedChannels;
}

void Device::assignedChannels(const std::set<SpeakerChannel> &channels) {
    auto lock = TrackedLock(mMutex, "Device", "assignedChannels");
    mAssignedChannels = channels;
}

uint8_t Device::timeSyncServerScore() const {
    auto lock = TrackedLock(mMutex, "Device", "timeSyncServerScore");
    return mTimeSyncServerScore;
}

void Device::timeSyncServerScore(uint8_t score) {
    auto lock = TrackedLock(mMutex, "Device", "timeSyncServerScore");
    mTimeSyncServerScore = score;
}

uint32_t Device::address() const {
    auto lock = TrackedLock(mMutex, "Device", "address");
    return mAddress;
}

void Device::address(uint32_t ipv4) {
    auto lock = TrackedLock(mMutex, "Device", "address");
    mAddress = ipv4;
}

int16_t Device::audioSourceDeviceScore() const {
    auto lock = TrackedLock(mMutex, "Device", "audioSourceDeviceScore");
    return mAudioSourceDeviceScore;
}

void Device::audioSourceDeviceScore(int16_t score) {
    auto lock = TrackedLock(mMutex, "Device", "audioSourceDeviceScore");
    mAudioSourceDeviceScore = score;
}

bool Device::isPlaying() const {
    auto lock = TrackedLock(mMutex, "Device", "isPlaying");
    return mIsPlaying;
}

void Device::isPlaying(bool playing) {
    auto lock = TrackedLock(mMutex, "Device", "isPlaying");
    mIsPlaying = playing;
}

std::string Device::deviceInfoDigest() const {
    auto lock = TrackedLock(mMutex, "Device", "deviceInfoDigest");
    return mDeviceInfoDigest;
}

void Device::deviceInfoDigest(const std::string &digest) {
    auto lock = TrackedLock(mMutex, "Device", "deviceInfoDigest");
    mDeviceInfoDigest = digest;
}

std::shared_ptr<X509> Device::controlPlaneCertificate() const {
    auto lock = TrackedLock(mMutex, "Device", "controlPlaneCertificate");
    return mControlPlaneCertificate;
}

void Device::controlPlaneCertificate(std::shared_ptr<X509> certificate) {
    auto lock = TrackedLock(mMutex, "Device", "controlPlaneCertificate");
    mControlPlaneCertificate = std::move(certificate);
}

std::shared_ptr<NiceNameUtil> Device::niceNameUtil() const {
    auto lock = TrackedLock(mMutex, "Device", "niceNameUtil");
    return mNiceNameUtil;
}

void Device::niceNameUtil(std::shared_ptr<NiceNameUtil> features) {
    auto lock = TrackedLock(mMutex, "Device", "niceNameUtil");
    mNiceNameUtil = features ? std::move(features) : std::make_shared<NiceNameUtil>();
}

bool NiceNameUtil::isFeaturePresent(const std::string &name) const { return mFeatures.count(name) != 0; }

bool NiceNameUtil::getFeatureValueAsBool(const std::string &name) const {
    auto it = mFeatures.find(name);
    return it != mFeatures.end() && it->second == "true";
}

bool Device::deviceIdLessThan(const std::shared_ptr<Device> &a, const std::shared_ptr<Device> &b) {
    return a->uniqueId() < b->uniqueId();
}

PeerReachabilityTester::~PeerReachabilityTester() = default;

void PeerReachabilityTester::test(const std::set<std::shared_ptr<Device>> &devices) {
    OXAD_LOG(kLogInfo, "PeerReachabilityTester:test:start");
    OXAD_LOG(kLogInfo, "PeerReachabilityTester:test:done");
}

}  // namespace Oxad
