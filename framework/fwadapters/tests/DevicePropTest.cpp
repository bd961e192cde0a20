#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "port/testing/temp_root.h"
#include "vantorapp/DeviceProp.h"
#include "vantorutil/System.h"

using corvane::vantorApp::DeviceProp;
using port::testing::PortRootTest;

namespace {

class DevicePropTest : public PortRootTest {
protected:
    void write(const std::string& text) {
        std::ofstream(root_ + "/deviceprop.json", std::ios::binary) << text;
    }
};

TEST_F(DevicePropTest, FactoryValuesComeFromTheFile) {
    write(R"({"serialNumber":"G090XX","deviceTypeId":"A3VRME","productName":"Kitchen","morvikLocale":"de-DE",
              "divuLocale":"en-GB"})");
    EXPECT_EQ(DeviceProp::getDeviceSerial(), "G090XX");
    EXPECT_EQ(DeviceProp::getDeviceTypeId(), "A3VRME");
    EXPECT_EQ(DeviceProp::getProductName(), "Kitchen");
    EXPECT_EQ(DeviceProp::getMorvikLocale(), "de-DE");
    EXPECT_EQ(DeviceProp::getDivuLocale(), "en-GB");
}

TEST_F(DevicePropTest, MissingOrUnreadableValuesReadEmpty) {
    EXPECT_EQ(DeviceProp::getDeviceSerial(), "") << "no file";
    for (const std::string& text : std::vector<std::string>{R"({"serialNumber":"","deviceTypeId":""})", R"({"serialNumber":7})", "[]",
                                   R"({"serialNumber":"G0)", "", std::string(100000, '[')}) {
        write(text);
        EXPECT_EQ(DeviceProp::getDeviceSerial(), "") << text.substr(0, 40);
        EXPECT_EQ(DeviceProp::getDeviceTypeId(), "") << text.substr(0, 40);
        EXPECT_EQ(DeviceProp::getProductName(), "") << text.substr(0, 40);
    }
}

TEST_F(DevicePropTest, LocaleAndEndpointLiveInTheProperties) {
    write(R"({"morvikLocale":"fr-FR"})");
    EXPECT_EQ(DeviceProp::getLocale("en-US"), "fr-FR") << "the factory locale until one is chosen";
    ASSERT_TRUE(DeviceProp::setLocale("ja-JP"));
    EXPECT_EQ(DeviceProp::getLocale("en-US"), "ja-JP");
    EXPECT_EQ(corvane::util::System::getProperty(DeviceProp::SYS_PROP_VANTOR_LOCALE, ""), "ja-JP");
    write("{}");
    ASSERT_TRUE(DeviceProp::setLocale(""));
    EXPECT_EQ(DeviceProp::getLocale("en-US"), "en-US");

    EXPECT_EQ(DeviceProp::getEndpoint(""), "");
    ASSERT_TRUE(corvane::util::System::setProperty(DeviceProp::SYS_PROP_VANTOR_ENDPOINT, "https://example.test"));
    EXPECT_EQ(DeviceProp::getEndpoint(""), "https://example.test");
    ASSERT_TRUE(DeviceProp::resetEndpoint());
    EXPECT_EQ(DeviceProp::getEndpoint("fallback"), "fallback");
}

}  // namespace
