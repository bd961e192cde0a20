/*
 * Checks the length and character rules for endpoint texts and the printed names of registration
 * results.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "clientsdk/core/Registration.h"

using namespace orlinClientSDK::qvxCommon;
using Result = sdkInterfaces::endpoints::EndpointRegistrationManagerInterface::RegistrationResult;

namespace {

TEST(SdkEndpointAttributeTest, ChecksIdsAndTexts) {
    // Both sides of the length limit are tried: 256 characters pass and 257 do not. Empty ids,
    // spaces, slashes and letters outside ASCII are refused.
    const std::pair<std::string, bool> ids[] = {
        {"client::product::serial", true}, {"a_b-c=d#e;f:g?h@i&j", true}, {std::string(256, 'x'), true},
        {"", false}, {std::string(257, 'x'), false}, {"has space", false}, {"slash/no", false}, {"é", false},
    };
    for (const auto& c : ids) EXPECT_EQ(utils::endpoints::isEndpointIdValid(c.first), c.second) << c.first;
    EXPECT_TRUE(utils::endpoints::isDescriptionValid("A speaker"));
    EXPECT_FALSE(utils::endpoints::isDescriptionValid(""));
    // Here the limit is 128 characters, half of that for endpoint ids.
    EXPECT_FALSE(utils::endpoints::isManufacturerNameValid(std::string(129, 'm')));
    EXPECT_TRUE(utils::endpoints::isManufacturerNameValid(std::string(128, 'm')));
}

TEST(SdkEndpointAttributeTest, RegistrationResultNames) {
    std::ostringstream text;
    // No result has the value 9, so it prints as UNKNOWN.
    text << Result::ALREADY_REGISTERED << "," << static_cast<Result>(9);
    EXPECT_EQ(text.str(), "ALREADY_REGISTERED,UNKNOWN");
}

}  // namespace
