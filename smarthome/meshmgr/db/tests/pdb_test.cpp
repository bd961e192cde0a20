// The provisioning database file, and the stack's configuration restored
// from both databases and backed up through a recording gateway.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cdb_fixture.h"
#include "mesh_cdb_internal.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_persist.h"
#include "meshmgr/mesh_pdb.h"
#include "port/testing/log_capture.h"

namespace {

using meshtest::CdbTest;
using meshtest::jqFile;
using meshtest::kSpeakerUuid;

std::string path() { return mesh_pdb_default_path(); }

class Pdb : public CdbTest {
protected:
    // The stream closes at the end of the statement, so the text is complete before the next read.
    // It creates no folders; the one for the default path must already exist.
    void write(const std::string &text) { std::ofstream(path()) << text; }
};

TEST_F(Pdb, ReadAddsTheSequenceOffsetAndSetKeepsIt) {
    // `ivTime` and `lastProvUUID` are left out on purpose, as both are optional, and 257 is 0x101,
    // so its low 8 bits are 1.
    write("{\"seqNumber\": 1000, \"ivIndex\": 3, \"defaultTTL\": 5, \"ivUpdate\": 257, \"ivDuration\": 2}");
    mesh_pdb pdb{};
    ASSERT_EQ(mesh_pdb_read(&pdb), MESH_CDB_SUCCESS);
    // 1000 from the file plus the reserved 500.
    EXPECT_EQ(pdb.seq_number, 1500u);
    EXPECT_EQ(pdb.iv_update, 1);  // low 8 bits
    EXPECT_EQ(pdb.iv_time, 0);    // missing: 0
    EXPECT_EQ(pdb.has_last_prov_uuid, 0);
    uint8_t uuid[16];
    // Without a stored UUID the getter fails, although the file itself reads well.
    EXPECT_EQ(mesh_pdb_get_last_prov_uuid(uuid), MESH_CDB_FAILURE);
    ASSERT_EQ(mesh_pdb_set_last_prov_uuid(kSpeakerUuid), MESH_CDB_SUCCESS);
    // The file now holds 1500, not 2000: the offset was applied once over the read, the failed get
    // and the set.
    EXPECT_EQ(jqFile("[.seqNumber, .lastProvUUID]", path()), "[1500,\"a1a2a3a4a5a6a7a8a9aaabacadaeafb0\"]\n");
    // `ivTime` is written even though the input lacked it, while `lastProvUUID` appears, as the
    // last member, only once it has been set.
    EXPECT_EQ(jqFile("keys_unsorted", path()),
              "[\"seqNumber\",\"ivIndex\",\"defaultTTL\",\"ivUpdate\",\"ivDuration\",\"ivTime\",\"lastProvUUID\"]\n");
    ASSERT_EQ(mesh_pdb_get_last_prov_uuid(uuid), MESH_CDB_SUCCESS);
    EXPECT_EQ(std::memcmp(uuid, kSpeakerUuid, 16), 0);
    const auto check = port::testing::runProgram(
        "/usr/bin/python3",
        {"-c", "import json,sys,jsonschema; jsonschema.validate(json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))",
         path(), std::string(MESHMGR_DB_FIXTURES) + "/mesh_pdb.schema.json"},
        "", true);
    EXPECT_EQ(check.code, 0) << check.output;
}

TEST_F(Pdb, ReadResults) {
    struct Case {
        const char *name;
        const char *text;
        mesh_cdb_result read;
    };
    // An empty file gives NOT_FOUND; text that doesn't parse, a missing counter, a counter of the
    // wrong type and a UUID of the wrong length all give ACCESS_DENIED.
    const Case cases[] = {
        {"empty", "", MESH_CDB_NOT_FOUND},
        {"not JSON", "{", MESH_CDB_ACCESS_DENIED},
        {"no ivDuration", "{\"seqNumber\": 1, \"ivIndex\": 0, \"defaultTTL\": 5, \"ivUpdate\": 0}", MESH_CDB_ACCESS_DENIED},
        {"a string counter", "{\"seqNumber\": \"1\", \"ivIndex\": 0, \"defaultTTL\": 5, \"ivUpdate\": 0, \"ivDuration\": 0}",
         MESH_CDB_ACCESS_DENIED},
        {"a short UUID",
         "{\"seqNumber\": 1, \"ivIndex\": 0, \"defaultTTL\": 5, \"ivUpdate\": 0, \"ivDuration\": 0, \"lastProvUUID\": \"a1\"}",
         MESH_CDB_ACCESS_DENIED},
    };
    for (const Case &c : cases) {
        write(c.text);
        mesh_pdb pdb{};
        EXPECT_EQ(mesh_pdb_read(&pdb), c.read) << c.name;
        // Setting the UUID has to read the other counters first, so it fails with the same result
        // as the read.
        EXPECT_EQ(mesh_pdb_set_last_prov_uuid(kSpeakerUuid), c.read) << c.name;
    }
    std::remove(path().c_str());
    mesh_pdb pdb{};
    // A file that doesn't exist gives ACCESS_DENIED, and NOT_FOUND is the result for an empty one.
    // Callers that tell the two apart depend on this.
    EXPECT_EQ(mesh_pdb_read(&pdb), MESH_CDB_ACCESS_DENIED);
    EXPECT_EQ(mesh_pdb_api_read(nullptr), MESH_CDB_INVALID_PARAM);
    EXPECT_EQ(mesh_pdb_save(nullptr), MESH_CDB_INVALID_PARAM);
    EXPECT_EQ(mesh_pdb_api_save_node_list(), MESH_CDB_FAILURE);
}

TEST_F(Pdb, PersistInitPreparesTheFolderAndTheFirstFile) {
    // Removes what `SetUp` made, so that the init has to create both the folder and the file.
    std::filesystem::remove_all(folder_);
    ASSERT_EQ(mesh_mgr_persist_init(), 0);
    struct stat st {};
    ASSERT_EQ(stat(folder_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0775u);
    // The first file has zero counters, a TTL of 127 and no `lastProvUUID`.
    EXPECT_EQ(jqFile(".", path()),
              "{\"seqNumber\":0,\"ivIndex\":0,\"defaultTTL\":127,\"ivUpdate\":0,\"ivDuration\":0,\"ivTime\":0}\n");
    EXPECT_EQ(pxConfig.reserved500, 500u);
    write("{\"seqNumber\": 7, \"ivIndex\": 0, \"defaultTTL\": 5, \"ivUpdate\": 0, \"ivDuration\": 0}");
    ASSERT_EQ(mesh_mgr_persist_init(), 0);  // an existing file stays
    // Still 7, so the init neither replaces an existing file nor writes the offset of 500 into it.
    EXPECT_EQ(jqFile(".seqNumber", path()), "7\n");
}

// A gateway that records what the stack is given and answers reads with
// the address count it "took".
struct FakeStack {
    std::vector<uint8_t> keys;
    blemesh_config_t given{};
    uint8_t readBackCount = 0;
    uint32_t sequence = 0;
};
// The gateway's callbacks are plain functions without a context argument, so they reach the
// running test's stack through this pointer.
FakeStack *fake = nullptr;

int setConfig(const blemesh_config_t *config) {
    fake->given = *config;
    // The entries are copied because the caller drops its list after the call. The `keyList`
    // pointer saved in `given` is therefore not to be followed; `getConfig` replaces it.
    fake->keys.assign(config->keyList, config->keyList + config->keyCount * BLEMESH_KEY_ENTRY_SIZE);
    return 0;
}

int getConfig(blemesh_config_t *config) {
    *config = fake->given;
    config->addressCount = fake->readBackCount;
    config->sequenceNumber = fake->sequence;
    // Each read hands out a new heap list with one zeroed entry, which the fake doesn't free; it
    // passes to the caller.
    config->keyList = static_cast<uint8_t *>(calloc(1, BLEMESH_KEY_ENTRY_SIZE));
    config->keyCount = 1;
    return 0;
}

class Persist : public CdbTest {
protected:
    // `fake` must be set before the gateway can be used, since both callbacks dereference it
    // without a check.
    void SetUp() override {
        CdbTest::SetUp();
        fake = &stack_;
        gateway_.pxSetNetworkConfig = setConfig;
        gateway_.pxGetNetworkConfig = getConfig;
        mesh_gateway = &gateway_;
    }
    void TearDown() override {
        // The globals point into this object, so they are cleared before its members are
        // destroyed.
        mesh_gateway = nullptr;
        fake = nullptr;
        CdbTest::TearDown();
    }
    FakeStack stack_;
    BLEMesh_Gateway gateway_{};
};

TEST_F(Persist, RestoreGivesTheStackEveryKeyInOrder) {
    // Adds a second application key, so the key list has several entries of one type and their
    // order can be checked.
    install(".appKeys += [.appKeys[0] | .index = 1 | .key = \"11111111111111111111111111111111\"]");
    mesh_pdb pdb{};
    pdb.seq_number = 1234;
    pdb.default_ttl = 7;
    stack_.readBackCount = 10;
    ASSERT_EQ(mesh_mgr_persist_restore_stack_config_from_cdb_pdb(kSpeakerUuid, &pdb), 0);
    ASSERT_EQ(stack_.keys.size(), 6u * BLEMESH_KEY_ENTRY_SIZE);
    // The first byte of an entry is its type. One network key comes first, then two application
    // keys, then the device keys of the three nodes: six entries in all.
    const uint8_t types[6] = {2, 1, 1, 3, 3, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(stack_.keys[i * BLEMESH_KEY_ENTRY_SIZE], types[i]) << i;
    const uint8_t *net = stack_.keys.data();
    // The layout depends on the type: a network key fills bytes 4 to 19, an application key starts
    // at 7, and a device key fills 2 to 17 with the node address after it.
    EXPECT_EQ(net[4], 0x00);
    EXPECT_EQ(net[19], 0xff);  // the network key's last byte
    const uint8_t *app2 = net + 2 * BLEMESH_KEY_ENTRY_SIZE;
    EXPECT_EQ(app2[2], 1);     // index
    EXPECT_EQ(app2[7], 0x11);  // key at 7
    const uint8_t *dev = net + 4 * BLEMESH_KEY_ENTRY_SIZE;
    EXPECT_EQ(dev[2], 0xe0);
    // Entry 4 is the second device key, that of the node at 0x0010, so the low byte 0x10 comes
    // first.
    EXPECT_EQ(dev[18], 0x10);  // node address, little-endian
    EXPECT_EQ(stack_.given.sourceAddress, 1);
    // Restore asks for 50 addresses, but the count kept in the end is the one read back from the
    // stack, here 10.
    EXPECT_EQ(stack_.given.addressCount, 50);
    // Passed on unchanged: the offset of 500 is added when the file is read, not here.
    EXPECT_EQ(stack_.given.sequenceNumber, 1234u);
    EXPECT_EQ(stack_.given.defaultTtl, 7);
    EXPECT_EQ(mesh_cdb_get_num_tessel_addresses(), 10);  // what the stack took
    EXPECT_EQ(pxConfig.keyList, nullptr);
}

TEST_F(Persist, RestoreFailures) {
    mesh_pdb pdb{};
    EXPECT_EQ(mesh_mgr_persist_restore_stack_config_from_cdb_pdb(kSpeakerUuid, nullptr), 1);
    // The count read back must be from 1 to the 50 asked for, so 0 and 51 are the nearest values
    // that fail.
    for (uint8_t readBack : {uint8_t(0), uint8_t(51)}) {
        install();
        stack_.readBackCount = readBack;
        EXPECT_EQ(mesh_mgr_persist_restore_stack_config_from_cdb_pdb(kSpeakerUuid, &pdb), -1) << int(readBack);
    }
    install(".netKeys = [] | .appKeys = [] | .nodes = [.nodes[0]]");
    mesh_cdb *cdb = nullptr;
    mesh_cdb_get(&cdb);
    // `freeNode` releases what the node holds and `free` the node itself. Both ends of the list
    // are then cleared, leaving no node and so no device key.
    meshcdb::freeNode(cdb->nodes.first);
    free(cdb->nodes.first);
    cdb->nodes.first = cdb->nodes.last = nullptr;
    // Must exist before the call to catch its log. The message tells this -1 apart from the
    // address count failures above.
    port::testing::LogCapture log;
    EXPECT_EQ(mesh_mgr_persist_restore_stack_config_from_cdb_pdb(nullptr, &pdb), -1);
    EXPECT_TRUE(log.contains("No keys found: 0"));
}

TEST_F(Persist, BackupStoresTheStacksCountersAndKeepsTheLastProvisioner) {
    // Creates the file that setting the UUID needs, as that call fails when there is none to read.
    ASSERT_EQ(mesh_mgr_persist_init(), 0);
    ASSERT_EQ(mesh_pdb_set_last_prov_uuid(kSpeakerUuid), MESH_CDB_SUCCESS);
    stack_.sequence = 4242;
    stack_.given.ivIndex = 9;
    ASSERT_EQ(mesh_mgr_persist_backup_pdb(), 0);
    // The sequence number and IV index come from the stack, without an offset. The stack knows
    // nothing of the last provisioner, so the backup has to carry that over from the old file.
    EXPECT_EQ(jqFile("[.seqNumber, .ivIndex, .lastProvUUID]", path()),
              "[4242,9,\"a1a2a3a4a5a6a7a8a9aaabacadaeafb0\"]\n");
    ASSERT_EQ(mesh_mgr_persist_IV_backup(), 0);
    mesh_mgr_persist_backup_pdb();
    // The fake reports one key on each read, so the count shows that `pxConfig` holds the latest
    // answer and doesn't add up over several reads.
    EXPECT_EQ(pxConfig.keyCount, 1);  // the last read's list is kept until the next read
}

}  // namespace
