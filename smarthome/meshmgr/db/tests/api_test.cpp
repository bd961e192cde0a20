// Address allocation, ranges and usage, lookups and updates on the current
// database; incoming database checks and the speaker's entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cdb_fixture.h"
#include "meshmgr/mesh_cdb.h"

namespace {

using meshtest::CdbTest;
using meshtest::kSpeakerUuid;

// A node object for jq: address, UUID digit, element count, blacklisted.
std::string node(const std::string &address, char uuid, int elements, bool blacklisted = false,
                 bool configured = true) {
    std::string element = "{\"index\":0,\"location\":\"0000\",\"models\":[]}";
    std::string list;
    for (int i = 0; i < elements; ++i) list += (i ? "," : "") + element;
    return "{\"UUID\":\"" + std::string(32, uuid) + "\",\"unicastAddress\":\"" + address +
           "\",\"deviceKey\":\"" + std::string(32, '0') + "\",\"security\":\"high\",\"netKeys\":[{\"index\":0," +
           "\"updated\":false}],\"configComplete\":" + (configured ? "true" : "false") + ",\"appKeys\":[]," +
           "\"elements\":[" + list + "],\"blacklisted\":" + (blacklisted ? "true" : "false") + "}";
}

// The speaker alone, with `elements` elements, in ranges `ranges`.
std::string speakerOnly(int elements, const std::string &ranges) {
    return ".provisioners[0].allocatedUnicastRange = " + ranges + " | .nodes = [" +
           node("0001", 'x', elements) + "] | .nodes[0].UUID = \"a1a2a3a4a5a6a7a8a9aaabacadaeafb0\"";
}

TEST_F(CdbTest, NextNodeAddress) {
    struct Case {
        const char *name;
        std::string filter;
        mesh_cdb_result result;
        uint16_t address;
    };
    const std::string whole = "[{\"lowAddress\":\"0001\",\"highAddress\":\"7fff\"}]";
    const std::string two = "[{\"lowAddress\":\"0001\",\"highAddress\":\"003c\"},"
                            "{\"lowAddress\":\"0100\",\"highAddress\":\"01ff\"}]";
    const Case cases[] = {
        {"first address after the speaker's fifty", speakerOnly(0, whole), MESH_CDB_SUCCESS, 51},
        {"after the highest node's elements",
         speakerOnly(50, whole) + " | .nodes += [" + node("0033", 'b', 3) + "]", MESH_CDB_SUCCESS, 54},
        {"a full lowest range moves to the next range, without reservation",
         speakerOnly(0, two) + " | .nodes += [" + node("0033", 'b', 9) + "]", MESH_CDB_SUCCESS, 0x100},
        {"no range left", speakerOnly(0, "[{\"lowAddress\":\"0001\",\"highAddress\":\"003c\"}]") + " | .nodes += [" +
                              node("0033", 'b', 9) + "]",
         MESH_CDB_FAILURE, 0},
        {"a lowest range smaller than the reservation", speakerOnly(0, "[{\"lowAddress\":\"0001\",\"highAddress\":\"0020\"}]"),
         MESH_CDB_FAILURE, 0},
    };
    for (const Case &c : cases) {
        ASSERT_NE(install(c.filter), nullptr) << c.name;
        ASSERT_EQ(mesh_cdb_get_tessel_address(), 1) << c.name;
        uint16_t address = 0;
        EXPECT_EQ(mesh_cdb_api_get_next_node_address(&address), c.result) << c.name;
        if (c.result == MESH_CDB_SUCCESS) {
            EXPECT_EQ(address, c.address) << c.name;
        }
        EXPECT_EQ(mesh_cdb_api_check_sufficient_unicast_addr_in_range(), c.result) << c.name;
    }
    EXPECT_EQ(mesh_cdb_api_get_next_node_address(nullptr), MESH_CDB_INVALID_PARAM);
}

TEST_F(CdbTest, RangeUsageAndTheNeedForAnotherRange) {
    const std::string range = "[{\"lowAddress\":\"0001\",\"highAddress\":\"03e8\"}]";  // [1, 1000]
    struct Case {
        const char *highest;
        uint8_t percent;
        uint8_t needs;
    };
    for (const Case &c : {Case{"0320", 80, 0}, Case{"0321", 81, 1}}) {  // 800 and 801
        install(speakerOnly(0, range) + " | .nodes += [" + node(c.highest, 'b', 1) + "]");
        uint8_t percent = 0, needs = 9;
        ASSERT_EQ(mesh_cdb_unicast_addr_used_percent(1, 1000, &percent), MESH_CDB_SUCCESS);
        EXPECT_EQ(percent, c.percent) << c.highest;
        ASSERT_EQ(mesh_cdb_api_needs_additional_unicast_range(&needs), MESH_CDB_SUCCESS);
        EXPECT_EQ(needs, c.needs) << c.highest;
    }
    uint8_t percent = 7;
    EXPECT_EQ(mesh_cdb_unicast_addr_used_percent(5, 5, &percent), MESH_CDB_FAILURE);
    EXPECT_EQ(percent, 0);
    // A provisioner without unicast ranges needs one.
    install(speakerOnly(0, "[]"));
    uint8_t needs = 0;
    ASSERT_EQ(mesh_cdb_api_needs_additional_unicast_range(&needs), MESH_CDB_SUCCESS);
    EXPECT_EQ(needs, 1);
}

TEST_F(CdbTest, NodeLookupsByAddressAndUuid) {
    install(".nodes += [" + node("0020", 'c', 3) + ", " + node("0030", 'd', 1, true) + "]");
    mesh_cdb_node *found = nullptr;
    ASSERT_EQ(mesh_cdb_api_get_node_reference(&found, 0x22), MESH_CDB_SUCCESS);  // third element
    EXPECT_EQ(found->unicast_address, 0x20);
    EXPECT_EQ(mesh_cdb_api_get_node_reference(&found, 0x23), MESH_CDB_FAILURE);  // past the last
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(mesh_cdb_api_get_node_reference(&found, 0x30), MESH_CDB_FAILURE);  // blacklisted
    EXPECT_EQ(mesh_cdb_api_get_node_reference(&found, 0x01), MESH_CDB_SUCCESS);  // no elements: its own address
    EXPECT_EQ(mesh_cdb_api_get_node_reference(nullptr, 1), MESH_CDB_INVALID_PARAM);
    EXPECT_EQ(mesh_cdb_api_is_node_in_network(0x30), 0);
    EXPECT_EQ(mesh_cdb_api_is_node_in_network(0x20), 1);

    for (bool firstConfigured : {false, true}) {
        install(".nodes += [" + node("0040", 'e', 1, false, firstConfigured) + ", " + node("0050", 'e', 1, false, false) +
                "]");
        uint8_t uuid[16];
        std::memset(uuid, 0xee, sizeof uuid);
        ASSERT_EQ(mesh_cdb_api_get_node_reference_by_uuid(&found, uuid), MESH_CDB_SUCCESS);
        EXPECT_EQ(found->unicast_address, firstConfigured ? 0x40 : 0x50);
        EXPECT_EQ(mesh_cdb_api_is_node_reprovisioned(found), 1);
    }
}

TEST_F(CdbTest, NodeAndModelUpdates) {
    mesh_cdb *cdb = install();
    EXPECT_EQ(mesh_cdb_api_model_app_bind(0x10, 0x10, 3, 0x1000), MESH_CDB_SUCCESS);
    EXPECT_EQ(mesh_cdb_api_model_app_bind(0x10, 0x10, 3, 0x1000), MESH_CDB_SUCCESS);
    const mesh_cdb_model *onoff = cdb->nodes.first->next->elements.first->models.first;
    EXPECT_EQ(onoff->bind.first->next->value, 3);
    EXPECT_EQ(onoff->bind.first->next->next, nullptr);  // bound once
    EXPECT_EQ(mesh_cdb_api_model_app_bind(0x10, 0x0f, 3, 0x1000), MESH_CDB_FAILURE);  // element below the node
    EXPECT_EQ(mesh_cdb_api_model_sub_add(0x10, 0x10, 0xc002, 0x1000), MESH_CDB_SUCCESS);
    EXPECT_EQ(mesh_cdb_api_does_group_has_model(0xc002, 0x1000), 1);
    uint16_t index = 9;
    EXPECT_EQ(mesh_cdb_api_get_app_key_index_for_group(0xc002, 0x1000, &index), MESH_CDB_SUCCESS);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(mesh_cdb_api_model_pub_add(0x10, 0x11, 0x1000, 0xc003, 0, 5, 10, 1, 0, 2, 3), MESH_CDB_FAILURE);
    EXPECT_EQ(mesh_cdb_api_model_pub_add(0x10, 0x10, 0x0002, 0xc003, 0, 5, 10, 1, 0, 2, 3), MESH_CDB_SUCCESS);
    EXPECT_EQ(onoff->next->pub_period, 10u | (1u << 6));

    const uint8_t serial[16] = {'G', '0', '9', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D'};
    ASSERT_EQ(mesh_cdb_api_set_name(0x10, serial), MESH_CDB_SUCCESS);
    EXPECT_STREQ(cdb->nodes.first->next->name, "DSN:G09123456789ABCD");

    EXPECT_EQ(mesh_cdb_api_set_network_trans(0x12, 1, 1), MESH_CDB_FAILURE);  // blacklisted: skipped
    EXPECT_EQ(mesh_cdb_api_set_node_relay(0x12, 9, 7), MESH_CDB_SUCCESS);      // blacklisted: included
    EXPECT_EQ(cdb->nodes.last->relay_retransmit_count, 1);
    EXPECT_EQ(mesh_cdb_api_add_nw_key(), MESH_CDB_NOT_SUPPORTED);
    EXPECT_EQ(mesh_cdb_api_add_app_key(), MESH_CDB_NOT_SUPPORTED);
    EXPECT_EQ(mesh_cdb_api_remove_node(0x0001), MESH_CDB_FAILURE);  // the speaker's own node
    EXPECT_EQ(mesh_cdb_api_is_node_in_network(0x0001), 1);
    EXPECT_EQ(mesh_cdb_api_remove_node(0x0012), MESH_CDB_SUCCESS);
    EXPECT_EQ(cdb->nodes.last->unicast_address, 0x10);
    EXPECT_EQ(mesh_cdb_api_remove_node(0x0012), MESH_CDB_FAILURE);
}

TEST_F(CdbTest, ANewNodeFilledFromCompositionDataIsSavedAsTheFileExpects) {
    install();
    const uint8_t uuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t key[16] = {0xff};
    ASSERT_EQ(mesh_cdb_api_add_provisioned_node(0x40, uuid, 0, key, 2), MESH_CDB_SUCCESS);
    mesh_cdb_node *added = nullptr;
    ASSERT_EQ(mesh_cdb_api_get_node_reference(&added, 0x41), MESH_CDB_SUCCESS);
    uint16_t sig[2] = {0x1000, 0x1002};
    mesh_cdb_vendor_model vendor[1] = {{0x0211, 0x0001}};
    mesh_cdb_comp_element elements[1] = {{1, 2, 1, sig, vendor}};
    const mesh_cdb_comp_data composition = {0, 0x0211, 0x0503, 0x0007, 0x20, 0x000f, 1, elements, 0x40};
    ASSERT_EQ(mesh_cdb_api_update_node_composition_data(added, &composition), MESH_CDB_SUCCESS);
    EXPECT_EQ(added->elements.first->models.last->vendor, 1);
    ASSERT_EQ(mesh_cdb_api_save(), MESH_CDB_SUCCESS);
    const std::string file = mesh_cdb_default_path();
    EXPECT_EQ(meshtest::jqFile(".nodes[-1] | [.features, .cid, .pid, .name, .defaultTTL, .networkTransmit]", file),
              "[{\"relay\":1,\"proxy\":2,\"lowPower\":8,\"friend\":4},\"0211\",\"0503\",\"nodeName\",127,"
              "{\"count\":1,\"interval\":10}]\n");
    EXPECT_EQ(meshtest::jqFile(".nodes[-1].elements[0].models | map(.modelId)", file), "[\"1000\",\"1002\",\"0001\"]\n");
    // Read back, the vendor model has neither its flag nor its company.
    mesh_cdb *again = nullptr;
    ASSERT_EQ(mesh_cdb_load_file(&again, file.c_str(), nullptr), MESH_CDB_SUCCESS);
    const mesh_cdb_model *m = again->nodes.last->elements.first->models.last;
    EXPECT_EQ(m->model_id, 0x0001);
    EXPECT_EQ(m->vendor, 0);
    EXPECT_EQ(m->company_id, 0);
    mesh_cdb_free(&again);
}

TEST_F(CdbTest, TheSpeakersEntry) {
    struct Case {
        const char *name;
        std::string filter;
        mesh_cdb_result result;
        uint8_t count;
    };
    std::string three = "[" + std::string("{\"index\":0,\"location\":\"0000\",\"models\":[]},") +
                        "{\"index\":1,\"location\":\"0000\",\"models\":[]}," +
                        "{\"index\":2,\"location\":\"0000\",\"models\":[]}]";
    const Case cases[] = {
        {"three elements", ".nodes[0].elements = " + three, MESH_CDB_SUCCESS, 3},
        {"no elements", ".", MESH_CDB_SUCCESS, 50},
        {"256 elements", ".nodes[0].elements = [range(256) | {\"index\": ., \"location\": \"0000\", \"models\": []}]",
         MESH_CDB_SUCCESS, 50},
    };
    for (const Case &c : cases) {
        install(c.filter);
        EXPECT_EQ(mesh_cdb_get_tessel_address(), 1) << c.name;
        EXPECT_EQ(mesh_cdb_get_num_tessel_addresses(), c.count) << c.name;
    }
    // Outside every range of its provisioner: not taken, the values stay.
    mesh_cdb *outside = loadText(meshtest::jqEdit(meshtest::fixtureText("home.json"), ".nodes[0].unicastAddress = \"0200\""));
    EXPECT_EQ(mesh_cdb_load_tessel_info(outside, kSpeakerUuid), MESH_CDB_FAILURE);
    EXPECT_EQ(mesh_cdb_get_tessel_address(), 1);
    mesh_cdb_free(&outside);
    uint16_t address = 0;
    uint8_t count = 0;
    EXPECT_EQ(mesh_cdb_api_get_tessel_src_address_from_prov_uuid(nullptr, &address, &count), MESH_CDB_SUCCESS);
    EXPECT_EQ(address, 1);
    EXPECT_EQ(count, 50);
    EXPECT_EQ(mesh_cdb_api_is_unicast_addr_in_tessel_range(0x00ff), 1);
    EXPECT_EQ(mesh_cdb_api_is_unicast_addr_in_tessel_range(0x0100), 0);
    EXPECT_EQ(mesh_cdb_api_is_group_addr_in_tessel_range(0xc0ff), 1);
}

TEST_F(CdbTest, IncomingDatabaseComparison) {
    install(".nodes += [" + node("0020", 'c', 1) + ", " + node("0030", 'd', 1, true) + ", " + node("0040", 'e', 1, true) +
            ", " + node("0300", 'f', 1) + "]");
    struct Case {
        const char *name;
        std::string filter;
        const uint8_t *uuid;
        mesh_cdb_result result;
        std::vector<std::pair<uint16_t, uint32_t>> entries;
    };
    const std::string base = ".nodes += [" + node("0020", 'c', 1) + ", " + node("0030", 'd', 1, true) + ", " +
                             node("0040", 'e', 1, true) + "]";
    static const uint8_t other[16] = {0x42};
    const Case cases[] = {
        {"same nodes (the one outside the range missing)", base, kSpeakerUuid, MESH_CDB_SUCCESS, {}},
        {"one missing, one un-blacklisted",
         base + " | .nodes |= map(select(.unicastAddress != \"0020\")) | .nodes |= map(if .unicastAddress == \"0030\" "
                "then .blacklisted = false else . end)",
         kSpeakerUuid, MESH_CDB_MISMATCH, {{0x20, 0}, {0x30, 1}}},
        {"only a disagreement",
         base + " | .nodes |= map(if .unicastAddress == \"0040\" then .blacklisted = false else . end)", kSpeakerUuid,
         MESH_CDB_MISMATCH, {{0x40, 1}}},
        {"blacklisted only in the incoming one", base + " | .nodes |= map(.blacklisted = true)", kSpeakerUuid,
         MESH_CDB_SUCCESS, {}},
        {"another provisioner", ".nodes = []", other, MESH_CDB_SUCCESS, {}},
    };
    for (const Case &c : cases) {
        mesh_cdb *incoming = loadText(meshtest::jqEdit(meshtest::fixtureText("home.json"), c.filter));
        ASSERT_NE(incoming, nullptr) << c.name;
        uint16_t count = 99;
        mesh_cdb_node_mismatch *entries = nullptr;
        EXPECT_EQ(mesh_cdb_compare_cdb(incoming, c.uuid, &count, &entries), c.result) << c.name;
        ASSERT_EQ(count, c.entries.size()) << c.name;
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(mesh_cdb_mismatch_address(&entries[i]), c.entries[i].first) << c.name;
            EXPECT_EQ(mesh_cdb_mismatch_reason(&entries[i]), c.entries[i].second) << c.name;
        }
        if (c.entries.size() == 2) {
            EXPECT_EQ(entries[0].bytes[2], 0xcc) << c.name;  // the node's UUID follows its address
        }
        free(entries);
        mesh_cdb_free(&incoming);
    }
}

TEST_F(CdbTest, DuplicatesAndTimestamps) {
    mesh_cdb *cdb = install();
    EXPECT_EQ(mesh_cdb_check_duplicate_unicast_address(cdb), MESH_CDB_SUCCESS);
    EXPECT_EQ(mesh_cdb_check_duplicate_unicast_address(nullptr), MESH_CDB_INVALID_PARAM);
    cdb->nodes.last->unicast_address = 0x10;  // as a pushed database could hold it before loading
    EXPECT_EQ(mesh_cdb_check_duplicate_unicast_address(cdb), MESH_CDB_FAILURE);
    cdb->nodes.last->unicast_address = 0x12;
    struct Case {
        const char *stamp;
        uint8_t older;
    };
    // The current one is 2024-03-05T10:20:30+00:00.
    for (const Case &c : {Case{"2024-03-05T10:20:29+00:00", 1}, Case{"2024-03-05T10:20:30-07:00", 0},
                          Case{"2025-01-01T00:00:00+00:00", 0}}) {
        mesh_cdb *incoming = loadText(meshtest::jqEdit(meshtest::fixtureText("home.json"),
                                                       std::string(".timestamp = \"") + c.stamp + "\""));
        uint8_t older = 9;
        EXPECT_EQ(mesh_cdb_is_incoming_cdb_older(incoming, &older), MESH_CDB_SUCCESS);
        EXPECT_EQ(older, c.older) << c.stamp;
        mesh_cdb_free(&incoming);
    }
}

}  // namespace
