/*
 * Decides which of several audio channels holds the foreground and tells each channel's observer
 * when its focus or mixing behaviour changes. The public FocusManager calls queue tasks on
 * m_executor, and after construction the channel list is read and changed inside those tasks. A
 * task adds, ends or alters an activity, and update() then works out the new state from channel
 * priority. The interrupt model supplies the mixing behaviour of background channels from
 * configuration, with a default based on their content type. The string functions at the top serve
 * logging and also provide the keys and values matched against that configuration.
 */
#include "clientsdk/core/Focus.h"

#include <algorithm>

#include "SettledPromise.h"
#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace qvxCommon {

using utils::logger::LogEntry;
using utils::logger::ocsdkError;

namespace sdkInterfaces {

const char* focusStateToString(FocusState state) {
    switch (state) {
        case FocusState::FOREGROUND: return "FOREGROUND";
        case FocusState::BACKGROUND: return "BACKGROUND";
        case FocusState::NONE: return "NONE";
    }
    return "Unknown State";
}

const char* mixingBehaviorToString(MixingBehavior behavior) {
    switch (behavior) {
        case MixingBehavior::PRIMARY: return "PRIMARY";
        case MixingBehavior::MAY_DUCK: return "MAY_DUCK";
        case MixingBehavior::MUST_PAUSE: return "MUST_PAUSE";
        case MixingBehavior::MUST_STOP: return "MUST_STOP";
        // UNDEFINED leaves the switch so that it shares the final return with values outside the
        // enumeration.
        case MixingBehavior::UNDEFINED: break;
    }
    return "UNDEFINED";
}

const char* contentTypeToString(ContentType type) {
    switch (type) {
        case ContentType::MIXABLE: return "MIXABLE";
        case ContentType::NONMIXABLE: return "NONMIXABLE";
        case ContentType::UNDEFINED: break;
    }
    return "UNDEFINED";
}

std::ostream& operator<<(std::ostream& stream, FocusState state) { return stream << focusStateToString(state); }
std::ostream& operator<<(std::ostream& stream, MixingBehavior behavior) {
    return stream << mixingBehaviorToString(behavior);
}

std::shared_ptr<FocusManagerInterface::Activity> FocusManagerInterface::Activity::create(
    const std::string& interfaceName, std::shared_ptr<ChannelObserverInterface> channelObserver, int64_t patienceMs,
    ContentType contentType) {
    // The name is tested first, so a call with both an empty name and a null observer is logged as
    // emptyInterfaceName. Either fault yields a null pointer, which acquireChannel() refuses in
    // turn.
    const char* missing = interfaceName.empty() ? "emptyInterfaceName" : !channelObserver ? "nullObserver" : nullptr;
    if (missing) {
        ocsdkError(LogEntry("FocusManager", "createActivityFailed").d("reason", missing));
        return nullptr;
    }
    return std::make_shared<Activity>(interfaceName, patienceMs, std::move(channelObserver), contentType);
}

ContentType FocusManagerInterface::Activity::getContentType() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_contentType;
}

void FocusManagerInterface::Activity::setContentType(ContentType type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_contentType = type;
}

MixingBehavior FocusManagerInterface::Activity::getMixingBehavior() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mixingBehavior;
}

// An activity is shared between its creator and the focus manager's tasks, which write this field
// while the creator may be reading it. The mutex covers one access at a time, so reading content
// type and mixing behaviour in two calls does not give a joint snapshot.
void FocusManagerInterface::Activity::setMixingBehavior(MixingBehavior behavior) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mixingBehavior = behavior;
}

}  // namespace sdkInterfaces

