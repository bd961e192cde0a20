// The proxy of one peer speaker (or of this one): its id, its time-sync
// parameters from discovery and its network-change hook.
#ifndef OXAD_DEVICE_H
#define OXAD_DEVICE_H

#include <openssl/x509.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <utility>

#include "oxad/EngineEnums.h"
#include "oxad/NetworkState.h"
#include "oxad/TrackedLock.h"
#include "oxaengine_export.h"

namespace Oxad {

// The features a peer announced with its name: text keys to text values.
class OXA_EXPORT NiceNameUtil {
public:
    NiceNameUtil() = default;
    explicit NiceNameUtil(const std::map<std::string, std::string> &features) : mFeatures(features) {}
    bool isFeaturePresent(const std::string &name) const;
    // True when the feature is present with the value "true".
    bool getFeatureValueAsBool(const std::string &name) const;

private:
    std::map<std::string, std::string> mFeatures;
};

class OXA_EXPORT Device : public NetworkStateObserverInterface {
public:
    explicit Device(const std::string &id);
    ~Device() override;

    // The id unchanged on a debug build, masked otherwise.
    static std::string getLoggableId(const std::string &id);
    // All but the last four characters masked.
    static std::string getObfuscatedId(const std::string &id);
    std::string loggableId() const;
    std::string uniqueId() const;
    void onNetworkConnectionChanged(bool connected) override {}

    // Time-sync parameters the peer announced; each read and set under the
    // device's lock.
    int timeSyncPort() const;
    void timeSyncPort(int port);
    double timeSyncDriftOffset() const;
    void timeSyncDriftOffset(double ppm);
    double timeSyncDriftTolerance() const;
    void timeSyncDriftTolerance(double ppm);
    uint8_t timeSyncServerScore() const;
    void timeSyncServerScore(uint8_t score);
    // IPv4 address in host byte order; 0 when the device has none.
    uint32_t address() const;
    void address(uint32_t ipv4);
    // UDP port of the audio data plane, where the peer receives streams.
    int dataPlanePort() const;
    void dataPlanePort(int port);
    // TCP port of the control plane; part of the device's receiver key.
    int controlPlanePort() const;
    void controlPlanePort(int port);
    // The codecs ("Opus", "Flac") the peer announced it can receive as
    // OXASP music, and whether it takes streams that are not mixable.
    std::set<std::string> oxaspMusicCodecs() const;
    void oxaspMusicCodecs(const std::set<std::string> &codecs);
    void acceptsUnmixableOxasp(bool accepts);
    // Whether the device can take this stream as OXASP music: always for
    // the ZELT client, never for LineIn, Dolby or MPEG-H MIME types, nor an
    // unmixable stream the device does not accept; otherwise whether it
    // announced "Flac" (for a MIME type containing "flac") or "Opus".
    virtual bool isOxaspMusicSupported(ClientId client, const std::string &mimeType, bool mixable) const;
    // The gapless playback capability a peer announces: the clients it
    // plays gapless (none listed: AudioPlayer only), the content types per
    // transport ("OXASP", "Classic"; "any" matches every type; none listed:
    // any over OXASP), and whether it can defer gapless transitions.
    struct GaplessPlayback {
        bool hasClientIds = false;
        std::vector<std::string> clientIds;
        bool hasContent = false;
        std::map<std::string, std::vector<std::string>> content;
        bool deferTransitions = false;
    };
    // Empty while the peer announced no gapless support.
    std::shared_ptr<const GaplessPlayback> gaplessPlayback() const;
    void gaplessPlayback(std::shared_ptr<const GaplessPlayback> capability);
    virtual bool isGaplessPlaybackSupported(ClientId client, bool oxasp, const std::string &contentType) const;
    virtual bool canDeferGaplessTransitions() const;
    // The bug fixes ("transcoderFlush", "noWAVHeader", ...) the peer
    // announced.
    std::set<std::string> bugfixes() const;
    void bugfixes(const std::set<std::string> &fixes);
    virtual bool hasBugfix(const std::string &name) const;
    // OXASP over TCP; no peer of this system announces it.
    virtual bool isTCPOxaspMusicSupportedOnTrack(const std::string &mimeType) const;
    // The player protocol versions the peer supports.
    std::set<int> playerVersions() const;
    void playerVersions(const std::set<int> &versions);
    // The device can be woken from low power by network traffic.
    bool supportsNetworkEventWake() const;
    void supportsNetworkEventWake(bool supported);
    // Sends a metric or notification map to this device when it is a
    // stream's audio source; "fatal" asks it to drop the whole cluster.
    // So far no control plane carries it: the map is logged.
    virtual void reportMetricToSource(const std::map<std::string, std::string> &metrics, bool fatal);
    int16_t audioSourceDeviceScore() const;
    void audioSourceDeviceScore(int16_t score);
    // Device type id as text; empty while unknown.
    std::string type() const;
    void type(const std::string &typeId);
    // Id of the device's time crystal; empty while unknown.
    std::string timeCrystalId() const;
    void timeCrystalId(const std::string &id);
    // Id of the time domain the device belongs to; empty when none.
    std::string timeDomainClusterId() const;
    void timeDomainClusterId(const std::string &id);
    // The speaker channels the device plays; empty while unassigned.
    std::set<SpeakerChannel> assignedChannels() const;
    void assignedChannels(const std::set<SpeakerChannel> &channels);
    bool isPlaying() const;
    void isPlaying(bool playing);
    // Digest of the device's announced information; empty while unknown.
    std::string deviceInfoDigest() const;
    void deviceInfoDigest(const std::string &digest);
    // The audio output configuration the peer announced (a JSON object
    // text: its channel mask, type, ASP versions, stream codecs); empty
    // while unknown.
    std::string audioOutputConfig() const;
    void audioOutputConfig(const std::string &config);
    // Certificate of the peer's control plane; empty while unknown.
    std::shared_ptr<X509> controlPlaneCertificate() const;
    void controlPlaneCertificate(std::shared_ptr<X509> certificate);
    // The feature map the peer announced; never empty.
    std::shared_ptr<NiceNameUtil> niceNameUtil() const;
    void niceNameUtil(std::shared_ptr<NiceNameUtil> features);
    virtual bool isLocalDevice() const { return false; }
    // Strict order of devices by unique id.
    static bool deviceIdLessThan(const std::shared_ptr<Device> &a, const std::shared_ptr<Device> &b);

