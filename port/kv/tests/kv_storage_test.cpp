/*
 * Checks the key-value calls from both sides: the status or bytes they return, and the files they
 * leave under the test's root folder. The fixture folds a read into one string and lists folders,
 * so a test can prove that nothing stray remains. One test starts writer processes and reads
 * alongside them, to show that a replaced value is seen whole.
 */
#include "ujohal_kv_storage.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

class Kv : public port::testing::PortRootTest {
protected:
    // A folder that cannot be opened gives an empty set. Only "." and ".." are skipped, so a
    // leftover ".tmp-..." file would show up and break the exact comparisons below.
    std::set<std::string> filesUnder(const std::string &dir) const {
        std::set<std::string> out;
        if (DIR *d = opendir(dir.c_str())) {
            while (dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.insert(e->d_name);
            closedir(d);
        }
        return out;
    }
    // A failure comes back as its status in angle brackets, such as "<-8>". The string is built
    // from the returned length, so NULs inside a value survive; a value over 256 bytes reads as
    // "<-18>".
    std::string get(const char *key) {
        char buf[256];
        int n = ujoKeyValueDsHal_get(key, buf, sizeof buf);
        return n < 0 ? "<" + std::to_string(n) + ">" : std::string(buf, size_t(n));
    }
};

TEST_F(Kv, MissingKey) {
    // Filled beforehand to show that a failed read writes nothing, not even a NUL.
    char buf[16] = "untouched";
    EXPECT_EQ(ujoKeyValueDsHal_get("ota_group", buf, sizeof buf), -8);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(ujoKeyValueDsHal_getValueSize("ota_group"), -8);
    EXPECT_EQ(ujoKeyValueDsHal_remove("ota_group"), -8);
}

TEST_F(Kv, SetOverwriteRemove) {
    ASSERT_EQ(ujoKeyValueDsHal_set("ota_group", "beta-pool-long", 14), 0);
    ASSERT_EQ(ujoKeyValueDsHal_set("ota_group", "alpha", 5), 0);  // shorter: nothing of the old value stays
    EXPECT_EQ(ujoKeyValueDsHal_getValueSize("ota_group"), 5);
    char buf[7680];
    // No byte is NUL beforehand, so the one that ends "alpha" at buf[5] must come from the getter.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(ujoKeyValueDsHal_get("ota_group", buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "alpha");  // NUL-terminated when there is room

    // Five bytes hold the value with no room for a NUL, so the comparison below has to give the
    // length itself.
    char exact[5];
    EXPECT_EQ(ujoKeyValueDsHal_get("ota_group", exact, sizeof exact), 5);
    EXPECT_EQ(std::string(exact, 5), "alpha");
    // The size check comes before the first read: 5 bytes do not fit in 4, so "abc" stays.
    char small[4] = "abc";
    EXPECT_EQ(ujoKeyValueDsHal_get("ota_group", small, sizeof small), -18);
    EXPECT_STREQ(small, "abc");

    const char binary[] = {'a', '\0', 'b', '\xff', '\0'};
    ASSERT_EQ(ujoKeyValueDsHal_set("blob", binary, sizeof binary), 0);
    EXPECT_EQ(get("blob"), std::string(binary, sizeof binary));
    // Null data is accepted with length 0 and still creates a file: the key exists with size 0
    // rather than being missing.
    ASSERT_EQ(ujoKeyValueDsHal_set("empty", nullptr, 0), 0);
    EXPECT_EQ(ujoKeyValueDsHal_getValueSize("empty"), 0);
    EXPECT_EQ(get("empty"), "");

    EXPECT_EQ(ujoKeyValueDsHal_remove("ota_group"), 0);
    EXPECT_EQ(ujoKeyValueDsHal_getValueSize("ota_group"), -8);
    // Only finished values are left in the folder: no temporaries.
    EXPECT_EQ(filesUnder(root_ + "/data/kv"), (std::set<std::string>{"blob", "empty"}));
    struct stat st {};
    ASSERT_EQ(stat((root_ + "/data/kv/blob").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Kv, BadArguments) {
    char buf[8];
    EXPECT_EQ(ujoKeyValueDsHal_get(nullptr, buf, sizeof buf), -9);
    // The buffer is checked before the file is opened, so the answer is -9 although "k" was never
    // stored.
    EXPECT_EQ(ujoKeyValueDsHal_get("k", nullptr, 8), -9);
    EXPECT_EQ(ujoKeyValueDsHal_set(nullptr, "v", 1), -9);
    EXPECT_EQ(ujoKeyValueDsHal_set("k", nullptr, 1), -9);
    EXPECT_EQ(ujoKeyValueDsHal_set("", "v", 1), -11);
    EXPECT_EQ(ujoKeyValueDsHal_remove(""), -11);
    EXPECT_EQ(ujoKeyValueDsHal_getValueSize(nullptr), -9);
    // Each "k" takes one byte of the file name, so 250 is the longest such key that fits and 251
    // is refused.
    EXPECT_EQ(ujoKeyValueDsHal_set(std::string(250, 'k').c_str(), "v", 1), 0);
    EXPECT_EQ(ujoKeyValueDsHal_set(std::string(251, 'k').c_str(), "v", 1), -10);
    // 84 slashes become 84 * 3 = 252 bytes, over the limit of 250; 83 would give 249 and pass.
    EXPECT_EQ(ujoKeyValueDsHal_set(std::string(84, '/').c_str(), "v", 1), -10);  // 3 bytes each once written
    std::vector<char> huge(UJO_KV_MAX_VALUE_SIZE + 1, 'h');
    EXPECT_EQ(ujoKeyValueDsHal_set("huge", huge.data(), huge.size()), -10);
    // One byte less is exactly the largest value allowed.
    EXPECT_EQ(ujoKeyValueDsHal_set("huge", huge.data(), huge.size() - 1), 0);
}

TEST_F(Kv, KeysCannotLeaveTheFolder) {
    // Keys that would be paths elsewhere are ordinary, distinct keys.
    const char *keys[] = {"..", ".", "../escape", "/etc/passwd", "a/b", ".hidden", "My Wifi,WPA2", "%2F", "/"};
    // Each key is stored as its own value, so two keys sharing a file would show as a wrong value
    // below. "/" is written as "%2F", while the key "%2F" becomes "%252F".
    for (const char *k : keys) ASSERT_EQ(ujoKeyValueDsHal_set(k, k, strlen(k)), 0) << k;
    for (const char *k : keys) EXPECT_EQ(get(k), k);
    EXPECT_EQ(filesUnder(root_ + "/data/kv").size(), sizeof keys / sizeof keys[0]);
    EXPECT_EQ(filesUnder(root_ + "/data"), (std::set<std::string>{"kv"}));
    EXPECT_EQ(filesUnder(root_), (std::set<std::string>{"data", "dev"}));  // "dev": the test root's own
    for (const std::string &f : filesUnder(root_ + "/data/kv")) {
        EXPECT_EQ(f.find('/'), std::string::npos);
        EXPECT_NE(f[0], '.') << f;
    }
    // ".." is the file "%2E." and "." is "%2E", so removing one leaves the other.
    EXPECT_EQ(ujoKeyValueDsHal_remove(".."), 0);
    EXPECT_EQ(get("."), ".");
}

TEST_F(Kv, ConcurrentWritersAcrossProcessesNeverShowAMixedValue) {
    constexpr int kWriters = 3, kRounds = 150;
    constexpr size_t kLen = 20000;
    std::vector<port::testing::Child> children;
    for (int w = 0; w < kWriters; ++w) {
        children.emplace_back([w] {
            std::string value(kLen, char('A' + w));
            for (int i = 0; i < kRounds; ++i)
                if (ujoKeyValueDsHal_set("shared", value.data(), value.size()) != 0) return 1;
            return 0;
        });
    }
    // Read while the writers run, and once more after they are done.
    std::vector<char> buf(kLen + 1);
    int seen = 0;
    while (true) {
        size_t running = 0;
        // Counted before the read, so when it reaches 0 the read that follows happens after the
        // last write. That final pass is what guarantees a value is seen.
        for (auto &child : children) running += !child.ended();
        int n = ujoKeyValueDsHal_get("shared", buf.data(), buf.size());
        // The reader can be ahead of the first write, so a missing key is accepted; other failures
        // are not.
        if (n != -8) {
            ASSERT_EQ(n, int(kLen));
            ASSERT_EQ(std::string(buf.data(), kLen), std::string(kLen, buf[0])) << "torn value";
            ++seen;
        }
        if (running == 0) break;
    }
    for (auto &child : children) EXPECT_EQ(child.wait(), 0);
    EXPECT_GT(seen, 0);
    EXPECT_EQ(filesUnder(root_ + "/data/kv"), (std::set<std::string>{"shared"}));
}

TEST_F(Kv, EraseGroupRemovesItsKeysOnly) {
    // "NetIfaceX" shares the letters but not the following ".", and "netiface" differs in case;
    // both must survive.
    for (const char *key : {"NetIface.config_0", "NetIface.config_1", "NetIface", "NetIfaceX.config_0",
                            "WifiCred.0", "netiface.config_0"})
        ASSERT_EQ(ujoKeyValueDsHal_set(key, "v", 1), 0) << key;
    EXPECT_EQ(ujoKeyValueDsHal_eraseGroup("NetIface"), 3);
    for (const char *gone : {"NetIface.config_0", "NetIface.config_1", "NetIface"})
        EXPECT_EQ(ujoKeyValueDsHal_getValueSize(gone), -8) << gone;
    for (const char *kept : {"NetIfaceX.config_0", "WifiCred.0", "netiface.config_0"})
        EXPECT_EQ(ujoKeyValueDsHal_getValueSize(kept), 1) << kept;
    // Erasing a group that has no keys counts 0 and is not reported as a missing key.
    EXPECT_EQ(ujoKeyValueDsHal_eraseGroup("NetIface"), 0);
    EXPECT_EQ(ujoKeyValueDsHal_eraseGroup(""), -11);
    EXPECT_EQ(ujoKeyValueDsHal_eraseGroup(nullptr), -9);
}