namespace interruptModel {

namespace {

// Matches the text against the output of mixingBehaviorToString(), so the spelling is kept in one
// place and is case-sensitive. "UNDEFINED" is not among the candidates and is rejected like
// unknown text; on failure *out is left untouched.
bool parseMixingBehavior(const std::string& text, sdkInterfaces::MixingBehavior* out) {
    using M = sdkInterfaces::MixingBehavior;
    for (auto behavior : {M::PRIMARY, M::MAY_DUCK, M::MUST_PAUSE, M::MUST_STOP}) {
        if (text == sdkInterfaces::mixingBehaviorToString(behavior)) {
            *out = behavior;
            return true;
        }
    }
    return false;
}

}  // namespace

// Background channel, then its content type, then the foreground channels
// above it (by the default channels' priorities).
const std::string InterruptModelConfiguration::configurationJsonSupportsDucking = R"({"interruptModel":{)"
    R"("Communications":{"MIXABLE":{"Dialog":"MAY_DUCK"},"NONMIXABLE":{"Dialog":"MUST_PAUSE"}},)"
    R"("Alert":{"MIXABLE":{"Dialog":"MAY_DUCK","Communications":"MAY_DUCK"},)"
    R"("NONMIXABLE":{"Dialog":"MUST_PAUSE","Communications":"MUST_PAUSE"}},)"
    R"("Content":{"MIXABLE":{"Dialog":"MAY_DUCK","Communications":"MAY_DUCK","Alert":"MAY_DUCK"},)"
    R"("NONMIXABLE":{"Dialog":"MUST_PAUSE","Communications":"MUST_PAUSE","Alert":"MUST_PAUSE"}},)"
    R"("Earcon":{"MIXABLE":{"Dialog":"MAY_DUCK","Communications":"MAY_DUCK","Alert":"MAY_DUCK","Content":"MAY_DUCK"},)"
    R"("NONMIXABLE":{"Dialog":"MUST_PAUSE","Communications":"MUST_PAUSE","Alert":"MUST_PAUSE",)"
    R"("Content":"MUST_PAUSE"}}}})";

// Only a MIXABLE background may keep playing at lower volume; NONMIXABLE and UNDEFINED both give
// MUST_PAUSE.
InterruptModel::MixingBehavior InterruptModel::getDefaultMixingBehavior(ContentType backgroundContentType) {
    return backgroundContentType == ContentType::MIXABLE ? MixingBehavior::MAY_DUCK : MixingBehavior::MUST_PAUSE;
}

// Returns null when the configuration node tests false. FocusManager can run with a null model, in
// which case update() uses getDefaultMixingBehavior() for background channels.
std::shared_ptr<InterruptModel> InterruptModel::createInterruptModel(
    const utils::configuration::ConfigurationNode& interactionConfiguration) {
    if (!interactionConfiguration) {
        ocsdkError(LogEntry("InterruptModel", "createFailed").d("reason", "invalidConfiguration"));
        return nullptr;
    }
    return std::shared_ptr<InterruptModel>(new InterruptModel(interactionConfiguration));
}

// Looks up background channel, then its content type, then the foreground channel. With the
// ducking configuration above, "Content", MIXABLE and "Dialog" give MAY_DUCK. The foreground's
// content type is accepted but has no influence, so its parameter is unnamed.
InterruptModel::MixingBehavior InterruptModel::getMixingBehavior(const std::string& backgroundChannel,
                                                                 ContentType backgroundContentType,
                                                                 const std::string& foregroundChannel,
                                                                 ContentType) const {
    const auto fallback = getDefaultMixingBehavior(backgroundContentType);
    std::string text;
    // A combination without an entry is normal and falls back silently, whereas an entry with
    // unrecognised text is logged below before falling back.
    if (!m_configuration[backgroundChannel][sdkInterfaces::contentTypeToString(backgroundContentType)].getString(
            foregroundChannel, &text)) {
        return fallback;
    }
    MixingBehavior behavior = fallback;
    if (!parseMixingBehavior(text, &behavior)) {
        ocsdkError(LogEntry("InterruptModel", "invalidMixingBehavior").d("value", text));
        return fallback;
    }
    return behavior;
}

}  // namespace interruptModel

