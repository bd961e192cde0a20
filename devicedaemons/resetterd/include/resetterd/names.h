// Names the daemon shares with its peers.
#ifndef RESETTERD_NAMES_H
#define RESETTERD_NAMES_H

namespace resetterd {

constexpr const char *kOwnService = "com.corvane.factoryreset";
constexpr const char *kVoiceClientService = "com.corvane.vantor";
constexpr const char *kButtonService = "com.zephan.buttond";
constexpr const char *kLedService = "com.corvane.ledd";

// Events and requests.
constexpr const char *kButtonEvent = "button";
constexpr const char *kStoppedAllActivitiesEvent = "StoppedAllActivities";
constexpr const char *kKnoblessFactoryResetEvent = "KnoblessFactoryReset";
constexpr const char *kEarconDirectoryChangedEvent = "EarconDirectoryChanged";
constexpr const char *kDeregistrationRequest = "deregistration";
constexpr const char *kResetStartedEvent = "FactoryResetStarted";
constexpr const char *kResetFailedEvent = "FactoryResetFailed";
constexpr const char *kSetAnimationRequest = "set_animation";
constexpr const char *kResetAnimation = "factory-reset";

// Properties of the voice client and of the system.
constexpr const char *kConnectionStatusProperty = "ConnectionStatus";
constexpr const char *kSetupModePrivilegesProperty = "SetupModePrivilegesSetting";
constexpr const char *kResetTypeProperty = "persist.corvane.factoryreset";
constexpr const char *kEarconDirProperty = "persist.fr.EARCON_DIR";
constexpr const char *kLocaleProperty = "persist.vantor.locale";

// Metrics.
constexpr const char *kMetricProgram = "factory-reset";
constexpr const char *kMetricSource = "factoryReset";

// Module of the messaging event manager (to-do items) and its event.
constexpr unsigned kMessagingModule = 11;
constexpr unsigned kTodoItemEvent = 1;

}  // namespace resetterd

#endif
