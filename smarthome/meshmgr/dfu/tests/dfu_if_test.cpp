// The firmware update client interface: registration, requests posted to the
// manager thread, reports offered to every client and outcomes counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw_update_air.h"
#include "ujo_metric_reader.h"

namespace {

using meshtest::dfuClientId;
using meshtest::FwUpdateOnAir;
using meshtest::kNode;
using meshtest::onManager;
using meshtest::Report;

// Both callback blocks below share this counter, and the callback ignores its arguments, so a
// refusal reported through it would be counted too. It is atomic because the callback runs on the
// manager thread while the test reads it from its own.
std::atomic<int> secondRegistered{0};
void onSecondRegistered(uint8_t, uint8_t) { ++secondRegistered; }
// Has no lock: the manager thread appends to it, and the test touches it only before or after an
// onManager call, which returns once its task has run.
std::vector<int> otherStatuses;
void onOtherStatus(int status, const mesh_if_dfu_status *, uint8_t) { otherStatuses.push_back(status); }
const mesh_if_dfu_client_callbacks secondBlock{onSecondRegistered, nullptr, nullptr};
const mesh_if_dfu_client_callbacks otherBlock{onSecondRegistered, onOtherStatus, nullptr};

// Flattens each metric record whose key starts with "fw_update" into "key name dimension", in the
// order the records were read, so a test can compare whole outcomes as strings.
std::vector<std::string> outcomeMetrics() {
    std::vector<std::string> out;
    for (auto &doc : port::metrics::readRecords(port::metrics::taviraFile())) {
        std::string key, name, dimension;
        for (auto &dp : (*doc)["datapoints"].GetArray()) {
            // GetString needs a string value, so datapoints of other types are skipped first.
            if (!dp["value"].IsString()) continue;
            const std::string field = dp["name"].GetString();
            if (field == "key") key = dp["value"].GetString();
            else if (field == "name") name = dp["value"].GetString();
            else if (field == "dimension") dimension = dp["value"].GetString();
        }
        if (key.rfind("fw_update", 0) == 0) out.push_back(key + " " + name + " " + dimension);
    }
    return out;
}

class DfuInterface : public FwUpdateOnAir {};

TEST_F(DfuInterface, OneClientPerTypeAndEveryClientHearsEveryReport) {
    const uint8_t first = uint8_t(dfuClientId.load());
    secondRegistered = 0;
    // The 0 says only that the request was posted; a refusal shows later, as a callback that does
    // not come.
    ASSERT_EQ(mesh_mgr_if_dfu_register_callbacks(1, &secondBlock), 0);  // type 1 is taken
    ASSERT_EQ(mesh_mgr_if_dfu_register_callbacks(3, &secondBlock), 0);  // no such type
    ASSERT_EQ(mesh_mgr_if_dfu_register_callbacks(2, &otherBlock), 0);
    // An empty task queued behind the three registrations: once it has run, they have been
    // handled.
    ASSERT_TRUE(onManager([] {}));
    EXPECT_EQ(secondRegistered.load(), 1);  // only the type 2 client
    EXPECT_EQ(get_registered_dfu_client_id(1), first);
    EXPECT_EQ(get_registered_dfu_client_id(2), 2u);

    otherStatuses.clear();
    const mesh_if_dfu_status progress{kNode, 1, 50}, done{kNode, 0, 100}, idle{0, 0, 0};
    // Five reports leave three metric records: 0 at 100 counts as success, -11 and -2 as failures,
    // while 0 at 50 and -8 are passed to the clients but not counted.
    ASSERT_TRUE(onManager([&] {
        firmware_update_get_cb(0, &progress, 1);
        firmware_update_get_cb(-8, &idle, 1);
        firmware_update_get_cb(0, &done, 1);
        firmware_update_get_cb(-11, &progress, 1);
        firmware_update_get_cb(-2, &progress, 1);
    }));
    EXPECT_EQ(otherStatuses, (std::vector<int>{0, -8, 0, -11, -2}));
    EXPECT_EQ(reports().size(), 5u);
    EXPECT_EQ(outcomeMetrics(), (std::vector<std::string>{
                                    "fw_update_success firmware_update_success success",
                                    "fw_update_fail firmware_update_failure firmware_update_bad_params",
                                    "fw_update_fail firmware_update_failure firmware_update_status_timeout"}));

    ASSERT_EQ(mesh_mgr_if_dfu_deregister_callbacks(2), 0);
    ASSERT_EQ(mesh_mgr_if_dfu_deregister_callbacks(3), 0);  // none: refused on its own
    ASSERT_TRUE(onManager([] {}));
    // An id of 0 means the type has no client.
    EXPECT_EQ(get_registered_dfu_client_id(2), 0u);
}

TEST_F(DfuInterface, RequestsWithoutAnUpdateAreAnsweredAtOnce) {
    ASSERT_NO_FATAL_FAILURE(startNode(meshtest::updatableNode()));
    const uint16_t client = uint16_t(dfuClientId.load());
    // No path and no metadata: posted with no copies, refused by the machine.
    ASSERT_EQ(mesh_mgr_if_dfu_fwupdte_start(client, kNode, nullptr, 0, nullptr, 0), 0);
    ASSERT_EQ(mesh_mgr_if_dfu_fwupdte_get(client), 0);
    ASSERT_TRUE(onManager([] {}));
    // The answers come in request order: the refused start names its node, the get with nothing
    // running is all zeros.
    EXPECT_EQ(reports(), (std::vector<Report>{{-11, kNode, 0, 0}, {0, 0, 0, 0}}));

    // An answer with two firmware entries reaches no client.
    std::vector<uint8_t> entries(2 * 365, 0);
    // Entries lie 365 bytes apart, so these are the first bytes of both.
    entries[0] = entries[365] = 1;
    int result = -1;
    ASSERT_TRUE(onManager([&] { result = fw_update_gw_fw_info_status_cb(0, kNode, 2, 0, entries.data()); }));
    EXPECT_EQ(result, MESH_MGR_STATUS_INVALID_PARAM);
    EXPECT_TRUE(infos().empty());
}

}  // namespace
