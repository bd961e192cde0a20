// The locale configuration and an artifact's sound list, both read from the
// same arbitrary file contents: every agent found is "downloaded" at once
// into the folder holding them, so the artifact's list is read too.
#include "chimebridge/EarconsAudioProvider.h"

#include "vantorutil/VipcWrapper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

namespace assets = orlinClientSDK::ocsdkAssets;

class QuietVipc : public corvane::util::VipcWrapper {
public:
    QuietVipc() : VipcWrapper("com.test.earconsfuzz", corvane::ujoEventMgrDefs::COM_CORVANE_VANTOR) {}
    bool subscribe(const std::string&, const std::string&, EventCallback) override { return true; }
    bool unsubscribe(const std::string&, const std::string&) override { return true; }
};

class PresentArtifact : public assets::clientInterfaces::ArtifactWrapperInterface {
public:
    explicit PresentArtifact(std::shared_ptr<assets::commonInterfaces::ArtifactRequest> request)
        : m_request(std::move(request)) {}
    bool request() override { return true; }
    bool isAvailable() override { return true; }
    std::shared_ptr<assets::commonInterfaces::ArtifactRequest> getRequest() override { return m_request; }
    std::string getPath() override { return FUZZ_ROOT; }
    bool setPriority(int) override { return true; }
    void addStateObserver(std::weak_ptr<assets::clientInterfaces::ArtifactStateObserverInterface>) override {}
    assets::commonInterfaces::State getState() override { return assets::commonInterfaces::State::LOADED; }

private:
    std::shared_ptr<assets::commonInterfaces::ArtifactRequest> m_request;
};

class PresentArtifacts : public assets::clientInterfaces::ArtifactWrapperFactoryInterface {
public:
    using Wrapper = assets::clientInterfaces::ArtifactWrapperInterface;
    using Request = assets::commonInterfaces::ArtifactRequest;
    std::shared_ptr<Wrapper> createArtifactWrapper(std::shared_ptr<Request> request) override {
        return std::make_shared<PresentArtifact>(std::move(request));
    }
    std::shared_ptr<Wrapper> createArtifactWrapper(
        std::shared_ptr<Request> request,
        std::weak_ptr<assets::clientInterfaces::ArtifactUpdateValidatorInterface>) override {
        return createArtifactWrapper(std::move(request));
    }
};

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    return written;
}

}  // namespace

// Sound lookups and the missing-earcon metric stay inside the fuzz folder.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("PORT_ROOT", FUZZ_ROOT, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A fresh provider each time (the artifacts it knows do not pile up) on
    // the same wrapper and factory.
    static const auto vipc = std::make_shared<QuietVipc>();
    static const auto artifacts = std::make_shared<PresentArtifacts>();
    auto provider = corvane::vantorApp::EarconsAudioProvider::create(artifacts, vipc);
    if (!provider) return 0;
    const std::string root = FUZZ_ROOT;
    if (!writeFile(root + "/agent_earcon_config.json", data, size) ||
        !writeFile(root + "/earcon_config.json", data, size))
        return 0;
    provider->onI18NConfigChanged(root);
    provider->endSpeechTone("kiro")();
    return 0;
}
