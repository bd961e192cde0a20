#include "vantor/wakeword/RavixComponents.h"

#include <rapidjson/document.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "port/json_depth.h"
#include "vantor/pending/PlaceholderAgent.h"

namespace corvane {
namespace vantorApp {

using ::vantor::pending::control;
using ::vantor::pending::createPlaceholder;

namespace {
std::atomic<bool> aedLoadFails{false};
}  // namespace

::vantor::pending::PlaceholderControl& RavixAudioStateObserver::placeholder() {
    return control<RavixAudioStateObserver>();
}

std::shared_ptr<RavixAudioStateObserver> RavixAudioStateObserver::create() {
    return createPlaceholder<RavixAudioStateObserver>("RavixAudioStateObserver", "createFailed", {});
}

::vantor::pending::PlaceholderControl& RavixCallStateObserver::placeholder() {
    return control<RavixCallStateObserver>();
}

::vantor::pending::PlaceholderControl& SetJsondataObserver::placeholder() { return control<SetJsondataObserver>(); }

std::shared_ptr<SetJsondataObserver> SetJsondataObserver::create(std::shared_ptr<util::MipcWrapper> mipcWrapper) {
    return createPlaceholder<SetJsondataObserver>("SetJsondataObserver", "createFailed",
                                                  {{mipcWrapper != nullptr, "nullMipcWrapper"}});
}

::vantor::pending::PlaceholderControl& RavixManager::placeholder() { return control<RavixManager>(); }

std::shared_ptr<RavixManager> RavixManager::create(const RavixInputs& inputs) {
    return createPlaceholder<RavixManager>("RavixManager", "createFailed",
                                           {{inputs.stream != nullptr, "nullStream"},
                                            {inputs.keywordDetector != nullptr, "nullKeywordDetector"},
                                            {inputs.mipcWrapper != nullptr, "nullMipcWrapper"}});
}

::vantor::pending::PlaceholderControl& WakeWordJSONParser::placeholder() { return control<WakeWordJSONParser>(); }

std::shared_ptr<WakeWordJSONParser> WakeWordJSONParser::create(const std::string& path) {
    placeholder().record("create:" + path);
    std::ifstream file(path);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    rapidjson::Document document;
    // A text nested too deep is refused before it is parsed.
    const bool valid = file.is_open() && !port::jsonTooDeep(text) && !document.Parse(text.c_str()).HasParseError() &&
                       document.IsObject();
    if (!valid || placeholder().createFails()) {
        ::vantor::pending::refuses("WakeWordJSONParser", "createFailed", {{false, path.c_str()}});
        return nullptr;
    }
    return std::shared_ptr<WakeWordJSONParser>(new WakeWordJSONParser());
}

::vantor::pending::PlaceholderControl& TTSObserverAdapter::placeholder() { return control<TTSObserverAdapter>(); }

std::shared_ptr<TTSObserverAdapter> TTSObserverAdapter::create(std::shared_ptr<util::VipcWrapper> vipcWrapper,
                                                               Opaque defaultClient,
                                                               std::shared_ptr<WakeWordJSONParser> transcriptions) {
    return createPlaceholder<TTSObserverAdapter>("TTSObserverAdapter", "createFailed",
                                                 {{vipcWrapper != nullptr, "nullVipcWrapper"},
                                                  {defaultClient != nullptr, "nullDefaultClient"},
                                                  {transcriptions != nullptr, "nullTranscriptions"}});
}

::vantor::pending::PlaceholderControl& AcousticEventObserver::placeholder() { return control<AcousticEventObserver>(); }

AcousticEventObserver::AcousticEventObserver(std::shared_ptr<util::MipcWrapper>,
                                             const orlinClientSDK::capabilityAgents::aip::AudioProvider&) {
    placeholder().record("construct");
}

::vantor::pending::PlaceholderControl& RavixAcousticEventManager::placeholder() {
    return control<RavixAcousticEventManager>();
}

std::shared_ptr<RavixAcousticEventManager> RavixAcousticEventManager::create(
    std::shared_ptr<MicrophoneStream> stream, const orlinClientSDK::qvxCommon::utils::AudioFormat&,
    std::set<std::shared_ptr<AcousticEventObserver>>, std::set<std::string>, Opaque artifactWrapperFactory,
    Opaque authDelegate) {
    return createPlaceholder<RavixAcousticEventManager>("RavixAcousticEventManager", "createFailed",
                                                        {{stream != nullptr, "nullStream"},
                                                         {artifactWrapperFactory != nullptr, "nullArtifactFactory"},
                                                         {authDelegate != nullptr, "nullAuthDelegate"}});
}

bool RavixAcousticEventManager::load(const std::string&) {
    placeholder().record("load");
    return !aedLoadFails.load();
}

void RavixAcousticEventManager::setLoadFails(bool fails) { aedLoadFails = fails; }

::vantor::pending::PlaceholderControl& AEDAssetsManager::placeholder() { return control<AEDAssetsManager>(); }

std::shared_ptr<AEDAssetsManager> AEDAssetsManager::create(Opaque artifactWrapperFactory,
                                                           std::shared_ptr<util::VipcWrapper> vipcWrapper,
                                                           std::shared_ptr<RavixAcousticEventManager> manager) {
    return createPlaceholder<AEDAssetsManager>("AEDAssetsManager", "createFailed",
                                               {{artifactWrapperFactory != nullptr, "nullArtifactFactory"},
                                                {vipcWrapper != nullptr, "nullVipcWrapper"},
                                                {manager != nullptr, "nullManager"}});
}

::vantor::pending::PlaceholderControl& RavixAcousticEventStateAdapter::placeholder() {
    return control<RavixAcousticEventStateAdapter>();
}

std::shared_ptr<RavixAcousticEventStateAdapter> RavixAcousticEventStateAdapter::create(
    std::shared_ptr<util::MipcWrapper> mipcWrapper, std::shared_ptr<RavixAcousticEventManager> manager) {
    return createPlaceholder<RavixAcousticEventStateAdapter>(
        "RavixAcousticEventStateAdapter", "createFailed",
        {{mipcWrapper != nullptr, "nullMipcWrapper"}, {manager != nullptr, "nullManager"}});
}

}  // namespace vantorApp
}  // namespace corvane
