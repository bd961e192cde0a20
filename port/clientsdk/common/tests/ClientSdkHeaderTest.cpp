// The top header stands alone and brings every part of the library.
#include "ClientSdk.h"

#include <gtest/gtest.h>

namespace {

TEST(ClientSdkHeaderTest, DeclaresEveryArea) {
    using namespace orlinClientSDK;
    EXPECT_TRUE(qvxCommon::qvx::initialization::SDKPrimitivesProvider::getInstance());
    EXPECT_TRUE(qvxCommon::utils::power::PowerMonitor::getInstance());
    EXPECT_TRUE(crypto::createCryptoFactory());
    EXPECT_TRUE(notifier::createDataInterface());
    EXPECT_EQ(sizeof(qvx_core::sds::InterProcessSDSTraits::Mutex), 4u);
}

}  // namespace
