#include "vantorapp/LocaleConstants.h"

namespace corvane {
namespace vantorApp {
namespace localewakeword {

const std::string LocaleConstants::LOCALE_PRIMARY = "localePrimary";
const std::string LocaleConstants::LOCALES_ALL = "localesAll";
const std::string LocaleConstants::WAKEWORD = "wakeword";
const std::string LocaleConstants::WAKEWORD_ECIDS = "wakewordEcids";
const std::string LocaleConstants::FINGERPRINT_ECIDS = "fingerprintEcids";
const std::string LocaleConstants::AED_ECIDS = "aedEcids";
const std::string LocaleConstants::I18N_CONFIG_VERSION = "i18nConfigVersion";

const std::string LocaleConstants::LOCAL_COMMAND_STOP = "stop";
const std::string LocaleConstants::LOCAL_COMMAND_CANCEL = "cancel";
const std::string LocaleConstants::LOCAL_COMMAND_SNOOZE = "snooze";
const std::set<std::string> LocaleConstants::SUPPORTED_LOCAL_COMMANDS{"stop", "cancel", "snooze"};

}  // namespace localewakeword
}  // namespace vantorApp
}  // namespace corvane
