/* Configuration database load and save at 10, 50 and 200 nodes, in the same
 * run as the floors they are measured against, in alternated blocks:
 *   load   mesh_cdb_load_file (read, parse, check every member, build the
 *          records) beside cJSON_Parse of the same text;
 *   save   mesh_cdb_api_save_to_file (records to JSON, print, write, fsync,
 *          rename, fsync of the folder) beside a plain write of the same
 *          bytes made as durable the same way (write, fsync, rename, fsync of
 *          the folder: without the last, a crash can lose the rename).
 * The saved database must be the loaded one (compared as documents), and
 * the plain file the same bytes. Targets: load at most 3x the bare parse,
 * save at most 2x the plain write. The best block of each side counts (a
 * block of one save for the saves, whose syncs wait on whatever else the
 * disk does). */
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/report.h"
#include "bench/timing.h"
#include "meshmgr/mesh_cdb.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBlocks = 5;
constexpr int kLoadsPerBlock = 20;
constexpr int kSaves = 25;
constexpr double kLoadTarget = 3.0;
constexpr double kSaveTarget = 2.0;

std::string hex(unsigned value, int digits) {
    char text[40];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

std::string uuid(unsigned seed) { return hex(seed, 8) + hex(seed * 7 + 1, 8) + hex(seed * 13 + 2, 8) + hex(seed, 8); }

std::string nodeJson(unsigned i) {
    std::ostringstream o;
    o << "{\"UUID\":\"" << uuid(i + 100) << "\",\"unicastAddress\":\"" << hex(0x40 + i * 4, 4) << "\",\"deviceKey\":\""
      << uuid(i + 900) << "\",\"security\":\"high\",\"netKeys\":[{\"index\":0,\"updated\":false}],"
      << "\"configComplete\":true,\"name\":\"node " << i << "\",\"cid\":\"0211\",\"pid\":\"0503\",\"vid\":\"0001\","
      << "\"crpl\":\"0020\",\"features\":{\"relay\":1,\"proxy\":2,\"lowPower\":0,\"friend\":0},"
      << "\"secureNetworkBeacon\":true,\"defaultTTL\":5,\"networkTransmit\":{\"count\":2,\"interval\":20},"
      << "\"relayRetransmit\":{\"count\":2,\"interval\":20},\"appKeys\":[{\"index\":0,\"updated\":false}],\"elements\":[";
    for (int e = 0; e < 2; ++e) {
        o << (e ? "," : "") << "{\"index\":" << e << ",\"location\":\"0100\",\"models\":[";
        for (int m = 0; m < 4; ++m)
            o << (m ? "," : "") << "{\"modelId\":\"" << hex(0x1000 + m, 4) << "\",\"subscribe\":[\"c001\",\"c002\"],"
              << "\"publish\":{\"address\":\"d000\",\"index\":0,\"ttl\":5,\"period\":65,\"credentials\":0,"
              << "\"retransmit\":{\"count\":1,\"interval\":50}},\"bind\":[0]}";
        o << "]}";
    }
    o << "],\"blacklisted\":false}";
    return o.str();
}

std::string database(unsigned nodes) {
    std::ostringstream o;
    o << "{\"$schema\":\"s\",\"id\":\"i\",\"version\":\"1.0.0\",\"meshUUID\":\"" << uuid(1)
      << "\",\"meshName\":\"Home\",\"timestamp\":\"2024-03-05T10:20:30+00:00\",\"provisioners\":[{\"provisionerName\":"
      << "\"speaker\",\"UUID\":\"" << uuid(2) << "\",\"allocatedUnicastRange\":[{\"lowAddress\":\"0001\",\"highAddress\":"
      << "\"7fff\"}],\"allocatedGroupRange\":[{\"lowAddress\":\"c000\",\"highAddress\":\"c0ff\"}],\"allocatedSceneRange\":[]}],"
      << "\"netKeys\":[{\"name\":\"n\",\"index\":0,\"phase\":0,\"key\":\"" << uuid(3)
      << "\",\"minSecurity\":\"secure\",\"timestamp\":\"t\"}],\"appKeys\":[{\"name\":\"a\",\"index\":0,\"boundNetKey\":0,"
      << "\"key\":\"" << uuid(4) << "\"}],\"nodes\":[";
    for (unsigned i = 0; i < nodes; ++i) o << (i ? "," : "") << nodeJson(i);
    o << "],\"groups\":[{\"name\":\"g\",\"address\":\"c001\",\"parentAddress\":\"0000\"}],\"scenes\":[]}";
    cJSON *doc = cJSON_Parse(o.str().c_str());
    char *printed = cJSON_Print(doc);
    std::string text = printed;
    cJSON_free(printed);
    cJSON_Delete(doc);
    return text;
}

// Microseconds per run of each of `blocks` blocks of `repeats` runs, the
// two sides' blocks alternated.
bench::Blocks alternated(int blocks, int repeats, const std::function<void()> &ours,
                         const std::function<void()> &peer) {
    const auto block = [repeats](const std::function<void()> &body) {
        return bench::timed(bench::wallSeconds, [&] {
                   for (int r = 0; r < repeats; ++r) body();
               }) * 1e6 / repeats;
    };
    return bench::alternate(blocks, [&] { return block(ours); }, [&] { return block(peer); });
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void syncFolder(const std::string &folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// The same bytes made durable as a save makes them.
bool plainSave(const std::string &folder, const std::string &path, const std::string &text) {
    const std::string tmp = path + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    close(fd);
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) return false;
    syncFolder(folder);
    return true;
}

// Two texts as the same JSON document.
bool sameDocument(const std::string &a, const std::string &b) {
    cJSON *x = cJSON_Parse(a.c_str()), *y = cJSON_Parse(b.c_str());
    const bool same = x && y && cJSON_Compare(x, y, true);
    cJSON_Delete(x);
    cJSON_Delete(y);
    return same;
}

}  // namespace

int main() {
    bench::Report report;
    // On the build machine's disk, so that fsync has its real cost.
    char folderTemplate[] = "/var/tmp/meshmgr_db_bench.XXXXXX";
    const char *folder = mkdtemp(folderTemplate);
    if (!folder) {
        report.fail("no folder in /var/tmp");
        return report.exitCode();
    }
    const std::string input = std::string(folder) + "/in.json";
    const std::string output = std::string(folder) + "/mesh_cdb.json";
    const std::string plain = std::string(folder) + "/plain.json";
    for (unsigned nodes : {10u, 50u, 200u}) {
        const std::string text = database(nodes);
        std::ofstream(input) << text;
        const bench::Blocks load = alternated(
            kBlocks, kLoadsPerBlock,
            [&] {
                mesh_cdb *cdb = nullptr;
                if (mesh_cdb_load_file(&cdb, input.c_str(), nullptr) != MESH_CDB_SUCCESS) std::abort();
                mesh_cdb_free(&cdb);
            },
            [&] { cJSON_Delete(cJSON_Parse(text.c_str())); });
        mesh_cdb *cdb = nullptr;
        if (mesh_cdb_load_file(&cdb, input.c_str(), nullptr) != MESH_CDB_SUCCESS) {
            report.fail("the database of " + std::to_string(nodes) + " nodes does not load");
            break;
        }
        mesh_cdb_set(cdb);
        // One save of each side at a time: the disk's latency changes from
        // one sync to the next when other programs write, so each side's
        // best single save counts.
        const bench::Blocks save = alternated(
            kSaves, 1,
            [&] {
                if (mesh_cdb_api_save_to_file(output.c_str()) != MESH_CDB_SUCCESS) std::abort();
            },
            [&] {
                if (!plainSave(folder, plain, text)) std::abort();
            });
        const std::string saved = readFile(output);
        if (!report.expect(sameDocument(saved, text) && readFile(plain) == text,
                           "the saved database of " + std::to_string(nodes) + " nodes is not the loaded one"))
            break;
        printf("%u nodes: saved text %zu bytes, %s the input's bytes\n", nodes, saved.size(),
               saved == text ? "the same as" : "other than");
        const std::string at = " at " + std::to_string(nodes) + " nodes";
        report.compare("load" + at + " (cJSON_Parse as peer)", load.bestOurs(), load.bestPeer(), "us",
                       load.bestOurs() / load.bestPeer(), bench::atMost(kLoadTarget));
        report.compare("save" + at + " (write, fsync, rename, fsync of the folder as peer)", save.bestOurs(),
                       save.bestPeer(), "us", save.bestOurs() / save.bestPeer(), bench::atMost(kSaveTarget));
    }
    mesh_cdb_init();
    unlink(input.c_str());
    unlink(output.c_str());
    unlink(plain.c_str());
    rmdir(folder);
    return report.exitCode();
}
