#include "port/dreml/SecretSealer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "port/testing/temp_root.h"

namespace port {
namespace dreml {
namespace {

class SecretSealerTest : public port::testing::PortRootTest {};

TEST_F(SecretSealerTest, SealedValuesOpenOnlyUnderTheDeviceKey) {
    std::string first, second, plain;
    const std::string secret = "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE\n-----END EC PRIVATE KEY-----\n";
    ASSERT_TRUE(SecretSealer::seal(secret, first));
    ASSERT_TRUE(SecretSealer::seal(secret, second));
    EXPECT_NE(first, second);  // a fresh nonce each time
    EXPECT_TRUE(SecretSealer::isSealed(first));
    EXPECT_EQ(std::string::npos, first.find("PRIVATE"));
    ASSERT_TRUE(SecretSealer::unseal(first, plain));
    EXPECT_EQ(secret, plain);

    struct stat st {};
    ASSERT_EQ(0, stat((root_ + "/data/securestore/dreml.key").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(32, st.st_size);

    // An older value without the marker is given back as it is.
    ASSERT_TRUE(SecretSealer::unseal("plain old key", plain));
    EXPECT_EQ("plain old key", plain);

    // Altered, cut short, or sealed under another device's key: refused.
    // (A character in the middle: the last ones may carry padding bits only.)
    std::string altered = first;
    const size_t middle = altered.size() / 2;
    altered[middle] = altered[middle] == 'A' ? 'B' : 'A';
    plain = "unchanged";
    EXPECT_FALSE(SecretSealer::unseal(altered, plain));
    EXPECT_FALSE(SecretSealer::unseal("sealed1:AAAA", plain));
    EXPECT_FALSE(SecretSealer::unseal("sealed1:%%%%", plain));
    EXPECT_EQ("unchanged", plain);
    std::ofstream(root_ + "/data/securestore/dreml.key", std::ios::trunc) << std::string(32, 'k');
    EXPECT_FALSE(SecretSealer::unseal(first, plain));

    std::string empty;
    ASSERT_TRUE(SecretSealer::seal("", empty));
    ASSERT_TRUE(SecretSealer::unseal(empty, plain));
    EXPECT_EQ("", plain);
}

}  // namespace
}  // namespace dreml
}  // namespace port