    static constexpr int kDefaultTimeSyncPort = 55444;
    static constexpr int kDefaultDataPlanePort = 55442;
    static constexpr int kDefaultControlPlanePort = 55443;

private:
    // A field read or written under the device's lock, the lock named after
    // the accessor.
    template <typename T>
    T read(const T &field, const char *accessor) const {
        auto lock = TrackedLock(mMutex, "Device", accessor);
        return field;
    }
    template <typename T>
    void write(T &field, T value, const char *accessor) {
        auto lock = TrackedLock(mMutex, "Device", accessor);
        field = std::move(value);
    }

    mutable TrackedMutex mMutex;
    std::string mId;
    int mTimeSyncPort = kDefaultTimeSyncPort;
    int mDataPlanePort = kDefaultDataPlanePort;
    int mControlPlanePort = kDefaultControlPlanePort;
    std::set<std::string> mOxaspMusicCodecs;
    bool mAcceptsUnmixableOxasp = false;
    std::set<int> mPlayerVersions;
    std::shared_ptr<const GaplessPlayback> mGaplessPlayback;
    std::set<std::string> mBugfixes;
    bool mNetworkEventWake = false;
    double mTimeSyncDriftOffset = 0.0;
    double mTimeSyncDriftTolerance = 0.0;
    uint8_t mTimeSyncServerScore = 0;
    int16_t mAudioSourceDeviceScore = 0;
    uint32_t mAddress = 0;
    std::string mType;
    std::string mTimeCrystalId;
    std::string mTimeDomainClusterId;
    std::set<SpeakerChannel> mAssignedChannels;
    bool mIsPlaying = false;
    std::string mDeviceInfoDigest;
    std::string mAudioOutputConfig;
    std::shared_ptr<X509> mControlPlaneCertificate;
    std::shared_ptr<NiceNameUtil> mNiceNameUtil = std::make_shared<NiceNameUtil>();
};

// The object that stands for this speaker.
class OXA_EXPORT LocalDevice : public Device {
public:
    using Device::Device;
    bool isLocalDevice() const override { return true; }
};

// Reachability tests (UDP, HTTP, HTTPS) of peer speakers.
class OXA_EXPORT PeerReachabilityTester {
public:
    virtual ~PeerReachabilityTester();
    // One round against the given speakers; blocks while it runs.
    virtual void test(const std::set<std::shared_ptr<Device>> &devices);
};

}  // namespace Oxad

#endif
