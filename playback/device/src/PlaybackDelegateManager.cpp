#include "lyrantdevice/PlaybackDelegateManager.h"

#include <cstdarg>
#include <cstdio>
#include <map>

#include "lyrant/GadgetsDelegate.h"
#include "lyrantdevice/MemixerPluginFactory.h"
#include "lyrantdevice/MultiRoutePlaybackDelegate.h"

namespace lyrant {

namespace {

constexpr size_t kLogLineBytes = 256;
const char *const kDefaultStream = "Music";

const std::map<std::string, std::string> &streamTable() {
    static const std::map<std::string, std::string> table = {
        {"SpeakMediaPlayer", "TTS"},
        {"AudioMediaPlayer", "Music"},
        {"Spotify:ESDKMediaPlayer", "Music"},
        {"BluetoothMediaPlayer", "Music-BT"},
        {"EarconMediaPlayer", "Earcon"},
        {"SystemSoundMediaPlayer", "Earcon"},
        {"RingtoneMediaPlayer", "Earcon"},
        {"NotificationsMediaPlayer", "Alarm"},
        {"AlertsMediaPlayer", "Alarm"},
        {"OXA", "OXA"},
    };
    return table;
}

}  // namespace

PlaybackDelegateManager::PlaybackDelegateManager(std::shared_ptr<orlinClientSDK::mediaPlayer::QvxLoggingDelegate> logger)
    : mLogger(std::move(logger)) {}

PlaybackDelegateManager::~PlaybackDelegateManager() = default;

void PlaybackDelegateManager::log(LogLevel level, const char *format, ...) const {
    char text[kLogLineBytes];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (written <= 0 || !mLogger) return;
    mLogger->log(level, "PlaybackDelegateManager", text);
}

std::shared_ptr<PlaybackDelegate> PlaybackDelegateManager::getPlaybackDelegate(const std::string &playerName,
                                                                               bool gapless) {
    auto base = gapless ? createGaplessChain(playerName) : createHWPlaybackDelegate(playerName);
    if (!base) return nullptr;
    auto multi = MultiRoutePlaybackDelegate::create(base, mLogger);
    if (!multi) return nullptr;
    multi->addSecondaryPlaybackDelegate(std::make_shared<GadgetsDelegate>(playerName.c_str(), mLogger));
    return multi;
}

std::shared_ptr<PlaybackDelegate> PlaybackDelegateManager::createGaplessChain(const std::string &playerName) {
    if (!mGaplessDelegate) {
        auto hw = createHWPlaybackDelegate(playerName);
        setNormalizer(hw, "");
        mGaplessDelegate = GaplessPlaybackDelegate::create(hw, mLogger);
    }
    mGaplessAdjuster = mGaplessDelegate ? GaplessAdjuster::create(mGaplessDelegate, mLogger) : nullptr;
    return mGaplessAdjuster;
}

std::shared_ptr<PlaybackDelegate> PlaybackDelegateManager::createHWPlaybackDelegate(const std::string &playerName) {
    auto factory = std::make_shared<MemixerPluginFactory>();
    const std::string stream = findMixerStream(playerName);
    return QCSMediaAdapterPlaybackDelegate::create(factory, stream.c_str(), mLogger);
}

void PlaybackDelegateManager::registerMediaPlayerForGaplessAdjustments(
    std::weak_ptr<orlinClientSDK::mediaPlayer::MediaPlayer> player) {
    auto locked = player.lock();
    if (locked && mGaplessAdjuster) mGaplessAdjuster->setMediaPlayer(locked);
}

std::string PlaybackDelegateManager::findMixerStream(const std::string &playerName) const {
    auto it = streamTable().find(playerName);
    if (it != streamTable().end()) return it->second;
    if (mLogger) mLogger->log(LogLevel::ERROR, "LyrantFactory", "findMixerStreamfailed, defaulting to Music");
    return kDefaultStream;
}

void PlaybackDelegateManager::setNormalizer(std::shared_ptr<PlaybackDelegate> delegate, const std::string &name) {
    mNormalizer.reset();
    mNormalizer = QCSMediaAdapterNormalizer::create(
        std::dynamic_pointer_cast<QCSMediaAdapterPlaybackDelegate>(delegate), mLogger, name);
}

}  // namespace lyrant
