#include <gtest/gtest.h>

#include <type_traits>

#include "ClientSdkCore.h"

namespace wifi = orlinClientSDK::wifiProfileManagerInterfaces;

namespace {

// The top header builds on its own, and the Wi-Fi errors compare as
// conditions of their category.
TEST(SdkCoreHeaderTest, WiFiErrorsAreConditionsOfTheirCategory) {
    const std::error_condition refused = wifi::WiFiError::REFUSED;
    EXPECT_EQ(&refused.category(), &wifi::getWiFiErrorCategory());
    EXPECT_EQ(refused.value(), 2);
    EXPECT_EQ(refused.message(), "refused");
    EXPECT_NE(refused, std::error_condition(wifi::WiFiError::TIMED_OUT));
}

// The names as their callers spell them: the observer's tag records and the
// context's refresh policy under the qvx namespace.
TEST(SdkCoreHeaderTest, CallersSpellingsNameTheSdkTypes) {
    using orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerObserverInterface;
    namespace sdk = orlinClientSDK::qvxCommon;
    static_assert(std::is_same<MediaPlayerObserverInterface::TagKeyValueType,
                               sdk::utils::mediaPlayer::TagKeyValueType>::value,
                  "the observer's tag record");
    static_assert(std::is_same<sdk::qvx::StateRefreshPolicy, sdk::sdkInterfaces::StateRefreshPolicy>::value,
                  "the refresh policy");
    const MediaPlayerObserverInterface::TagKeyValueType tag{"title", "Song", {}};
    EXPECT_EQ(static_cast<int>(tag.type), 0);  // the first tag type
    EXPECT_EQ(static_cast<int>(sdk::qvx::StateRefreshPolicy::SOMETIMES), 2);
}

}  // namespace
