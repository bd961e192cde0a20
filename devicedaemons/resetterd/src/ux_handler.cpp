#include "resetterd/ux_handler.h"

#include <cutils/properties.h>
#include <sys/stat.h>
#include <ujohal_device_info.h>
#include <vantorutil/MetricsWrapper.h>

#include <cstring>
#include <fstream>
#include <map>

#include "port/port_path.h"
#include "resetterd/log.h"
#include "resetterd/metric_sink.h"
#include "resetterd/names.h"

namespace resetterd {
namespace {

namespace metrics = orlinClientSDK::qvxCommon::utils::metrics;
using corvane::util::VipcPayload;
using corvane::util::VipcWrapper;

constexpr const char *kSource = "FactoryResetUxHandler";
constexpr const char *kObserverSource = "MediaPlayerObserver";
constexpr const char *kSpeakerName = "frMediaPlayer";
constexpr const char *kSpeakerBusName = "com.corvane.fr.spk";
constexpr const char *kPlayerName = "com.corvane.fr.spk";
constexpr const char *kSystemEarconFolder = "/system/local/share/earcon/";
constexpr size_t kDeviceLocaleBytes = 16;

class SteadyEarconClock : public EarconClock {
public:
    bool waitFor(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, std::chrono::milliseconds limit,
                 const std::function<bool()> &done) override {
        return cv.wait_for(lock, limit, done);
    }
};

const std::map<std::string, std::vector<std::string>> &multiLanguageLocales() {
    static const std::map<std::string, std::vector<std::string>> table = {
        {"mul-155", {"en-GB", "de-DE", "fr-FR", "it-IT", "es-ES"}},
        {"mul-CA", {"en-CA", "fr-CA"}},
        {"mul-021", {"en-US", "es-MX", "fr-CA"}},
    };
    return table;
}

bool pathExists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// An opened earcon, or empty.
std::shared_ptr<std::istream> openEarcon(const std::string &path) {
    auto stream = std::make_shared<std::ifstream>(path, std::ios::in | std::ios::binary);
    if (!stream->is_open()) return nullptr;
    return stream;
}

void countMetric(const char *counter, const char *stringName = nullptr, const std::string &value = "") {
    corvane::util::MetricsWrapper metric(kMetricProgram, kMetricSource);
    metric.addCounter(counter, 1);
    if (stringName != nullptr) metric.addString(stringName, value);
}

std::string divuLocale() {
    char buffer[kDeviceLocaleBytes] = {0};
    const int read = ujoDeviceInfoDsHal_getEntry(UJOHAL_DEVICE_INFO_LOCALE, buffer, sizeof buffer);
    if (read < 1) return "";
    // A value that filled the buffer arrives without its terminator.
    const std::string locale(buffer, strnlen(buffer, std::min(sizeof buffer, static_cast<size_t>(read))));
    FR_LOG(UJO_LOG_INFO, "DivuHelper", "getLocale", "divu locale = %s", locale.c_str());
    return locale;
}

unsigned long long offsetOf(const MediaPlayerState &state) {
    return static_cast<unsigned long long>(state.offset.count());
}

}  // namespace

std::shared_ptr<MediaPlayerObserver> MediaPlayerObserver::create(CompletionCallback callback) {
    if (!callback) {
        FR_LOG(UJO_LOG_ERROR, kObserverSource, "create", "earconCompletionCallbackUxHandler = nullptr. create failed");
        return nullptr;
    }
    return std::make_shared<MediaPlayerObserver>(std::move(callback));
}

void MediaPlayerObserver::onFirstByteRead(SourceId id, const MediaPlayerState &state) {
    FR_LOG(UJO_LOG_DEBUG, kObserverSource, __func__, "first byte read. SourceId = %d. mediaPlayerState.offset = %llu",
           static_cast<int>(id), offsetOf(state));
}

void MediaPlayerObserver::onPlaybackStarted(SourceId id, const MediaPlayerState &state) {
    FR_LOG(UJO_LOG_INFO, kObserverSource, __func__, "media playback started. SourceId = %d mediaPlayerState.offset = %llu",
           static_cast<int>(id), offsetOf(state));
}

void MediaPlayerObserver::onPlaybackFinished(SourceId id, const MediaPlayerState &state) {
    FR_LOG(UJO_LOG_INFO, kObserverSource, __func__, "media playback stopped. SourceId = %d mediaPlayerState.offset = %llu",
           static_cast<int>(id), offsetOf(state));
    callback_(id);
}

void MediaPlayerObserver::onPlaybackError(SourceId id, const MediaErrorType &type, std::string error,
                                          const MediaPlayerState &state) {
    FR_LOG(UJO_LOG_ERROR, kObserverSource, __func__,
           "media playback error. SourceId = %d, errorType = %d, error = %s mediaPlayerState.offset = %llu",
           static_cast<int>(id), static_cast<int>(type), error.c_str(), offsetOf(state));
    callback_(id);
}

FactoryResetUxHandler::FactoryResetUxHandler(std::shared_ptr<VipcWrapper> vipcWrapper, Settings settings)
    : vipcWrapper_(std::move(vipcWrapper)), settings_(std::move(settings)) {
    if (!settings_.engine) settings_.engine = defaultPlaybackEngine();
    if (!settings_.clock) settings_.clock = std::make_shared<SteadyEarconClock>();
}

FactoryResetUxHandler::~FactoryResetUxHandler() {
    if (subscribed_) vipcWrapper_->unsubscribe(kVoiceClientService, kEarconDirectoryChangedEvent);
    // The player's threads call back into this object: it goes first.
    if (player_ && observer_) player_->removeObserver(observer_);
    player_.reset();
}

std::unique_ptr<FactoryResetUxHandler> FactoryResetUxHandler::create(std::shared_ptr<VipcWrapper> vipcWrapper,
                                                                     Settings settings) {
    const char *f = "create";
    if (!vipcWrapper) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "init failed. vipcWrapper = nullptr");
        return nullptr;
    }
    if (!vipcWrapper->connectToService(corvane::vipcDefs::COM_CORVANE_LEDD)) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "createFailed with reason VIPC can't Connect to Led Controller");
        return nullptr;
    }
    std::unique_ptr<FactoryResetUxHandler> handler(new FactoryResetUxHandler(std::move(vipcWrapper), std::move(settings)));
    if (!handler->init()) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "init failed");
        return nullptr;
    }
    return handler;
}

