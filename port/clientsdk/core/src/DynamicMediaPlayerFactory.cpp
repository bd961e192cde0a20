/*
 * Lends media players from one of two underlying factories, chosen by a configuration value that
 * is read again on each request. The choice falls back to the other factory when the wanted one is
 * missing. Since the choice can change while players are out, the class records which factory lent
 * each player, under a mutex, and returns the player to that one. Observers are passed to both
 * factories for the same reason.
 */
#include "clientsdk/Logger.h"
#include "clientsdk/core/Media.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace mediaPlayer {

using logger::LogEntry;
using logger::ocsdkError;

namespace {

constexpr const char* kTag = "DynamicMediaPlayerFactory";

// The metric recorder is not checked because it is optional: acquireMediaPlayer skips the metric
// without one.
bool canCreate(const std::shared_ptr<FactoryCreatorInterface>& factoryCreator,
               const std::shared_ptr<DeviceConfigReaderInterface>& configReader) {
    const char* reason = !factoryCreator ? "nullFactoryCreator" : !configReader ? "nullConfigReader" : nullptr;
    if (reason) ocsdkError(LogEntry(kTag, "createFailed").d("reason", reason));
    return !reason;
}

}  // namespace

std::unique_ptr<DynamicMediaPlayerFactory> DynamicMediaPlayerFactory::createUnique(
    std::shared_ptr<metrics::MetricRecorderInterface> metricRecorder,
    std::shared_ptr<FactoryCreatorInterface> factoryCreator, std::shared_ptr<DeviceConfigReaderInterface> configReader) {
    if (!canCreate(factoryCreator, configReader)) return nullptr;
    return std::unique_ptr<DynamicMediaPlayerFactory>(
        new DynamicMediaPlayerFactory(std::move(metricRecorder), std::move(factoryCreator), std::move(configReader)));
}

std::shared_ptr<DynamicMediaPlayerFactory> DynamicMediaPlayerFactory::createShared(
    std::shared_ptr<metrics::MetricRecorderInterface> metricRecorder,
    std::shared_ptr<FactoryCreatorInterface> factoryCreator, std::shared_ptr<DeviceConfigReaderInterface> configReader) {
    return createUnique(std::move(metricRecorder), std::move(factoryCreator), std::move(configReader));
}

// Picks the factory for this moment; the flag says whether it is the second. If the second is
// wanted but missing, the first is returned. If the first is wanted but missing, the second is,
// and the pointer is null when neither exists.
std::pair<std::shared_ptr<MediaPlayerFactoryInterface>, bool> DynamicMediaPlayerFactory::currentFactory() {
    const bool wantSecond = m_configReader->readValue(MODE_KEY) == SECOND_FACTORY_MODE;
    auto first = m_factoryCreator->getFirstFactory();
    auto second = m_factoryCreator->getSecondFactory();
    const bool useSecond = wantSecond ? static_cast<bool>(second) : !first;
    if (useSecond) return {second, true};
    return {first, false};
}

Fingerprint DynamicMediaPlayerFactory::getFingerprint() {
    const auto factory = currentFactory().first;
    // Without a factory the caller gets a default-constructed fingerprint, not an error.
    return factory ? factory->getFingerprint() : Fingerprint();
}

std::shared_ptr<MediaPlayerInterface> DynamicMediaPlayerFactory::acquireMediaPlayer() {
    const auto chosen = currentFactory();
    if (!chosen.first) {
        ocsdkError(LogEntry(kTag, "acquireMediaPlayerFailed").d("reason", "noFactory"));
        return nullptr;
    }
    auto player = chosen.first->acquireMediaPlayer();
    if (!player) return nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Remembered so that release reaches this lender even if the mode has changed meanwhile.
        // The lock covers just the map, not the calls into the factories.
        m_lent[player] = chosen.first;
    }
    if (m_metricRecorder) {
        m_metricRecorder->recordMetric(
            metrics::MetricEventBuilder()
                .setActivityName(kTag)
                .addDataPoint(metrics::DataPointCounterBuilder()
                                  .setName(chosen.second ? "secondFactory" : "firstFactory")
                                  .increment()
                                  .build())
                .build());
    }
    return player;
}

// Accepts only players that are on record as lent. A null player is refused too, since
// acquireMediaPlayer returns before recording one.
bool DynamicMediaPlayerFactory::releaseMediaPlayer(std::shared_ptr<MediaPlayerInterface> mediaPlayer) {
    std::shared_ptr<MediaPlayerFactoryInterface> lender;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_lent.find(mediaPlayer);
        if (found == m_lent.end()) {
            ocsdkError(LogEntry(kTag, "releaseMediaPlayerFailed").d("reason", "playerNotLent"));
            return false;
        }
        lender = found->second;
        // Erased before the player goes back: once returned, it could be lent again on another
        // thread, and a late erase would remove that new record. A second release of the same
        // player therefore fails, even if the lender refused the first.
        m_lent.erase(found);
    }
    return lender->releaseMediaPlayer(std::move(mediaPlayer));
}

// Asks the currently chosen factory alone; a free player in the other one does not count.
bool DynamicMediaPlayerFactory::isMediaPlayerAvailable() {
    const auto factory = currentFactory().first;
    return factory && factory->isMediaPlayerAvailable();
}

void DynamicMediaPlayerFactory::addObserver(std::shared_ptr<MediaPlayerFactoryObserverInterface> observer) {
    if (!observer) return;
    // Both factories are told, so the observer keeps hearing events after the mode switches.
    for (const auto& factory : {m_factoryCreator->getFirstFactory(), m_factoryCreator->getSecondFactory()}) {
        if (factory) factory->addObserver(observer);
    }
}

void DynamicMediaPlayerFactory::removeObserver(std::shared_ptr<MediaPlayerFactoryObserverInterface> observer) {
    for (const auto& factory : {m_factoryCreator->getFirstFactory(), m_factoryCreator->getSecondFactory()}) {
        if (factory) factory->removeObserver(observer);
    }
}

}  // namespace mediaPlayer
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK
