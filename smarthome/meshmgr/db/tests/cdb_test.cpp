// The configuration database file: fixtures loaded, saved and loaded
// again, the saved layout checked by jq and by a JSON schema, every load
// result, duplicates, malformed values, and saves that fail midway.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mesh_cdb_internal.h"
#include "meshmgr/mesh_cdb.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"

namespace {

using port::testing::runProgram;

// Returns an empty string when the file can't be opened, so a missing fixture fails in the load
// that follows.
std::string fixture(const std::string &name) {
    std::ifstream in(std::string(MESHMGR_DB_FIXTURES) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A missing file also reads as "". Comparisons with an earlier non-empty copy therefore fail if
// the file has disappeared.
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Queries a file and returns compact JSON, one result per line with its newline. Object members
// keep the order of the file, so expected strings check order as well as values.
std::string jq(const std::string &filter, const std::string &file) {
    return runProgram("/usr/bin/jq", {"-c", filter, file}).output;
}

// Edits a JSON text with jq.
std::string edited(const std::string &text, const std::string &filter) {
    return runProgram("/usr/bin/jq", {filter}, text).output;
}

// Gives each test its own root with the database folder in place. `load` only parses, leaving the
// result to the caller, while `install` also makes it the current database, which is what
// `mesh_cdb_api_save` writes.
class Cdb : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        folder_ = root_ + "/data/misc/blemesh";
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        // Empties the process-wide current database so that nothing installed by one test is seen
        // by the next.
        mesh_cdb_init();
        PortRootTest::TearDown();
    }
    // Writes `text` as a database file and loads it.
    mesh_cdb_result load(const std::string &text, mesh_cdb **out) {
        const std::string path = folder_ + "/in.json";
        // The temporary stream closes at the semicolon, so the whole text is in the file before
        // the load below reads it.
        std::ofstream(path) << text;
        return mesh_cdb_load_file(out, path.c_str(), nullptr);
    }
    // Loads `text` and makes it the current database.
    void install(const std::string &text) {
        mesh_cdb *cdb = nullptr;
        // A failed ASSERT returns from this helper only, and the calling test carries on with
        // whatever database was current before.
        ASSERT_EQ(load(text, &cdb), MESH_CDB_SUCCESS);
        ASSERT_EQ(mesh_cdb_set(cdb), MESH_CDB_SUCCESS);
    }
    std::string saved() const { return std::string(mesh_cdb_default_path()); }
    std::string folder_;
};

// The first save may normalise what the fixture spells loosely, such as prefixes and key case, so
// the fixture isn't compared with it. The saved text is instead loaded and saved once more, and
// those two texts must be identical.
TEST_F(Cdb, AFixtureSurvivesLoadSaveLoad) {
    install(fixture("home.json"));
    ASSERT_EQ(mesh_cdb_api_save(), MESH_CDB_SUCCESS);
    const std::string first = readFile(saved());
    mesh_cdb *again = nullptr;
    ASSERT_EQ(mesh_cdb_load_file(&again, saved().c_str(), nullptr), MESH_CDB_SUCCESS);
    ASSERT_EQ(mesh_cdb_set(again), MESH_CDB_SUCCESS);
    ASSERT_EQ(mesh_cdb_api_save(), MESH_CDB_SUCCESS);
    EXPECT_EQ(readFile(saved()), first);

    mesh_cdb *cdb = nullptr;
    mesh_cdb_get(&cdb);
    ASSERT_NE(cdb, nullptr);
    EXPECT_STREQ(cdb->mesh_name, "Home");
    // The second node in the list is `.nodes[1]` in the jq filters of the other tests; loading
    // keeps the order of the JSON array.
    const mesh_cdb_node *switchNode = cdb->nodes.first->next;
    EXPECT_EQ(switchNode->unicast_address, 0x0010);
    EXPECT_EQ(switchNode->network_transmit_count, 2);  // 10 keeps its low 3 bits
    const mesh_cdb_model *onoff = switchNode->elements.first->models.first;
    EXPECT_EQ(onoff->model_id, 0x1000);
    EXPECT_EQ(onoff->retransmit_interval, 50);  // "Retransmit" found whatever its case
    // A subscription is held as bytes with a length: 2 for a four-digit address, 16 for a label of
    // 32 hex digits as here.
    EXPECT_EQ(onoff->subscriptions.first->next->length, 16);
    EXPECT_EQ(cdb->provisioners.first->next->unicast_ranges.first->low, 0x0100);  // "0x" prefix read
}

// Checks the order of members as well as their values. jq's `keys` would sort the names, so
// `keys_unsorted` is used to see them as written.
TEST_F(Cdb, TheSavedFileKeepsTheLayoutMemberByMember) {
    install(fixture("home.json"));
    ASSERT_EQ(mesh_cdb_api_save(), MESH_CDB_SUCCESS);
    const std::string file = saved();
    EXPECT_EQ(jq("keys_unsorted", file),
              "[\"$schema\",\"id\",\"version\",\"meshUUID\",\"meshName\",\"timestamp\",\"provisioners\",\"netKeys\","
              "\"appKeys\",\"nodes\",\"groups\",\"scenes\"]\n");
    EXPECT_EQ(jq(".nodes[1] | keys_unsorted", file),
              "[\"UUID\",\"unicastAddress\",\"deviceKey\",\"security\",\"netKeys\",\"configComplete\",\"cid\",\"pid\","
              "\"vid\",\"crpl\",\"features\",\"secureNetworkBeacon\",\"defaultTTL\",\"networkTransmit\","
              "\"relayRetransmit\",\"appKeys\",\"elements\",\"blacklisted\"]\n");
    // A node's name is optional. When present it is the seventh member, at index 6, right after
    // `configComplete`; `.nodes[1]` above has no name and shows `cid` in that place.
    EXPECT_EQ(jq(".nodes[0] | keys_unsorted | index(\"name\")", file), "6\n");
    EXPECT_EQ(jq(".nodes[1].features | keys_unsorted", file), "[\"relay\",\"proxy\",\"lowPower\",\"friend\"]\n");
    // The members aren't in numeric order: `lowPower` is 8 and comes before `friend`, which is 4.
    // Pairing values with names by position would swap these two.
    EXPECT_EQ(jq(".nodes[1].features", file), "{\"relay\":1,\"proxy\":2,\"lowPower\":8,\"friend\":4}\n");
    EXPECT_EQ(jq(".nodes[1].elements[0] | keys_unsorted", file), "[\"name\",\"index\",\"location\",\"models\"]\n");
    EXPECT_EQ(jq(".nodes[1].elements[0].models[0] | keys_unsorted", file),
              "[\"modelId\",\"subscribe\",\"publish\",\"bind\"]\n");
    // The fixture spells this member "Retransmit", but it is saved in lower case, so a save
    // settles the spelling whatever the input used.
    EXPECT_EQ(jq(".nodes[1].elements[0].models[0].publish", file),
              "{\"address\":\"d000\",\"index\":0,\"ttl\":5,\"period\":65,\"credentials\":0,"
              "\"retransmit\":{\"count\":1,\"interval\":50}}\n");
    // A model that publishes nothing has no `publish` member at all, rather than an empty object
    // or null.
    EXPECT_EQ(jq(".nodes[1].elements[0].models[1] | keys_unsorted", file), "[\"modelId\",\"subscribe\",\"bind\"]\n");
    // These flags are written as JSON booleans, unlike the numeric features above, and a TTL of 0
    // is still written rather than treated as missing.
    EXPECT_EQ(jq(".nodes[2] | [.configComplete, .netKeys[0].updated, .blacklisted, .defaultTTL]", file),
              "[false,true,true,0]\n");
    EXPECT_EQ(jq(".netKeys[0] | keys_unsorted", file),
              "[\"name\",\"index\",\"phase\",\"key\",\"minSecurity\",\"oldKey\",\"timestamp\"]\n");
    // The bound that was read with a "0x" prefix is written back as four bare hex digits.
    EXPECT_EQ(jq(".provisioners[1] | [.UUID, .allocatedUnicastRange[0].lowAddress]", file),
              "[\"b1b2b3b4b5b6b7b8b9babbbcbdbebfc0\",\"0100\"]\n");
    // A group address is either four digits or a 32-digit label. A parent of "0000" means the
    // group has none, while Lamps names Living room's address, c001, as its parent.
    EXPECT_EQ(jq(".groups", file),
              "[{\"name\":\"Living room\",\"address\":\"c001\",\"parentAddress\":\"0000\"},"
              "{\"name\":\"Lamps\",\"address\":\"0123456789abcdef0123456789abcdef\",\"parentAddress\":\"c001\"}]\n");
    EXPECT_EQ(jq(".scenes[0].addresses", file), "[\"0010\",\"0012\"]\n");
    // With `-c`, the first extra argument is `sys.argv[1]`, the saved file, and the second is the
    // schema. `validate` raises an exception on a mismatch, which makes Python exit with a
    // non-zero code.
    const auto check = runProgram(
        "/usr/bin/python3",
        {"-c", "import json,sys,jsonschema; jsonschema.validate(json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))",
         file, std::string(MESHMGR_DB_FIXTURES) + "/mesh_cdb.schema.json"},
        "", true);
    EXPECT_EQ(check.code, 0) << check.output;
}

// The saved text is written without cJSON, byte for byte as cJSON prints
// it: the saved fixture, and a document of every kind of value.
TEST_F(Cdb, TheSavedTextIsWhatCJsonPrints) {
    install(fixture("home.json"));
    ASSERT_EQ(mesh_cdb_api_save(), MESH_CDB_SUCCESS);
    const std::string file = readFile(saved());
    // Parsing the saved file and printing it again must give the same bytes, so any difference in
    // indentation, number format or escaping fails the comparison.
    cJSON *document = cJSON_Parse(file.c_str());
    ASSERT_NE(document, nullptr);
    char *printed = cJSON_Print(document);
    EXPECT_EQ(file, printed);
    cJSON_free(printed);
    cJSON_Delete(document);

    // The same document through cJSON and through the text writer.
    cJSON *all = cJSON_CreateObject();
    // From here each member is added to both documents in the same order. The cJSON tree can be
    // put together from the inside out, but the text writer emits at once, so its begin, key and
    // end calls must follow the order of the final text.
    meshcdb::JsonText json;
    json.beginObject();
    cJSON_AddItemToObject(all, "emptyObject", cJSON_CreateObject());
    json.key("emptyObject");
    json.beginObject();
    json.endObject();
    cJSON_AddItemToObject(all, "emptyArray", cJSON_CreateArray());
    json.key("emptyArray");
    json.beginArray();
    json.endArray();
    // An array holding a number, a string, an empty object, a filled object and an array within an
    // array covers the separators and indentation for each kind of neighbour and depth.
    cJSON *mixed = cJSON_CreateArray();
    cJSON_AddItemToArray(mixed, cJSON_CreateNumber(1));
    cJSON_AddItemToArray(mixed, cJSON_CreateString("x"));
    cJSON_AddItemToArray(mixed, cJSON_CreateObject());
    cJSON *inner = cJSON_CreateObject();
    cJSON_AddNumberToObject(inner, "k", 2.5);
    cJSON_AddItemToArray(mixed, inner);
    cJSON *nested = cJSON_CreateArray();
    cJSON_AddItemToArray(nested, cJSON_CreateArray());
    cJSON_AddItemToArray(mixed, nested);
    cJSON_AddItemToObject(all, "mixed", mixed);
    json.key("mixed");
    json.beginArray();
    json.number(1);
    json.string("x");
    json.beginObject();
    json.endObject();
    json.beginObject();
    json.key("k");
    json.number(2.5);
    json.endObject();
    json.beginArray();
    json.beginArray();
    json.endArray();
    json.endArray();
    json.endArray();
    cJSON_AddTrueToObject(all, "yes");
    cJSON_AddFalseToObject(all, "no");
    cJSON_AddNullToObject(all, "none");
    json.key("yes");
    json.boolean(true);
    json.key("no");
    json.boolean(false);
    json.key("none");
    json.null();
    std::string every;
    // Starts at 1 because a zero byte would end the C string. The range covers control characters,
    // the quote, the backslash and the bytes from 128 up, which don't form valid UTF-8 in this
    // order.
    for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
    cJSON_AddStringToObject(all, "every byte", every.c_str());
    cJSON_AddStringToObject(all, "", "");
    json.key("every byte");
    json.string(every.c_str());
    json.key("");
    json.string("");
    cJSON *numbers = cJSON_CreateArray();
    json.key("numbers");
    json.beginArray();
    // Picked for the edges of number printing: 3e9 is beyond a 32-bit int, 0.30000000000000004
    // needs 17 digits to read back as the same double, and NaN and infinity have no JSON form, so
    // cJSON prints them as null.
    std::vector<double> values = {0.0, -0.0, 0.1, -3.0, 1e300, -1e-300, 3e9, 1.0 / 3, 2.0 / 3, 123456789012345678.0,
                                  65535.0, 1e15, 999999999999999.0, 1e16, 0.30000000000000004, double(NAN),
                                  double(INFINITY)};
    // A fixed seed and unsigned arithmetic that wraps give the same 2000 values on every run, so a
    // failure can be repeated.
    uint64_t state = 7;
    for (int i = 0; i < 2000; ++i) {  // doubles of every magnitude and digit count
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Shifting out 11 bits leaves 53, the precision of a double. Dividing by 2 to the power 53
        // gives a value from 0 up to but not including 1.
        const double mantissa = static_cast<double>(state >> 11) / 9007199254740992.0;
        const int digits = static_cast<int>((state >> 3) % 18);
        // The exponent runs from -100 to 99, since `state % 200` is 0 to 199.
        const double value = std::ldexp(mantissa, static_cast<int>(state % 200) - 100);
        // Every third value is rounded to 0 to 17 decimal places, so that short decimals occur
        // too; with 2 digits, 0.12345 becomes 0.12. The others keep their full mantissa, which
        // usually needs the longest output.
        values.push_back(i % 3 == 0 ? std::round(value * std::pow(10.0, digits)) / std::pow(10.0, digits) : value);
    }
    for (double v : values) {
        cJSON_AddItemToArray(numbers, cJSON_CreateNumber(v));
        json.number(v);
    }
    cJSON_AddItemToObject(all, "numbers", numbers);
    json.endArray();
    json.endObject();
    // `cJSON_Print` allocates the text it returns, so it is released with `cJSON_free`, separately
    // from the tree.
    printed = cJSON_Print(all);
    EXPECT_EQ(json.text(), printed);
    cJSON_free(printed);
    cJSON_Delete(all);
}

TEST_F(Cdb, TheSavedFileIsReadableByTheGroupOnlyAndNoTemporaryRemains) {
    install(fixture("home.json"));
    // A first save makes the folder; a leftover temporary of a wider mode
    // keeps its mode through the truncating open.
    ASSERT_EQ(mesh_cdb_api_save(), MESH_CDB_SUCCESS);
    // Saves go through this path: the new text is written to the ".tmp" file, synced, and then
    // renamed over the database.
    const std::string leftover = saved() + ".tmp";
    std::ofstream(leftover) << "left";
    ASSERT_EQ(chmod(leftover.c_str(), 0666), 0);
    // The mode is set before the bytes are synced, so it is durable with them.
    static mode_t modeAtSync;
    // The hook is a lambda without captures, and such a lambda can still use a static local. Zero
    // is no valid result here, so a save that never calls the hook fails the check below.
    modeAtSync = 0;
    meshcdb::syncFile = [](int fd) {
        struct stat at {};
        // `st_mode` also holds the file type; the mask leaves only the permission bits.
        modeAtSync = fstat(fd, &at) == 0 ? at.st_mode & 07777 : 0;
        return fsync(fd);
    };
    const mesh_cdb_result result = mesh_cdb_api_save();
    // Restored before the ASSERT, which would return early on failure and leave the hook in place
    // for later tests.
    meshcdb::syncFile = fsync;
    ASSERT_EQ(result, MESH_CDB_SUCCESS);
    EXPECT_EQ(modeAtSync, 0640u);
    struct stat st {};
    ASSERT_EQ(stat(saved().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A non-zero `stat` means the path is gone: the rename moved the temporary file onto the
    // database.
    EXPECT_NE(stat((saved() + ".tmp").c_str(), &st), 0);
}

TEST_F(Cdb, EveryLoadResult) {
    mesh_cdb *cdb = nullptr;
    const std::string home = fixture("home.json");
    // `name` only labels the failure message; `text` becomes the whole file.
    struct Case {
        const char *name;
        std::string text;
        mesh_cdb_result result;
    };
    // Text that isn't a JSON object and an object without `scenes` both give INVALID_JSON, while
    // an object that lacks `meshName` gives FAILURE. An empty file has a result of its own.
    const Case cases[] = {
        {"empty", "", MESH_CDB_INVALID_SIZE},
        {"not JSON", "{\"meshName\": ", MESH_CDB_INVALID_JSON},
        {"not an object", "[1, 2]", MESH_CDB_INVALID_JSON},
        {"no scenes", edited(home, "del(.scenes)"), MESH_CDB_INVALID_JSON},
        {"no meshName", edited(home, "del(.meshName)"), MESH_CDB_FAILURE},
        {"fixture", home, MESH_CDB_SUCCESS},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(load(c.text, &cdb), c.result) << c.name;
        // The out pointer must agree with the result: a database on success, null on every
        // failure.
        EXPECT_EQ(cdb != nullptr, c.result == MESH_CDB_SUCCESS) << c.name;
        // This database never becomes the current one, so the test still owns it and has to free
        // it.
        if (cdb) mesh_cdb_free(&cdb);
    }
    EXPECT_EQ(mesh_cdb_load_file(&cdb, (folder_ + "/missing.json").c_str(), nullptr), MESH_CDB_NOT_FOUND);
    // The null out pointer decides the result here, not the path "x", which doesn't exist either.
    EXPECT_EQ(mesh_cdb_load_file(nullptr, "x", nullptr), MESH_CDB_INVALID_PARAM);
    EXPECT_EQ(mesh_cdb_fopen_errno_to_cdb_result(ENOENT), MESH_CDB_NOT_FOUND);
    EXPECT_EQ(mesh_cdb_fopen_errno_to_cdb_result(EACCES), MESH_CDB_ACCESS_DENIED);
    // EIO stands for the errno values without a result of their own, which fall back to FAILURE.
    EXPECT_EQ(mesh_cdb_fopen_errno_to_cdb_result(EIO), MESH_CDB_FAILURE);
}

TEST_F(Cdb, DuplicateUnicastAddressesBlacklistTheFirstAndDropTheRest) {
    // Appends two copies of the second node that differ from it only in UUID, so three nodes share
    // address 0010 and nothing else about the new entries is invalid.
    const std::string three = edited(fixture("home.json"),
                                     ".nodes += [(.nodes[1] | .UUID = \"99999999999999999999999999999999\"), "
                                     "(.nodes[1] | .UUID = \"88888888888888888888888888888888\")]");
    install(three);
    mesh_cdb *cdb = nullptr;
    mesh_cdb_get(&cdb);
    int count = 0;
    // Each comparison adds 0 or 1, so `count` is the number of nodes left at that address.
    for (const mesh_cdb_node *n = cdb->nodes.first; n; n = n->next) count += n->unicast_address == 0x0010;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(cdb->nodes.first->next->blacklisted, 1);
    EXPECT_EQ(cdb->nodes.first->next->uuid[0], 0x11);  // the first entry stays
    int metricsCounted = 0;
    // Looks through the datapoints of each record for the one called "name" that holds this
    // metric's name; the same text in another datapoint isn't counted.
    for (auto &doc : port::metrics::readRecords(port::metrics::taviraFile()))
        for (auto &dp : (*doc)["datapoints"].GetArray())
            if (dp["value"].IsString() &&
                std::string(dp["value"].GetString()) == "mesh_cdb_duplicate_entry_unicast_address" &&
                std::string(dp["name"].GetString()) == "name")
                ++metricsCounted;
    // One record for each dropped entry: three nodes share the address, the first stays, and two
    // are reported.
    EXPECT_EQ(metricsCounted, 2);
    ASSERT_EQ(mesh_cdb_api_save(), MESH_CDB_SUCCESS);
    EXPECT_EQ(jq("[.nodes[] | select(.unicastAddress == \"0010\") | .blacklisted]", saved()), "[true]\n");
}

TEST_F(Cdb, MalformedValuesAreRefusedWithoutReadingOutsideTheText) {
    const std::string home = fixture("home.json");
    // Each edit spoils one thing in an otherwise valid fixture and jq's output still parses, so
    // the expected result is FAILURE and not INVALID_JSON. The `blacklisted` and `key` cases show
    // that most-used spelling rules are strict there, unlike `Retransmit`, which is found in
    // either case. The group cases bfff and ff00 lie just outside the accepted range c000 to feff.
    const char *const edits[] = {
        ".meshUUID = \"5f2b8c1d9e3a4b7c8d6e0f1a2b3c4d\"",         // 30 digits
        ".meshUUID = \"5f2b8c1d9e3a4b7c8d6e0f1a2b3c4d5e00\"",     // 34 digits
        ".meshUUID = \"zz2b8c1d9e3a4b7c8d6e0f1a2b3c4d5e\"",       // not hex
        ".meshUUID = 5",                                          // a number
        ".nodes[1].deviceKey = \"e0e1\"",
        ".nodes[1].unicastAddress = 16",
        ".nodes[1].unicastAddress = \"\"",
        ".nodes[1].unicastAddress = \"0x\"",
        ".nodes[1].unicastAddress = \"00g0\"",
        ".nodes[1].defaultTTL = \"5\"",
        ".nodes[1].configComplete = \"yes\"",
        ".nodes[1].elements = {}",
        ".nodes[1].netKeys[0].index = null",
        ".nodes[1].elements[0].models[0].subscribe = [\"c00\"]",
        ".nodes[1].elements[0].models[0].subscribe = [\"\"]",
        ".nodes[1].elements[0].models[0].subscribe = [49153]",
        ".nodes[1].elements[0].models[0].publish.Retransmit = {\"count\": 1}",
        ".nodes[1].elements[0].models[0].publish.address = \"0123456789abcdef0123456789abcdef00\"",
        ".nodes[1].features = {\"relay\": 1}",
        ".nodes[1].networkTransmit = []",
        ".nodes[1] |= (.Blacklisted = .blacklisted | del(.blacklisted))",  // a name differing in case
        ".netKeys[0] |= (.Key = .key | del(.key))",
        ".netKeys[0].minSecurity = 1",
        ".appKeys[0].name = 7",
        ".provisioners[0].allocatedUnicastRange[0].lowAddress = 1",
        ".provisioners[0].allocatedGroupRange = {}",
        ".groups[0].address = \"0001\"",                          // not a group address
        ".groups[0].parentAddress = \"bfff\"",
        ".groups[0].address = \"ff00\"",
        ".scenes[0].number = 1",
        ".scenes[0].addresses = \"0010\"",
    };
    for (const char *edit : edits) {
        mesh_cdb *cdb = nullptr;
        // `cdb` starts as null in each round, and a failed load must leave it that way rather than
        // hand out a partly filled database.
        EXPECT_EQ(load(edited(home, edit), &cdb), MESH_CDB_FAILURE) << edit;
        EXPECT_EQ(cdb, nullptr) << edit;
    }
}

TEST_F(Cdb, NamesThatAreNotStringsAreKeptUnnamedButCannotBeSaved) {
    // Tries three kinds of non-string: a number, null and an array. An application key's name is
    // treated differently: the malformed values above include the number 7 there, and it is
    // refused at load.
    install(edited(fixture("home.json"), ".netKeys[0].name = 3 | .groups[0].name = null | .scenes[0].name = []"));
    mesh_cdb *cdb = nullptr;
    mesh_cdb_get(&cdb);
    EXPECT_EQ(cdb->net_keys.first->name, nullptr);
    // Loading accepts these names, but the save fails as a whole. A node may lack a name and still
    // be saved, as the layout test shows.
    EXPECT_EQ(mesh_cdb_api_save(), MESH_CDB_FAILURE);
}

TEST_F(Cdb, AFailedSaveLeavesTheOldFileIntact) {
    install(fixture("home.json"));
    ASSERT_EQ(mesh_cdb_api_save(), MESH_CDB_SUCCESS);
    const std::string before = readFile(saved());
    mesh_cdb *cdb = nullptr;
    mesh_cdb_get(&cdb);
    // A range with a zero bound cannot be written.
    cdb->provisioners.first->unicast_ranges.first->low = 0;
    EXPECT_EQ(mesh_cdb_api_save(), MESH_CDB_FAILURE);
    EXPECT_EQ(readFile(saved()), before);
    // Any non-zero bound can be written again, so the next failure can only come from the sync.
    cdb->provisioners.first->unicast_ranges.first->low = 1;
    // A sync that fails: the temporary file stays beside the old one.
    meshcdb::syncFile = [](int) { return -1; };
    // The database owns `mesh_name` as heap memory, so the old text is freed and replaced with a
    // heap copy; a string literal here would break a later free.
    free(cdb->mesh_name);
    cdb->mesh_name = meshcdb::copyText("Changed");
    EXPECT_EQ(mesh_cdb_api_save(), MESH_CDB_FAILURE);
    // The save above is checked with EXPECT, which doesn't return, so this line is reached even
    // when that check fails.
    meshcdb::syncFile = fsync;
    EXPECT_EQ(readFile(saved()), before);
    mesh_cdb *old = nullptr;
    EXPECT_EQ(mesh_cdb_load_file(&old, saved().c_str(), nullptr), MESH_CDB_SUCCESS);
    mesh_cdb_free(&old);
}

TEST_F(Cdb, ASaveKilledBetweenWriteAndRenameLeavesTheOldFileLoadable) {
    install(fixture("home.json"));
    ASSERT_EQ(mesh_cdb_api_save(), MESH_CDB_SUCCESS);
    const std::string before = readFile(saved());
    // The body runs in a process of its own. Its changed name and its sync hook never reach the
    // parent, whose database still says "Home" and whose later save syncs normally.
    port::testing::Child child([] {
        mesh_cdb *cdb = nullptr;
        mesh_cdb_get(&cdb);
        free(cdb->mesh_name);
        cdb->mesh_name = meshcdb::copyText("Changed");
        // The process dies once the new text is on disk, before the rename.
        meshcdb::syncFile = [](int fd) -> int {
            // The real sync comes first so that the complete new text is on disk. `_exit` then
            // ends the process without returning to the save, so the rename never happens.
            fsync(fd);
            _exit(9);
        };
        mesh_cdb_api_save();
        return 0;
    });
    // The code 9 comes from the hook's `_exit`, which proves that the save got as far as the sync.
    EXPECT_EQ(child.wait(), 9);
    EXPECT_EQ(readFile(saved()), before);
    // Both texts now exist side by side: the new one in the temporary file, the old one under the
    // real name.
    EXPECT_NE(readFile(saved() + ".tmp").find("Changed"), std::string::npos);
    mesh_cdb *old = nullptr;
    EXPECT_EQ(mesh_cdb_load_file(&old, saved().c_str(), nullptr), MESH_CDB_SUCCESS);
    EXPECT_STREQ(old->mesh_name, "Home");
    mesh_cdb_free(&old);
    // The next save replaces the leftover.
    ASSERT_EQ(mesh_cdb_api_save(), MESH_CDB_SUCCESS);
    struct stat st {};
    EXPECT_NE(stat((saved() + ".tmp").c_str(), &st), 0);
}

TEST_F(Cdb, SetAndFreeRules) {
    EXPECT_EQ(mesh_cdb_set(nullptr), MESH_CDB_INVALID_PARAM);
    EXPECT_EQ(mesh_cdb_free(nullptr), MESH_CDB_INVALID_PARAM);
    install(fixture("home.json"));
    mesh_cdb *current = nullptr;
    mesh_cdb_get(&current);
    // The database being installed is also the one being replaced. Freeing the replaced one
    // without checking for this would leave the current pointer dangling.
    EXPECT_EQ(mesh_cdb_set(current), MESH_CDB_SUCCESS);  // the object already current stays usable
    mesh_cdb *again = nullptr;
    mesh_cdb_get(&again);
    EXPECT_EQ(again, current);
    EXPECT_STREQ(again->mesh_name, "Home");
    ASSERT_EQ(mesh_cdb_init(), MESH_CDB_SUCCESS);
    EXPECT_EQ(mesh_cdb_api_save(), MESH_CDB_FAILURE);  // an empty database cannot be saved
}

TEST(CdbText, Conversions) {
    uint8_t uuid[16];
    // Gives 16 different bytes from 0x80 to 0xe9, since 128 + 15 * 7 = 233. A swapped byte would
    // show, and all of them have the top bit set, which would expose sign extension when printing.
    for (int i = 0; i < 16; ++i) uuid[i] = uint8_t(0x80 + i * 7);
    char *text = mesh_cdb_convert_uuid_to_string(uuid);
    EXPECT_STREQ(text, "80878e959ca3aab1b8bfc6cdd4dbe2e9");
    uint8_t *back = mesh_cdb_convert_string_to_uuid(text);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::memcmp(back, uuid, 16), 0);
    // The conversions return heap memory that the caller releases with `free`.
    free(text);
    free(back);
    // UUIDs and keys need exactly 32 hex digits: 8 are too few here and 34 too many in the next
    // line.
    EXPECT_EQ(mesh_cdb_convert_string_to_uuid("80878e95"), nullptr);
    EXPECT_EQ(mesh_cdb_convert_string_to_netkey("80878e959ca3aab1b8bfc6cdd4dbe2e9ff"), nullptr);
    struct Hex {
        const char *text;
        uint16_t value;
    };
    // The result keeps the low 16 bits, so "1c0de" loses its leading 1 and gives 0xc0de. A "0x"
    // prefix and leading zeros make no difference.
    for (const Hex &h : {Hex{"AB", 0xab}, Hex{"0xab", 0xab}, Hex{"1c0de", 0xc0de}, Hex{"00ab", 0xab}})
        EXPECT_EQ(mesh_cdb_get_uint16_from_string(h.text), h.value) << h.text;
    // Both functions have the same signature and must give the same text: lower case, padded to
    // four digits.
    for (auto writer : {mesh_cdb_get_uint16_hex_string, mesh_cdb_get_string_from_uint16}) {
        char *t = writer(0xab);
        EXPECT_STREQ(t, "00ab");
        free(t);
    }
    uint16_t length = 0;
    // Bytes are stored in the order of the text, high byte first, and `length` tells the reverse
    // conversion whether it has a 2-byte address or a 16-byte UUID.
    uint8_t *addr = mesh_cdb_get_addr_or_uuid_as_hex_buffer("c000", &length);
    ASSERT_EQ(length, 2);
    EXPECT_EQ(addr[0], 0xc0);
    EXPECT_EQ(addr[1], 0x00);
    char *addrText = mesh_cdb_convert_addr_or_uuid_to_string(addr, length);
    EXPECT_STREQ(addrText, "c000");
    free(addr);
    free(addrText);
    EXPECT_EQ(mesh_cdb_get_addr_or_uuid_as_hex_buffer("", &length), nullptr);
    struct Group {
        const char *text;
        int parent;
        bool ok;
    };
    // Four-digit groups must lie in c000 to feff. "0000" passes only with `parent` set, where it
    // means no parent. Three digits are refused, and a 32-digit label isn't held to the range: the
    // one here starts with 01.
    for (const Group &g : {Group{"c000", 0, true}, Group{"feff", 0, true}, Group{"bfff", 0, false},
                           Group{"ff00", 0, false}, Group{"0000", 0, false}, Group{"0000", 1, true},
                           Group{"c00", 0, false}, Group{"0123456789abcdef0123456789abcdef", 0, true}}) {
        uint8_t *bytes = mesh_cdb_convert_string_to_group_uuid_or_address(g.text, g.parent, &length);
        EXPECT_EQ(bytes != nullptr, g.ok) << g.text << "/" << g.parent;
        // Refused texts give null, which `free` accepts.
        free(bytes);
    }
}

TEST(CdbText, TimestampIsUtcWithAnOffset) {
    char *stamp = mesh_cdb_get_timestamp_string();
    ASSERT_NE(stamp, nullptr);
    // 19 characters of date and time, as in 2000-01-01T00:00:00, plus the 6 of "+00:00" make 25;
    // the offset therefore starts at index 19.
    EXPECT_EQ(std::strlen(stamp), 25u);
    int y, mo, d, h, mi, s;
    EXPECT_EQ(std::sscanf(stamp, "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6);
    EXPECT_STREQ(stamp + 19, "+00:00");
    free(stamp);
}

}  // namespace