bool FactoryResetUxHandler::init() {
    const char *f = "init";
    char value[PROPERTY_VALUE_MAX] = {0};
    property_get(kEarconDirProperty, value, "");
    const std::string folder = value;
    if (folder.empty()) {
        FR_LOG(UJO_LOG_WARNING, kSource, f,
               "%s is not set / failed to read. starting with empty path for downloaded earcons", kEarconDirProperty);
    } else if (!pathExists(folder)) {
        FR_LOG(UJO_LOG_WARNING, kSource, f, "%s does not exist. starting with empty path for downloaded earcons",
               folder.c_str());
    } else {
        downloadedFolder_ = folder;
        FR_LOG(UJO_LOG_INFO, kSource, f, "downloaded earcons path = %s", folder.c_str());
    }
    if (!vipcWrapper_->subscribe(kVoiceClientService, kEarconDirectoryChangedEvent,
                                 &FactoryResetUxHandler::onEarconDirectoryChanged, this)) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "failed to subscribe to %s VIPC event", kEarconDirectoryChangedEvent);
        return false;
    }
    subscribed_ = true;
    speaker_ = settings_.engine->createSpeaker(kSpeakerName, kSpeakerBusName);
    if (!speaker_) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "failed to create lyrant speaker. init failed");
        return false;
    }
    auto recorder = std::make_shared<orlinClientSDK::metrics::implementations::MetricRecorder>();
    recorder->addSink(std::make_unique<MetricSink>());
    player_ = settings_.engine->createPlayer(recorder, kPlayerName, speaker_);
    if (!player_) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "failed to create lyrantMediaPlayer. init failed");
        return false;
    }
    observer_ = MediaPlayerObserver::create([this](MediaPlayer::SourceId id) { onPlaybackComplete(id); });
    if (!observer_) {
        FR_LOG(UJO_LOG_WARNING, kSource, f, "mediaPlayerObserver = nullptr");
        return true;
    }
    player_->addObserver(observer_);
    return true;
}

void FactoryResetUxHandler::onEarconDirectoryChanged(std::string, VipcPayload &payload, void *userData) {
    if (userData == nullptr) return;
    std::string newPath;
    if (!payload.getStringParam(newPath)) {
        FR_LOG(UJO_LOG_ERROR, kSource, "operator()", "new path for downloaded earcons absent in payload");
        return;
    }
    static_cast<FactoryResetUxHandler *>(userData)->handleEarconsDirectoryChange(newPath);
}

void FactoryResetUxHandler::handleEarconsDirectoryChange(const std::string &newPath) {
    const char *f = "handleEarconsDirectoryChange";
    if (newPath.empty()) {
        FR_LOG(UJO_LOG_WARNING, kSource, f, "new path for downloaded earcons is empty");
        return;
    }
    if (!pathExists(newPath)) {
        FR_LOG(UJO_LOG_WARNING, kSource, f, "%s does not exist", newPath.c_str());
        return;
    }
    std::lock_guard<std::mutex> lock(folderMutex_);
    downloadedFolder_ = newPath;
    if (property_set(kEarconDirProperty, newPath.c_str()) != 0) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "failed to set %s to %s", kEarconDirProperty, newPath.c_str());
    }
    FR_LOG(UJO_LOG_INFO, kSource, f, "newPath = %s", newPath.c_str());
}

