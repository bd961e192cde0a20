/*
 * Holds ready-made pairs of media player and speaker under names and hands them out to callers
 * that ask by name. A pair is first added by the application; a later create call takes it out of
 * the table, gives it a channel volume and registers that with the speaker manager. A speaker
 * manager therefore has to be set before the first create call, while a caption manager is
 * optional. The mutex guards the table alone, not the two manager pointers.
 */
#include "vantor/core/ApplicationAudioPipeline.h"

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace defaultClient {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
namespace sdk = qvxCommon::sdkInterfaces;

namespace {
const char* const kTag = "StubApplicationAudioPipelineFactory";
}  // namespace

std::shared_ptr<StubApplicationAudioPipelineFactory> StubApplicationAudioPipelineFactory::create(
    std::shared_ptr<sdk::ChannelVolumeFactoryInterface> channelVolumeFactory) {
    if (!channelVolumeFactory) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullChannelVolumeFactory"));
        return nullptr;
    }
    return std::shared_ptr<StubApplicationAudioPipelineFactory>(
        new StubApplicationAudioPipelineFactory(std::move(channelVolumeFactory)));
}

StubApplicationAudioPipelineFactory::StubApplicationAudioPipelineFactory(
    std::shared_ptr<sdk::ChannelVolumeFactoryInterface> channelVolumeFactory)
    : m_channelVolumeFactory(std::move(channelVolumeFactory)) {
    m_table.max_load_factor(1.0);
}

// The test is for the name, not for a pair being left under it: once the pair has been handed out,
// its empty list stays in the table and the name is still refused.
bool StubApplicationAudioPipelineFactory::addApplicationMediaInterfaces(
    const std::string& name, std::shared_ptr<qvxCommon::utils::mediaPlayer::MediaPlayerInterface> mediaPlayer,
    std::shared_ptr<sdk::SpeakerInterface> speaker) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_table.count(name)) {
        ocsdkError(LogEntry(kTag, "addApplicationMediaInterfacesFailed").d("reason", "already exists").d("name", name));
        return false;
    }
    m_table[name].push_back(std::make_shared<ApplicationMediaInterfaces>(std::move(mediaPlayer), std::move(speaker)));
    return true;
}

// A null manager is logged and leaves the earlier one in place.
void StubApplicationAudioPipelineFactory::addSpeakerManager(
    std::shared_ptr<sdk::SpeakerManagerInterface> speakerManager) {
    if (!speakerManager) {
        ocsdkError(LogEntry(kTag, "addSpeakerManagerFailed").m("nullSpeakerManager"));
        return;
    }
    m_speakerManager = std::move(speakerManager);
}

// Null is accepted here, unlike for the speaker manager, and simply means that no player is
// registered for captions.
void StubApplicationAudioPipelineFactory::setCaptionManager(
    std::shared_ptr<captions::CaptionManagerInterface> captionManager) {
    m_captionManager = std::move(captionManager);
}

// The two unnamed flags have no effect here. The channel volume is built at this point and not
// when the pair is added, because its type and curve come from this caller.
std::shared_ptr<StubApplicationAudioPipelineFactory::ApplicationMediaInterfaces>
StubApplicationAudioPipelineFactory::createApplicationMediaInterfaces(const std::string& name, bool, bool,
                                                                      bool isCaptionable,
                                                                      ChannelVolumeType channelVolumeType,
                                                                      std::function<float(float)> volumeCurve) {
    const auto refuse = [&name](const char* reason) {
        ocsdkError(LogEntry(kTag, "createApplicationMediaInterfacesFailed").d("reason", reason).d("name", name));
        return nullptr;
    };
    // Tested before the table is touched, so that a missing manager does not use up a pair.
    if (!m_speakerManager) return refuse("null SpeakerManager");
    std::shared_ptr<ApplicationMediaInterfaces> entry;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_table.find(name);
        // "not found" means the name was never added, "none available" that its pair is already
        // out. After one add, the first request succeeds and a second one ends at "none
        // available".
        if (found == m_table.end()) return refuse("not found");
        if (found->second.empty()) return refuse("none available");
        // The pair leaves the table under the lock, so two threads cannot get the same one. The
        // lock ends with this block, before the volume factory and the managers are called.
        entry = found->second.back();
        found->second.pop_back();
    }
    entry->channelVolume =
        m_channelVolumeFactory->createChannelVolumeInterface(entry->speaker, channelVolumeType, std::move(volumeCurve));
    m_speakerManager->addChannelVolumeInterface(entry->channelVolume);
    if (isCaptionable && m_captionManager) m_captionManager->addMediaPlayer(entry->mediaPlayer);
    return entry;
}

// Builds the pool by repeated single requests, so each member passes through the same steps. Zero
// or a negative count is refused, and one failed request gives null rather than a smaller pool.
std::shared_ptr<StubApplicationAudioPipelineFactory::PooledApplicationMediaInterfaces>
StubApplicationAudioPipelineFactory::createPooledApplicationMediaInterfaces(
    const std::string& name, int numMediaPlayers, bool equalizerAvailable, bool enableLiveMode, bool isCaptionable,
    ChannelVolumeType channelVolumeType, std::function<float(float)> volumeCurve) {
    if (numMediaPlayers <= 0) {
        ocsdkError(LogEntry(kTag, "createPooledApplicationMediaInterfacesFailed")
                       .d("numMediaPlayers less than 0", numMediaPlayers)
                       .d("name", name));
        return nullptr;
    }
    auto pool = std::make_shared<PooledApplicationMediaInterfaces>();
    for (int i = 0; i < numMediaPlayers; ++i) {
        // The curve is passed by copy, as each further round needs it again.
        auto interfaces = createApplicationMediaInterfaces(name, equalizerAvailable, enableLiveMode, isCaptionable,
                                                           channelVolumeType, volumeCurve);
        if (!interfaces) {
            ocsdkError(LogEntry(kTag, "createPooledApplicationMediaInterfacesFailed")
                           .d("ApplicationMediaInterfaces not available", name));
            return nullptr;
        }
        // A media player is a must for a pool member, whereas a missing speaker or channel volume
        // is just left out of its set.
        if (!interfaces->mediaPlayer) {
            ocsdkError(LogEntry(kTag, "createPooledApplicationMediaInterfacesFailed")
                           .d("ApplicationMediaInterfaces does not contain media player", name));
            return nullptr;
        }
        pool->mediaPlayers.insert(interfaces->mediaPlayer);
        if (interfaces->speaker) pool->speakers.insert(interfaces->speaker);
        if (interfaces->channelVolume) pool->channelVolumes.insert(interfaces->channelVolume);
    }
    return pool;
}

}  // namespace defaultClient
}  // namespace orlinClientSDK
