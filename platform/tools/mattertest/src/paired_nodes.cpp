#include "paired_nodes.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace mattertest {
namespace {

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

using Record = std::array<unsigned char, kPairedNodeRecordSize>;

uint64_t decodeId(const Record &record) {
    uint64_t id = 0;
    for (size_t i = 0; i < 8; ++i) id |= static_cast<uint64_t>(record[i]) << (8 * i);
    return id;
}

Record encodeId(uint64_t id) {
    Record record{};
    for (size_t i = 0; i < 8; ++i) record[i] = static_cast<unsigned char>(id >> (8 * i));
    return record;
}

}  // namespace

void readPairedNodes(const std::string &file, NodeList &nodes) {
    File in(std::fopen(file.c_str(), "rb"));
    if (!in) return;
    nodes.clear();
    Record record;
    while (std::fread(record.data(), 1, record.size(), in.get()) == record.size()) nodes.push_back(decodeId(record));
}

bool writePairedNodes(const std::string &file, NodeList &nodes, std::FILE *out) {
    const std::string temporary = file + ".new";
    File dest(std::fopen(temporary.c_str(), "wb"));
    if (!dest) return false;
    if (out) std::fputs("paired_devices_write_to_file\n\r", out);
    bool ok = true;
    for (uint64_t id : nodes) {
        const Record record = encodeId(id);
        ok = ok && std::fwrite(record.data(), 1, record.size(), dest.get()) == record.size();
    }
    nodes.clear();
    ok = std::fflush(dest.get()) == 0 && ok;
    ok = std::fclose(dest.release()) == 0 && ok;
    if (ok && std::rename(temporary.c_str(), file.c_str()) == 0) return true;
    std::remove(temporary.c_str());
    return false;
}

bool addPairedNode(const std::string &file, uint64_t node, std::FILE *out) {
    NodeList nodes;
    readPairedNodes(file, nodes);
    nodes.push_back(node);
    return writePairedNodes(file, nodes, out);
}

int removePairedNode(const std::string &file, uint64_t node, std::FILE *out) {
    NodeList nodes;
    readPairedNodes(file, nodes);
    auto found = std::find(nodes.begin(), nodes.end(), node);
    if (found == nodes.end()) return -1;
    nodes.erase(found);
    return writePairedNodes(file, nodes, out) ? 0 : -1;
}

}  // namespace mattertest
