// One media player of the daemon bound to the process's earcon provider:
// earcon events play and stop their sounds only through it.
#ifndef CUED_EARCON_HANDLER_H
#define CUED_EARCON_HANDLER_H

#include "chimebridge/EarconsAudioProvider.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace cued {

class EarconHandlerInterface {
public:
    virtual ~EarconHandlerInterface() = default;
    // The source id started on the handler's player; 0 when none was.
    virtual uint64_t playEarcon(const std::string& name, const std::string& locale, const std::string& fullPath,
                                std::chrono::milliseconds offset) = 0;
    virtual bool stopEarcon(uint64_t sourceId) = 0;
};

class EarconHandler : public EarconHandlerInterface {
public:
    // Null (logged) without a player or a provider.
    static std::shared_ptr<EarconHandler> create(
        std::shared_ptr<corvane::vantorApp::EarconsMediaPlayer> mediaPlayer,
        std::shared_ptr<corvane::vantorApp::EarconsAudioProvider> earconsAudioProvider);
    uint64_t playEarcon(const std::string& name, const std::string& locale, const std::string& fullPath,
                        std::chrono::milliseconds offset) override;
    bool stopEarcon(uint64_t sourceId) override;

private:
    EarconHandler(std::shared_ptr<corvane::vantorApp::EarconsMediaPlayer> mediaPlayer,
                  std::shared_ptr<corvane::vantorApp::EarconsAudioProvider> earconsAudioProvider);
    const std::shared_ptr<corvane::vantorApp::EarconsMediaPlayer> m_mediaPlayer;
    const std::shared_ptr<corvane::vantorApp::EarconsAudioProvider> m_provider;
};

// The process's one earcon provider, made on the first call with the parts
// given then; every later call returns the same one. Null when it could
// not be made (a later call tries again).
std::shared_ptr<corvane::vantorApp::EarconsAudioProvider> earconsAudioProvider(
    std::shared_ptr<orlinClientSDK::ocsdkAssets::clientInterfaces::ArtifactWrapperFactoryInterface> artifacts,
    std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper);

}  // namespace cued

#endif
