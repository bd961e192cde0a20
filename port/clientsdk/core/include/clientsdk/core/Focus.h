/* Audio focus: components acquire named channels with an activity; the
 * highest-priority busy channel is in the foreground, the others in the
 * background with a mixing behaviour the interrupt model gives. */
#ifndef CLIENTSDK_CORE_FOCUS_H
#define CLIENTSDK_CORE_FOCUS_H

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "clientsdk/Configuration.h"
#include "clientsdk/Threading.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

enum class FocusState : int { FOREGROUND = 0, BACKGROUND = 1, NONE = 2 };
enum class MixingBehavior : int { PRIMARY = 0, MAY_DUCK = 1, MUST_PAUSE = 2, MUST_STOP = 3, UNDEFINED = 4 };
enum class ContentType : int { MIXABLE = 0, NONMIXABLE = 1, UNDEFINED = 2 };

// "FOREGROUND", "BACKGROUND", "NONE", otherwise "Unknown State".
CLIENTSDK_CORE_EXPORT const char* focusStateToString(FocusState state);
// "PRIMARY", "MAY_DUCK", "MUST_PAUSE", "MUST_STOP", otherwise "UNDEFINED".
CLIENTSDK_CORE_EXPORT const char* mixingBehaviorToString(MixingBehavior behavior);
// "MIXABLE", "NONMIXABLE", otherwise "UNDEFINED".
CLIENTSDK_CORE_EXPORT const char* contentTypeToString(ContentType type);
CLIENTSDK_CORE_EXPORT std::ostream& operator<<(std::ostream& stream, FocusState state);
CLIENTSDK_CORE_EXPORT std::ostream& operator<<(std::ostream& stream, MixingBehavior behavior);

class ChannelObserverInterface {
public:
    virtual ~ChannelObserverInterface() = default;
    // Called on the focus manager's thread, one call at a time.
    virtual void onFocusChanged(FocusState newFocus, MixingBehavior behavior) = 0;
};

class CLIENTSDK_CORE_EXPORT FocusManagerInterface {
public:
    static constexpr const char* DIALOG_CHANNEL_NAME = "Dialog";
    static constexpr const char* COMMUNICATIONS_CHANNEL_NAME = "Communications";
    static constexpr const char* ALERT_CHANNEL_NAME = "Alert";
    static constexpr const char* CONTENT_CHANNEL_NAME = "Content";
    static constexpr const char* EARCON_CHANNEL_NAME = "Earcon";

    /* What a component puts on a channel. */
    class CLIENTSDK_CORE_EXPORT Activity {
    public:
        Activity(const std::string& interfaceName, int64_t patienceMs,
                 std::shared_ptr<ChannelObserverInterface> channelObserver, ContentType contentType)
                : m_interface(interfaceName),
                  m_patienceMs(patienceMs),
                  m_observer(std::move(channelObserver)),
                  m_contentType(contentType) {}
        Activity(const std::string& interfaceName, int64_t patienceMs,
                 std::shared_ptr<ChannelObserverInterface> channelObserver, int contentType)
                : Activity(interfaceName, patienceMs, std::move(channelObserver),
                           static_cast<ContentType>(contentType)) {}
        // None (logged) without an interface name or an observer.
        static std::shared_ptr<Activity> create(const std::string& interfaceName,
                                                std::shared_ptr<ChannelObserverInterface> channelObserver,
                                                int64_t patienceMs = 0,
                                                ContentType contentType = ContentType::NONMIXABLE);

        const std::string& getInterface() const { return m_interface; }
        int64_t getPatience() const { return m_patienceMs; }
        std::shared_ptr<ChannelObserverInterface> getChannelObserver() const { return m_observer; }
        ContentType getContentType() const;
        void setContentType(ContentType type);
        MixingBehavior getMixingBehavior() const;
        void setMixingBehavior(MixingBehavior behavior);

    private:
        const std::string m_interface;
        const int64_t m_patienceMs;
        const std::shared_ptr<ChannelObserverInterface> m_observer;
        mutable std::mutex m_mutex;
        ContentType m_contentType;
        MixingBehavior m_mixingBehavior = MixingBehavior::UNDEFINED;
    };

