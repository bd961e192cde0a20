// Peers of the daemon's tests: the LED controller and the voice client
// (vutil_peer), started as programs of their own.
#ifndef RESETTERD_TESTS_PEERS_H
#define RESETTERD_TESTS_PEERS_H

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

namespace resetterd_test {

inline std::unique_ptr<port::testing::Process> startPeer(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {VUTIL_PEER};
    argv.insert(argv.end(), args.begin(), args.end());
    auto peer = std::make_unique<port::testing::Process>(argv);
    if (peer->waitLine("READY") != "READY") ADD_FAILURE() << "peer " << args[0] << " did not start";
    return peer;
}

// The first lines ("head") of the sounds the silent player played, in the
// order of its records.
inline std::vector<std::string> playedHeads(const port::testing::TempRoot &root) {
    std::ifstream in(root.at("/silentplayer/plays.jsonl"));
    std::vector<std::string> heads;
    for (std::string line; std::getline(in, line);) {
        rapidjson::Document play;
        play.Parse(line.c_str());
        if (!play.HasParseError() && play.IsObject() && play.HasMember("head") && play["head"].IsString())
            heads.push_back(play["head"].GetString());
    }
    return heads;
}

// Writes both earcons of a system folder, each holding "<folder>/<kind>".
inline void systemEarcons(const port::testing::TempRoot &root, const std::string &folder, bool deep = true) {
    const std::string base = "/system/local/share/earcon/" + folder + "/";
    if (deep) root.writeFile(base + "system_deep_factory_reset.mp3", folder + "/deep\n");
    root.writeFile(base + "system_shallow_factory_reset.mp3", folder + "/shallow\n");
}

// Whether each needle is in some captured line (not all in one).
inline bool loggedAll(const port::testing::LogCapture &log, const std::vector<std::string> &needles) {
    for (const std::string &needle : needles) {
        if (!log.contains(needle)) return false;
    }
    return true;
}

}  // namespace resetterd_test

#endif
