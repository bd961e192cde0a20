#include <gtest/gtest.h>

#include <set>

#include "vantorapp/LocaleConstants.h"

using corvane::vantorApp::localewakeword::LocaleConstants;

namespace {

// Settings maps and property tables are keyed by these texts: a collision or
// an empty key would merge two settings.
TEST(LocaleConstantsTest, KeysAreDistinctAndNonEmpty) {
    const std::set<std::string> keys{LocaleConstants::LOCALE_PRIMARY,    LocaleConstants::LOCALES_ALL,
                                     LocaleConstants::WAKEWORD,          LocaleConstants::WAKEWORD_ECIDS,
                                     LocaleConstants::FINGERPRINT_ECIDS, LocaleConstants::AED_ECIDS,
                                     LocaleConstants::I18N_CONFIG_VERSION};
    EXPECT_EQ(keys.size(), 7u);
    EXPECT_EQ(keys.count(""), 0u);
    for (const auto& command : {LocaleConstants::LOCAL_COMMAND_STOP, LocaleConstants::LOCAL_COMMAND_CANCEL,
                                LocaleConstants::LOCAL_COMMAND_SNOOZE}) {
        EXPECT_EQ(LocaleConstants::SUPPORTED_LOCAL_COMMANDS.count(command), 1u) << command;
    }
}

}  // namespace