    virtual ~FocusManagerInterface() = default;
    // True when the request is taken; the grant comes through the
    // activity's observer.
    virtual bool acquireChannel(const std::string& channelName, std::shared_ptr<Activity> activity) = 0;
    // True once the observer's activity has left the channel (it is told
    // NONE first); false when it held no activity there.
    virtual std::future<bool> releaseChannel(const std::string& channelName,
                                             std::shared_ptr<ChannelObserverInterface> channelObserver) = 0;
    virtual void modifyContentType(const std::string& channelName, const std::string& interfaceName,
                                   ContentType contentType) = 0;
    // Ends the foreground activity only.
    virtual void stopForegroundActivity() = 0;
    // Ends every activity on every channel.
    virtual void stopAllActivities() = 0;
};

}  // namespace sdkInterfaces

namespace interruptModel {

/* How a background activity mixes with the foreground one. Configured as
 * {"<background channel>": {"<its content type>": {"<foreground channel>":
 * "<MixingBehavior>"}}}; without an entry a mixable activity may duck and
 * any other must pause. */
class CLIENTSDK_CORE_EXPORT InterruptModel {
public:
    using ContentType = sdkInterfaces::ContentType;
    using MixingBehavior = sdkInterfaces::MixingBehavior;

    // None (logged) when the node is invalid.
    static std::shared_ptr<InterruptModel> createInterruptModel(
        const utils::configuration::ConfigurationNode& interactionConfiguration);
    MixingBehavior getMixingBehavior(const std::string& backgroundChannel, ContentType backgroundContentType,
                                     const std::string& foregroundChannel, ContentType foregroundContentType) const;
    // What a background activity of the content type does without an entry.
    static MixingBehavior getDefaultMixingBehavior(ContentType backgroundContentType);

private:
    explicit InterruptModel(utils::configuration::ConfigurationNode configuration)
            : m_configuration(std::move(configuration)) {}
    utils::configuration::ConfigurationNode m_configuration;
};

/* The interrupt model's built-in configuration, a JSON text to merge into
 * the SDK's configuration (its root member "interruptModel" is the node to
 * give createInterruptModel). The variant that supports ducking: on every
 * channel a mixable background activity may duck under a foreground one of
 * any channel above it, any other must pause. */
struct CLIENTSDK_CORE_EXPORT InterruptModelConfiguration {
    static const std::string configurationJsonSupportsDucking;
};

}  // namespace interruptModel

namespace focusManager {

/* The focus manager. Every decision and every observer call runs on its own
 * thread in request order: an observer that blocks delays the later calls,
 * and one that calls back into the manager queues a new request. */
class CLIENTSDK_CORE_EXPORT FocusManager : public sdkInterfaces::FocusManagerInterface {
public:
    struct ChannelConfiguration {
        std::string name;
        unsigned int priority;  // lower is more important
    };
    // Dialog 100, Communications 150, Alert 200, Content 300, Earcon 400.
    static std::vector<ChannelConfiguration> getDefaultAudioChannels();

    // Channel names must be unique and not empty; a missing interrupt
    // model gives the default mixing.
    explicit FocusManager(const std::vector<ChannelConfiguration>& channels,
                          std::shared_ptr<interruptModel::InterruptModel> interruptModel = nullptr);
    ~FocusManager() override;

    bool acquireChannel(const std::string& channelName, std::shared_ptr<Activity> activity) override;
    std::future<bool> releaseChannel(const std::string& channelName,
                                     std::shared_ptr<sdkInterfaces::ChannelObserverInterface> channelObserver) override;
    void modifyContentType(const std::string& channelName, const std::string& interfaceName,
                           sdkInterfaces::ContentType contentType) override;
    void stopForegroundActivity() override;
    void stopAllActivities() override;

private:
    struct Channel {
        std::string name;
        unsigned int priority;
        std::shared_ptr<Activity> activity;
        sdkInterfaces::FocusState focus = sdkInterfaces::FocusState::NONE;
        sdkInterfaces::MixingBehavior mixing = sdkInterfaces::MixingBehavior::UNDEFINED;
    };

    Channel* find(const std::string& name);
    // Tells the channel's activity it has lost focus and empties the channel.
    void endActivity(Channel& channel);
    // Gives each busy channel its focus, least important first.
    void update();

    std::shared_ptr<interruptModel::InterruptModel> m_interruptModel;
    std::vector<Channel> m_channels;  // most important first; touched only on the executor
    std::vector<std::string> m_names;
    utils::threading::Executor m_executor;
};

}  // namespace focusManager
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
