/* The locale and wake-word keys shared by the voice client's locale
 * components and other processes: keys of the asset settings maps, names
 * of the published locale properties and asset request filters. Each is
 * distinct and non-empty. SUPPORTED_LOCAL_COMMANDS names the keywords the
 * device recognises locally. */
#ifndef VANTORAPP_LOCALE_CONSTANTS_H
#define VANTORAPP_LOCALE_CONSTANTS_H

#include <set>
#include <string>

#include "fwadapters_export.h"

namespace corvane {
namespace vantorApp {
namespace localewakeword {

class FWADAPTERS_EXPORT LocaleConstants {
public:
    static const std::string LOCALE_PRIMARY;
    static const std::string LOCALES_ALL;
    static const std::string WAKEWORD;
    static const std::string WAKEWORD_ECIDS;
    static const std::string FINGERPRINT_ECIDS;
    static const std::string AED_ECIDS;
    static const std::string I18N_CONFIG_VERSION;

    static const std::string LOCAL_COMMAND_STOP;
    static const std::string LOCAL_COMMAND_CANCEL;
    static const std::string LOCAL_COMMAND_SNOOZE;
    static const std::set<std::string> SUPPORTED_LOCAL_COMMANDS;
};

}  // namespace localewakeword
}  // namespace vantorApp
}  // namespace corvane

#endif