std::string FactoryResetUxHandler::earconDirectory() {
    std::lock_guard<std::mutex> lock(folderMutex_);
    return downloadedFolder_;
}

std::vector<std::string> FactoryResetUxHandler::localesToPlay(const std::string &locale) {
    if (locale.compare(0, 3, "mul") != 0) return {locale};
    const auto entry = multiLanguageLocales().find(locale);
    if (entry == multiLanguageLocales().end()) return {};
    return entry->second;
}

std::string FactoryResetUxHandler::getDeviceLocale() {
    char value[PROPERTY_VALUE_MAX] = {0};
    property_get(kLocaleProperty, value, "");
    std::string locale = value;
    if (locale.empty()) locale = divuLocale();
    FR_LOG(UJO_LOG_INFO, kSource, __func__, "locale=%s", locale.empty() ? "<empty>" : locale.c_str());
    return locale;
}

void FactoryResetUxHandler::playFactoryResetUx(int type) {
    const char *f = "playFactoryResetUx";
    // The animation is a courtesy: the sounds play whatever its result.
    vipcWrapper_->sendRequestInternal(corvane::vipcDefs::COM_CORVANE_LEDD, "", kSetAnimationRequest,
                                      std::string(kResetAnimation));
    const std::string locale = getDeviceLocale();
    if (locale.empty()) {
        countMetric("localeNotFound");
        return;
    }
    const std::vector<std::string> locales = localesToPlay(locale);
    if (locales.empty()) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "mapping absent for %s. unable to play FR earcons", locale.c_str());
        return;
    }
    const bool deep = type == 1 || type == 2;
    for (const std::string &each : locales) {
        if (deep) playEarcon(getEarconAsIStream(kDeepEarcon, each));
        playEarcon(getEarconAsIStream(kShallowEarcon, each));
    }
}

std::shared_ptr<std::istream> FactoryResetUxHandler::getEarconAsIStream(const std::string &earcon,
                                                                       const std::string &locale) {
    const char *f = "getEarconAsIStream";
    FR_LOG(UJO_LOG_INFO, kSource, f, "earcon=%s, locale=%s", earcon.c_str(), locale.c_str());
    {
        std::lock_guard<std::mutex> lock(folderMutex_);
        if (!downloadedFolder_.empty()) {
            if (auto stream = openEarcon(downloadedFolder_ + "/" + earcon)) {
                FR_LOG(UJO_LOG_INFO, kSource, f, "%s found in %s", earcon.c_str(), downloadedFolder_.c_str());
                return stream;
            }
            FR_LOG(UJO_LOG_INFO, kSource, f, "%s not found in %s", earcon.c_str(), downloadedFolder_.c_str());
        }
    }
    const std::string systemFolder = port::path(kSystemEarconFolder);
    if (auto stream = openEarcon(systemFolder + locale + "/" + earcon)) {
        FR_LOG(UJO_LOG_INFO, kSource, f, "earconFound, earcon=%s, foundInFolder=%s", earcon.c_str(), locale.c_str());
        return stream;
    }
    const size_t dash = locale.find('-');
    const std::string language = dash == std::string::npos ? "" : locale.substr(0, dash);
    if (!language.empty()) {
        if (auto stream = openEarcon(systemFolder + language + "/" + earcon)) {
            FR_LOG(UJO_LOG_INFO, kSource, f, "earconFound, earcon=%s, foundInFolder=%s", earcon.c_str(),
                   language.c_str());
            return stream;
        }
    }
    FR_LOG(UJO_LOG_ERROR, kSource, f, "earconNotFound, earcon=%s, searchedFolders=%s,%s", earcon.c_str(),
           locale.c_str(), language.c_str());
    countMetric("earconNotFound", "locale", locale);
    return nullptr;
}

void FactoryResetUxHandler::playEarcon(std::shared_ptr<std::istream> earcon) {
    const char *f = "playEarcon";
    std::unique_lock<std::mutex> lock(playbackMutex_);
    if (!earcon) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "null earcon");
        return;
    }
    const MediaPlayer::SourceId id = player_->setSource(earcon, false);
    if (id == MediaPlayer::ERROR_SOURCE_ID) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "setSource failed. unable to play factory-reset earcon");
        return;
    }
    // The completion takes this lock before it records the source, so it
    // cannot slip in between play() and the wait.
    if (!player_->play(id)) return;
    settings_.clock->waitFor(lock, playbackDone_, settings_.earconWait, [&] { return finishedSource_ == id; });
}

void FactoryResetUxHandler::onPlaybackComplete(MediaPlayer::SourceId id) {
    {
        std::lock_guard<std::mutex> lock(playbackMutex_);
        finishedSource_ = id;
    }
    playbackDone_.notify_all();
}

}  // namespace resetterd