namespace focusManager {

using sdkInterfaces::FocusState;
using sdkInterfaces::MixingBehavior;

std::vector<FocusManager::ChannelConfiguration> FocusManager::getDefaultAudioChannels() {
    return {{DIALOG_CHANNEL_NAME, 100},
            {COMMUNICATIONS_CHANNEL_NAME, 150},
            {ALERT_CHANNEL_NAME, 200},
            {CONTENT_CHANNEL_NAME, 300},
            {EARCON_CHANNEL_NAME, 400}};
}

// Builds the channel list in priority order, where a lower number is more important: Dialog at 100
// comes before Content at 300. Empty names are refused, and of two channels with the same name the
// first is kept.
FocusManager::FocusManager(const std::vector<ChannelConfiguration>& channels,
                           std::shared_ptr<interruptModel::InterruptModel> interruptModel)
        : m_interruptModel(std::move(interruptModel)) {
    for (const auto& configuration : channels) {
        const bool taken = std::any_of(m_channels.begin(), m_channels.end(),
                                       [&](const Channel& channel) { return channel.name == configuration.name; });
        if (configuration.name.empty() || taken) {
            ocsdkError(LogEntry("FocusManager", "channelRefused").d("name", configuration.name));
            continue;
        }
        m_channels.push_back(Channel{configuration.name, configuration.priority, nullptr});
    }
    // The other methods take the first channel with an activity as the foreground, so they depend
    // on this order. The stable sort lets channels of equal priority keep their configured order.
    std::stable_sort(m_channels.begin(), m_channels.end(),
                     [](const Channel& a, const Channel& b) { return a.priority < b.priority; });
    for (const auto& channel : m_channels) m_names.push_back(channel.name);
}

FocusManager::~FocusManager() {
    // Queued tasks capture a raw this pointer, so the executor is shut down before the members
    // they use are destroyed.
    m_executor.shutdown();
}

FocusManager::Channel* FocusManager::find(const std::string& name) {
    for (auto& channel : m_channels) {
        if (channel.name == name) return &channel;
    }
    return nullptr;
}

// Checks its arguments on the calling thread, using m_names so that m_channels is left to the
// tasks. The return value reports whether the request was accepted and queued, not whether focus
// was gained; that arrives through onFocusChanged().
bool FocusManager::acquireChannel(const std::string& channelName, std::shared_ptr<Activity> activity) {
    const bool known = std::find(m_names.begin(), m_names.end(), channelName) != m_names.end();
    const char* refusal = !known ? "unknownChannel" : !activity ? "nullActivity"
                          : !activity->getChannelObserver() ? "nullObserver" : nullptr;
    if (refusal) {
        ocsdkError(LogEntry("FocusManager", "acquireChannelFailed").d("reason", refusal).d("channel", channelName));
        return false;
    }
    return m_executor.execute(
        [this, channelName, activity] {
            // No null check is needed because the name was found in m_names, which is copied from
            // the same channels.
            auto* channel = find(channelName);
            // A previous holder with a different observer is told to stop before the new one is
            // granted anything. When the observer is the same, the activity is replaced without a
            // stop notice.
            if (channel->activity && channel->activity->getChannelObserver() != activity->getChannelObserver()) {
                endActivity(*channel);
            }
            channel->activity = activity;
            // Resetting to NONE makes the comparison in update() fail, so the new activity is
            // notified even if the channel's resulting state is the same as before.
            channel->focus = FocusState::NONE;
            channel->mixing = MixingBehavior::UNDEFINED;
            update();
        },
        utils::threading::QueuePosition::Back);
}

std::future<bool> FocusManager::releaseChannel(const std::string& channelName,
                                               std::shared_ptr<sdkInterfaces::ChannelObserverInterface> observer) {
    auto released = std::make_shared<core_internal::SettledPromise<bool>>(false);
    auto future = released->getFuture();
    m_executor.execute(
        [this, channelName, observer, released] {
            auto* channel = find(channelName);
            // The observer must match the current holder, so a late release from a displaced owner
            // yields false and leaves the new activity alone.
            if (!channel || !channel->activity || !observer || channel->activity->getChannelObserver() != observer) {
                released->set(false);
                return;
            }
            endActivity(*channel);
            // The future is settled after the released observer has been told but before update()
            // promotes the next channel, so a waiter may continue before that promotion.
            released->set(true);
            update();
        },
        utils::threading::QueuePosition::Back);
    return future;
}

void FocusManager::modifyContentType(const std::string& channelName, const std::string& interfaceName,
                                     sdkInterfaces::ContentType contentType) {
    m_executor.execute(
        [this, channelName, interfaceName, contentType] {
            auto* channel = find(channelName);
            // The interface name must match the holder, which keeps an interface that has lost the
            // channel from changing its successor's content type.
            if (!channel || !channel->activity || channel->activity->getInterface() != interfaceName) {
                ocsdkError(LogEntry("FocusManager", "modifyContentTypeFailed").d("channel", channelName));
                return;
            }
            channel->activity->setContentType(contentType);
            // A background activity going from MIXABLE to NONMIXABLE may move from MAY_DUCK to
            // MUST_PAUSE, and this call delivers that change.
            update();
        },
        utils::threading::QueuePosition::Back);
}

void FocusManager::stopForegroundActivity() {
    m_executor.execute(
        [this] {
            // The foreground is determined when the task runs, not when the call is made. If
            // Dialog and Content are both active, Dialog is ended and update() then makes Content
            // the foreground.
            for (auto& channel : m_channels) {
                if (!channel.activity) continue;
                endActivity(channel);
                break;
            }
            update();
        },
        utils::threading::QueuePosition::Back);
}

void FocusManager::stopAllActivities() {
    m_executor.execute(
        [this] {
            // No update() follows, since no activity remains to be promoted.
            for (auto& channel : m_channels) {
                if (channel.activity) endActivity(channel);
            }
        },
        utils::threading::QueuePosition::Back);
}

// Requires a channel that has an activity. The channel is cleared before the observer is called,
// and the local pointer keeps the activity alive through that call. Callers run update()
// themselves if other channels may need a new state.
void FocusManager::endActivity(Channel& channel) {
    auto activity = std::move(channel.activity);
    channel.activity.reset();
    channel.focus = FocusState::NONE;
    channel.mixing = MixingBehavior::UNDEFINED;
    activity->setMixingBehavior(MixingBehavior::MUST_STOP);
    activity->getChannelObserver()->onFocusChanged(FocusState::NONE, MixingBehavior::MUST_STOP);
}

// Gives the first active channel FOREGROUND with PRIMARY and the others BACKGROUND with a
// behaviour from the model. With Dialog and MIXABLE Content active and no model, Content is told
// BACKGROUND and MAY_DUCK, then Dialog is told FOREGROUND and PRIMARY.
void FocusManager::update() {
    const Channel* foreground = nullptr;
    for (const auto& channel : m_channels) {
        if (channel.activity) {
            foreground = &channel;
            break;
        }
    }
    if (!foreground) return;
    const auto foregroundActivity = foreground->activity;
    const auto foregroundName = foreground->name;
    // Least important first, so what goes to the background has been told
    // before the foreground is granted.
    for (auto it = m_channels.rbegin(); it != m_channels.rend(); ++it) {
        auto& channel = *it;
        if (!channel.activity) continue;
        const bool isForeground = channel.activity == foregroundActivity;
        const auto focus = isForeground ? FocusState::FOREGROUND : FocusState::BACKGROUND;
        const auto mixing = isForeground ? MixingBehavior::PRIMARY
                            : m_interruptModel
                                ? m_interruptModel->getMixingBehavior(channel.name, channel.activity->getContentType(),
                                                                      foregroundName,
                                                                      foregroundActivity->getContentType())
                            : interruptModel::InterruptModel::getDefaultMixingBehavior(
                                  channel.activity->getContentType());
        // Observers hear only about changes, so running update() again with nothing altered sends
        // no notifications. A changed mixing behaviour is enough to notify even when the focus
        // stays the same.
        if (channel.focus == focus && channel.mixing == mixing) continue;
        channel.focus = focus;
        channel.mixing = mixing;
        auto activity = channel.activity;
        // Stored before the callback so that an observer querying the activity from
        // onFocusChanged() sees the value it is being given.
        activity->setMixingBehavior(mixing);
        activity->getChannelObserver()->onFocusChanged(focus, mixing);
    }
}

}  // namespace focusManager
}  // namespace qvxCommon
}  // namespace orlinClientSDK
