/*
 * Ties one media player to an earcon provider, so that a caller names only the sound. create()
 * refuses a null player or provider, which is why playing and stopping use both pointers
 * unchecked. Several handlers can share the one provider that earconsAudioProvider makes.
 */
#include "EarconHandler.h"

#include "clientsdk/Logger.h"

#include <mutex>

namespace cued {

namespace {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;

constexpr const char* kTag = "EarconHandler";

}  // namespace

std::shared_ptr<EarconHandler> EarconHandler::create(
    std::shared_ptr<corvane::vantorApp::EarconsMediaPlayer> mediaPlayer,
    std::shared_ptr<corvane::vantorApp::EarconsAudioProvider> earconsAudioProvider) {
    if (!mediaPlayer) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullMediaPlayer"));
        return nullptr;
    }
    if (!earconsAudioProvider) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullEarconsAudioPlayer"));
        return nullptr;
    }
    return std::shared_ptr<EarconHandler>(new EarconHandler(std::move(mediaPlayer), std::move(earconsAudioProvider)));
}

EarconHandler::EarconHandler(std::shared_ptr<corvane::vantorApp::EarconsMediaPlayer> mediaPlayer,
                             std::shared_ptr<corvane::vantorApp::EarconsAudioProvider> earconsAudioProvider)
    : m_mediaPlayer(std::move(mediaPlayer)), m_provider(std::move(earconsAudioProvider)) {}

uint64_t EarconHandler::playEarcon(const std::string& name, const std::string& locale, const std::string& fullPath,
                                   std::chrono::milliseconds offset) {
    return m_provider->playEarcon(m_mediaPlayer, name, locale, fullPath, offset);
}

// The id goes to the provider together with this handler's player, so it must be one that
// playEarcon of the same handler returned.
bool EarconHandler::stopEarcon(uint64_t sourceId) { return m_provider->stopEarcon(m_mediaPlayer, sourceId); }

std::shared_ptr<corvane::vantorApp::EarconsAudioProvider> earconsAudioProvider(
    std::shared_ptr<orlinClientSDK::ocsdkAssets::clientInterfaces::ArtifactWrapperFactoryInterface> artifacts,
    std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper) {
    static std::mutex mutex;
    static std::shared_ptr<corvane::vantorApp::EarconsAudioProvider> provider;
    // The lock covers the test and the making, so two first callers cannot make two providers. The
    // static pointer then keeps the provider until the process ends, even when the handlers are
    // gone.
    std::lock_guard<std::mutex> lock(mutex);
    if (!provider)
        provider = corvane::vantorApp::EarconsAudioProvider::create(std::move(artifacts), std::move(vipcWrapper));
    return provider;
}

}  // namespace cued
