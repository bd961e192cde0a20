// The home-theater mapper, run on the TV of a home-theater cluster: it plays
// a calibration tone from every speaker in turn (device phase) and from the
// TV's left and right channels (Lumora phase), listens to the user (user
// phase), and collects each listening device's result per phase and its
// microphone recording, sent in segments. A state machine runs the phases
// one after another on a worker thread of its own.
//
// It also keeps the mapper's file store: microphone recordings and the
// double-buffered home-theater configuration. A configuration is written
// whole into the writable one of two directories, then the "configuration"
// link is switched to it, so a reader following the link always finds a
// complete set.
#ifndef OXAD_TQXMAPPER_H
#define OXAD_TQXMAPPER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "oxad/DeviceCluster.h"
#include "oxad/StateMachine.h"
#include "oxad/Timer.h"
#include "oxad/TrackedLock.h"
#include "oxaengine_export.h"

namespace Oxad {

class AudioPipeline;

namespace tqx {
enum class State : int {
    Idle = 0,
    DeviceMapping = 1,
    LumoraMapping = 2,
    UserMapping = 3,
    AllListeningResultsReceived = 4,
    MappingCalculate = 5,
    MappingComplete = 6
};
enum class Event : int {
    MappingNeeded = 0,
    DeviceListeningResultAvailable = 1,
    LumoraGamingModeEnabled = 2,
    LumoraListeningResultAvailable = 3,
    UserListeningResultAvailable = 4,
    AllMicrophoneDataAvailable = 5
};
}  // namespace tqx

class OXA_EXPORT TQXMapper : public StateMachine<tqx::State, tqx::Event> {
public:
    using State = tqx::State;
    using Event = tqx::Event;
    // Phase bits.
    static constexpr int kDevicePhase = 1;
    static constexpr int kLumoraPhase = 2;
    static constexpr int kUserPhase = 4;
    static constexpr std::chrono::milliseconds kToneSpacing{1500};
    static constexpr std::chrono::milliseconds kListenLead{500};
    static constexpr std::chrono::milliseconds kLumoraDuration{3000};
    static constexpr std::chrono::seconds kDistributionWait{10};
    static constexpr std::chrono::seconds kMicrophoneWait{10};
    // How long a phase waits for its tone's samples, and how often it looks
    // whether the mapper is going meanwhile.
    static constexpr std::chrono::seconds kReferenceWait{30};
    static constexpr std::chrono::milliseconds kReferencePoll{50};

    struct ListeningResults {
        std::string deviceResult;
        std::string lumoraResult;
        std::string userResult;
        std::shared_future<std::string> microphoneFile;
    };

    // Creates the data directories, finds the active configuration and
    // enters Idle.
    TQXMapper();
    ~TQXMapper() override;

    // A mapping request; refused (logged) unless this device is the TV of
    // the home-theater cluster named. It replaces a stored request.
    void onMapping(const std::string &url, const std::string &clusterId, const std::string &contentId, int phases,
                   const std::string &cookie);
    void onZVQGamingModeEnabled();
    void onListeningResult(std::shared_ptr<Device> device, int phase, const std::string &result);
    // A segment of a device's recording at its byte offset; the end-of-stream
    // segment tells the length. Segments at a negative offset, overlapping
    // bytes already written, beyond the announced end, a second end or any
    // segment after the file completed are refused (logged).
    void onMicrophoneData(const std::string &deviceId, int segmentOffset, const std::vector<uint8_t> &data,
                          bool endOfStream);

    // Who plays and who listens.
    static DeviceSet listeningCapableDevices(const DeviceSet &devices);
    static std::shared_ptr<Device> lumora(const DeviceSet &devices);
    bool isMappingRequestSane(const std::string &url, const std::string &clusterId, int phases,
                              const std::string &cookie);
    // The listening results so far, by device unique id.
    std::map<std::string, ListeningResults> listeningResults();
    int completedPhases();

    std::string dataDir() const;
    std::string microphoneDataDir() const;
    // Stores a configuration and makes it the active one.
    bool onConfigurations(const std::vector<uint8_t> &deviceConfig, const std::vector<uint8_t> &streamingConfig,
                          uint64_t channelMask);
    // The active configuration's channel mask; 0 (logged) when unreadable.
    uint64_t readChannelMask();

private:
    struct MicrophoneData {
        std::string path;
        std::ofstream stream;
        int32_t bytesReceived = 0;
        int32_t bytesExpected = -1;
        // Written byte ranges, by offset: a repeat would count twice.
        std::map<int32_t, int32_t> written;
        std::promise<std::string> completion;
    };

    std::string configDir(const char *name) const;
    void setUpDirectories();
    void initStateMachine();
    std::shared_ptr<DeviceCluster> requestCluster();
    // The state after `phase` (0: before the first) among the requested.
    State nextAfter(int phase);

    void onIdleEnter();
    void onMappingNeeded();
    void onDeviceMappingEnter();
    void onLUMORAMappingEnter();
    void onLUMORAMappingExit();
    void onLUMORAGamingModeEnabled();
    void onUserMappingEnter();
    void onResultAvailable(int phase, const char *operation, const char *line);
    void onAllListeningResultsReceivedEnter();
    void onAllMicrophoneDataAvailable();
    void onMappingCalculateEnter();
    void onMappingCompleteEnter();

    std::shared_ptr<AudioPipeline> calibrationTonePipeline(int phase, const std::string &url, const std::string &cookie,
                                                           std::shared_ptr<DeviceCluster> cluster,
                                                           const std::string &contentId, const DeviceSet &playback);
    bool waitForReference(const std::shared_ptr<AudioPipeline> &pipeline, std::vector<int16_t> *reference);
    void startListeningAndPlay(int phase, std::shared_ptr<AudioPipeline> pipeline, std::chrono::milliseconds duration,
                               const DeviceSet &playback, const DeviceSet &listeners,
                               const std::set<std::string> &periodIds);

    std::atomic<bool> mStopping{false};
    mutable TrackedMutex mMappingMutex;
    uint8_t mRequestedPhases = 0;
    uint8_t mCompletedPhases = 0;
    std::string mUrl;
    std::string mClusterId;
    std::string mContentId;
    std::string mCookie;
    std::map<std::string, ListeningResults> mListeningResults;
    std::map<std::string, std::shared_ptr<MicrophoneData>> mMicrophoneData;
    std::shared_ptr<Timer<BootTimeClock>> mTimer;
    std::string mConfigurationLink;
    std::string mActiveDirectory;
    std::string mWritableDirectory;
};

}  // namespace Oxad

#endif
