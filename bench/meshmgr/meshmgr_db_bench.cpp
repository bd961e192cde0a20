/* Configuration database load and save at 10, 50 and 200 nodes, in the same
 * run as the floors they are measured against:
 *   load   mesh_cdb_load_file (read, parse, check every member, build the
 *          records) beside cJSON_Parse of the same text;
 *   save   mesh_cdb_api_save_to_file (records to JSON, print, write, fsync,
 *          rename) beside cJSON_Print of the parsed text and a plain write,
 *          fsync and rename of the same bytes.
 * Targets: load at most 3x the bare parse, save at most 2x the plain write
 * (whose cost is the fsync). The best of several blocks counts. */
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "meshmgr/mesh_cdb.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBlocks = 5;
constexpr int kLoadsPerBlock = 20;
constexpr int kSavesPerBlock = 5;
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

template <typename F>
double bestMicros(int repeats, F body) {
    double best = 1e300;
    for (int b = 0; b < kBlocks; ++b) {
        const auto start = Clock::now();
        for (int r = 0; r < repeats; ++r) body();
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / repeats;
        best = std::min(best, us);
    }
    return best;
}

bool plainSave(const std::string &path, const std::string &text) {
    const std::string tmp = path + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    close(fd);
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main() {
    // On the build machine's disk, so that fsync has its real cost.
    char folderTemplate[] = "/var/tmp/meshmgr_db_bench.XXXXXX";
    const char *folder = mkdtemp(folderTemplate);
    if (!folder) return 1;
    const std::string input = std::string(folder) + "/in.json";
    const std::string output = std::string(folder) + "/mesh_cdb.json";
    const std::string plain = std::string(folder) + "/plain.json";
    bool met = true;
    std::printf("%6s %12s %12s %7s %12s %12s %12s %7s\n", "nodes", "load us", "parse us", "ratio", "save us",
                "print us", "write us", "ratio");
    for (unsigned nodes : {10u, 50u, 200u}) {
        const std::string text = database(nodes);
        std::ofstream(input) << text;
        const double load = bestMicros(kLoadsPerBlock, [&] {
            mesh_cdb *cdb = nullptr;
            if (mesh_cdb_load_file(&cdb, input.c_str(), nullptr) != MESH_CDB_SUCCESS) std::abort();
            mesh_cdb_free(&cdb);
        });
        const double parse = bestMicros(kLoadsPerBlock, [&] { cJSON_Delete(cJSON_Parse(text.c_str())); });
        mesh_cdb *cdb = nullptr;
        if (mesh_cdb_load_file(&cdb, input.c_str(), nullptr) != MESH_CDB_SUCCESS) return 1;
        mesh_cdb_set(cdb);
        const double save = bestMicros(kSavesPerBlock, [&] {
            if (mesh_cdb_api_save_to_file(output.c_str()) != MESH_CDB_SUCCESS) std::abort();
        });
        cJSON *parsed = cJSON_Parse(text.c_str());
        const double print = bestMicros(kSavesPerBlock, [&] { cJSON_free(cJSON_Print(parsed)); });
        cJSON_Delete(parsed);
        const double write = bestMicros(kSavesPerBlock, [&] {
            if (!plainSave(plain, text)) std::abort();
        });
        const double loadRatio = load / parse;
        const double saveRatio = save / write;
        std::printf("%6u %12.1f %12.1f %6.2fx %12.1f %12.1f %12.1f %6.2fx\n", nodes, load, parse, loadRatio, save, print,
                    write, saveRatio);
        met = met && loadRatio <= kLoadTarget && saveRatio <= kSaveTarget;
    }
    mesh_cdb_init();
    std::printf("targets (load <= %.1fx parse, save <= %.1fx plain write): %s\n", kLoadTarget, kSaveTarget,
                met ? "met" : "missed");
    unlink(input.c_str());
    unlink(output.c_str());
    unlink(plain.c_str());
    rmdir(folder);
    return 0;
}
