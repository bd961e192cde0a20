#include <gtest/gtest.h>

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

}  // namespace
