/*
 * Keeps a network's replay values in a text file. Saving builds the whole text in memory before
 * the file is replaced. Loading compares the first line with the wanted network and gathers the
 * entries in a local map, which reaches the caller once every line has parsed.
 */
#include "replay_file.h"

#include <fstream>
#include <sstream>

#include "hex.h"
#include "port/port_fs.h"

namespace blemesh {

namespace {

constexpr char kNetworkLine[] = "network";
constexpr mode_t kFileMode = 0600;

}  // namespace

bool saveReplayList(const std::string &path, const NetworkId &network, const ReplayCache::Entries &entries) {
    std::ostringstream text;
    // The hex setting sticks to the stream, so the entries below are written in hex too.
    text << kNetworkLine << " " << toHex(network) << "\n" << std::hex;
    for (const auto &entry : entries) text << entry.first << " " << entry.second << "\n";
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string content = text.str();
    return port::makeFolders(folder) &&
           port::replaceFile(folder, name, content.data(), content.size(), kFileMode, false) == 0;
}

bool loadReplayList(const std::string &path, const NetworkId &network, ReplayCache::Entries &entries) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line) || line != std::string(kNetworkLine) + " " + toHex(network)) return false;
    ReplayCache::Entries read;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        unsigned source = 0;
        uint64_t value = 0;
        std::string rest;
        // A third field on a line, a missing one or a source above 16 bits makes the whole file
        // malformed.
        if (!(fields >> std::hex >> source >> value) || source > 0xffff || (fields >> rest)) return false;
        read[uint16_t(source)] = value;
    }
    entries = std::move(read);
    return true;
}

}  // namespace blemesh
