/* Placeholders: the wake-word engine and what it works with (its state
 * observers, the transcription table, the speech observer adapter), and the
 * acoustic event detection. No engine runs: the manager and the detector
 * keep their inputs and record their calls. The transcription parser reads
 * its file for real: it exists only for a file that holds a JSON object. */
#ifndef VANTOR_WAKEWORD_RAVIX_COMPONENTS_H
#define VANTOR_WAKEWORD_RAVIX_COMPONENTS_H

#include <memory>
#include <set>
#include <string>

#include "vantor/connectivity/ObserverInterfaces.h"
#include "clientsdk/Shutdown.h"
#include "clientsdk/Values.h"
#include "clientsdk/agents/Calling.h"
#include "clientsdk/core/AudioInput.h"
#include "clientsdk/core/Media.h"
#include "clientsdk/core/Observers.h"
#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantor/interaction/AudioStreamController.h"
#include "vantor/pending/Placeholder.h"

namespace corvane {
namespace util {
class MipcWrapper;
class VipcWrapper;
}  // namespace util

namespace vantorApp {

using Opaque = std::shared_ptr<void>;

class RavixAudioStateObserver {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    static std::shared_ptr<RavixAudioStateObserver> create();
};

class RavixCallStateObserver : public orlinClientSDK::qvxCommon::sdkInterfaces::CallStateObserverInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    void onCallStateChange(CallState) override { placeholder().record("onCallStateChange"); }
};

class SetJsondataObserver {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the wrapper.
    static std::shared_ptr<SetJsondataObserver> create(std::shared_ptr<util::MipcWrapper> mipcWrapper);
};

// The inputs of the wake-word engine manager.
struct RavixInputs {
    std::shared_ptr<MicrophoneStream> stream;
    orlinClientSDK::qvxCommon::utils::AudioFormat format;
    Opaque setJsonDataObserver;
    Opaque keywordDetector;
    Opaque authDelegate;
    Opaque executor;
    Opaque audioStateObserver;
    Opaque callStateObserver;
    Opaque localCommandObserver;
    Opaque metricRecorder;
    std::shared_ptr<util::MipcWrapper> mipcWrapper;
    std::string attributesPath;
};

// Records "shutdown".
class RavixManager : public orlinClientSDK::qvxCommon::utils::RequiresShutdown,
                     public LPMSoundEventObserver {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the stream, the keyword detector or the wrapper.
    static std::shared_ptr<RavixManager> create(const RavixInputs& inputs);
    RavixManager() : RequiresShutdown("RavixManager") {}
    void onSoundStateChange(int) override { placeholder().record("onLPMSoundEvent"); }

protected:
    void doShutdown() override { placeholder().record("shutdown"); }
};

// The wake words' transcriptions, from a JSON file.
class WakeWordJSONParser {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty ("createFailed" with the path) unless the file holds a JSON
    // object; records "create:<path>".
    static std::shared_ptr<WakeWordJSONParser> create(const std::string& path);
};

// Tells other processes what the client says.
class TTSObserverAdapter : public orlinClientSDK::qvxCommon::sdkInterfaces::SpeechSynthesizerObserverInterface,
                           public orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerObserverInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the wrapper, the client or the transcriptions.
    static std::shared_ptr<TTSObserverAdapter> create(std::shared_ptr<util::VipcWrapper> vipcWrapper,
                                                      Opaque defaultClient,
                                                      std::shared_ptr<WakeWordJSONParser> transcriptions);
    using SpeechSynthesizerObserverInterface::onStateChanged;
    using MediaPlayerState = orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerState;
    using ErrorType = orlinClientSDK::qvxCommon::utils::mediaPlayer::ErrorType;
    // Both bases name the source id type: one name for the overrides.
    using SourceId = orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerObserverInterface::SourceId;
    void onFirstByteRead(SourceId, const MediaPlayerState&) override {}
    void onPlaybackStarted(SourceId, const MediaPlayerState&) override { placeholder().record("onPlaybackStarted"); }
    void onPlaybackFinished(SourceId, const MediaPlayerState&) override { placeholder().record("onPlaybackFinished"); }
    void onPlaybackError(SourceId, const ErrorType&, std::string, const MediaPlayerState&) override {}
};

class AcousticEventObserver {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    AcousticEventObserver(std::shared_ptr<util::MipcWrapper> mipcWrapper,
                          const orlinClientSDK::capabilityAgents::aip::AudioProvider& provider);
};

// Records "load", "addObserver" and "shutdown".
class RavixAcousticEventManager : public orlinClientSDK::qvxCommon::utils::RequiresShutdown,
                                  public LPMSoundEventObserver,
                                  public ::vantor::pending::KeepsObservers<RavixAcousticEventManager> {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the stream, the artifacts or the authorisation.
    static std::shared_ptr<RavixAcousticEventManager> create(
        std::shared_ptr<MicrophoneStream> stream, const orlinClientSDK::qvxCommon::utils::AudioFormat& format,
        std::set<std::shared_ptr<AcousticEventObserver>> observers, std::set<std::string> disabledEvents,
        Opaque artifactWrapperFactory, Opaque authDelegate);
    RavixAcousticEventManager() : RequiresShutdown("RavixAcousticEventManager") {}
    // Loads the detector's model; false when a test switches it to fail.
    bool load(const std::string& model);
    static void setLoadFails(bool fails);
    void onSoundStateChange(int) override { placeholder().record("onLPMSoundEvent"); }

protected:
    void doShutdown() override { placeholder().record("shutdown"); }
};

class AEDAssetsManager : public ::corvane::vantorApp::SetupStateObserverInterface {
public:
    // Records "onSetupStateChange:<state>".
    void onSetupStateChange(int state) override { placeholder().record("onSetupStateChange:" + std::to_string(state)); }
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the artifacts, the wrapper or the manager.
    static std::shared_ptr<AEDAssetsManager> create(Opaque artifactWrapperFactory,
                                                    std::shared_ptr<util::VipcWrapper> vipcWrapper,
                                                    std::shared_ptr<RavixAcousticEventManager> manager);
};

class RavixAcousticEventStateAdapter {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the wrapper or the manager.
    static std::shared_ptr<RavixAcousticEventStateAdapter> create(std::shared_ptr<util::MipcWrapper> mipcWrapper,
                                                                  std::shared_ptr<RavixAcousticEventManager> manager);
};

}  // namespace vantorApp
}  // namespace corvane

#endif
