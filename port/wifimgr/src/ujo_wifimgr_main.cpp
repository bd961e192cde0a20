// ujo-wifimgr: sets the stand-in's current connection by hand.
//   ujo-wifimgr connect BSSID SSID AUTH FREQUENCY | disconnect | ready 0|1
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "port/port_fs.h"
#include "port/json_depth.h"
#include "port/port_path.h"

// Loads the connection file, edits its members in memory and writes the whole document back, so
// members it doesn't touch, such as "rssi" and "bars", survive. A wrong command or argument count
// returns 2 before anything is written; a failed write returns 1.
int main(int argc, char **argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    const std::string folder = port::path("/wifi");
    std::ifstream in(folder + "/connection.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    rapidjson::Document state;
    if (!port::jsonTooDeep(text)) state.Parse(text.c_str(), text.size());
    // A missing, broken or too deeply nested file ends up here as a fresh empty object.
    if (state.HasParseError() || !state.IsObject()) state.SetObject();
    auto &allocator = state.GetAllocator();
    // AddMember doesn't look for an existing key, so without the removal a second connect would
    // leave "ssid" in the file twice.
    auto set = [&](const char *key, rapidjson::Value value) {
        state.RemoveMember(key);
        state.AddMember(rapidjson::Value(key, allocator), value, allocator);
    };
    if (command == "connect" && argc == 6) {
        set("ready", rapidjson::Value(true));
        set("bssid", rapidjson::Value(argv[2], allocator));
        set("ssid", rapidjson::Value(argv[3], allocator));
        set("auth", rapidjson::Value(std::atoi(argv[4])));
        set("frequency", rapidjson::Value(static_cast<unsigned>(std::atoi(argv[5]))));
    } else if (command == "disconnect" && argc == 2) {
        // Without these two members the library reports no connection; "ready", "auth" and
        // "frequency" stay as they were.
        state.RemoveMember("bssid");
        state.RemoveMember("ssid");
    } else if (command == "ready" && argc == 3) {
        set("ready", rapidjson::Value(std::string(argv[2]) == "1"));
    } else {
        std::fprintf(stderr, "usage: ujo-wifimgr connect BSSID SSID AUTH FREQUENCY | disconnect | ready 0|1\n");
        return 2;
    }
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    state.Accept(writer);
    // The folder must exist before the file can be put into it.
    if (!port::makeFolders(folder)) return 1;
    return port::replaceFile(folder, "connection.json", out.GetString(), out.GetSize(), 0644, false) == 0 ? 0 : 1;
}
