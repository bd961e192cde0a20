// The file of nodes this program has commissioned: a sequence of 16-byte
// records, each the node id as a little-endian u64 in bytes 0-7 and eight
// bytes that readers ignore (written as zeros). Records keep the order in
// which nodes were added; the same id may appear more than once.
#ifndef MATTERTEST_PAIRED_NODES_H
#define MATTERTEST_PAIRED_NODES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mattertest {

// The device path of the file (a setting with this default, under PORT_ROOT).
constexpr const char *kPairedNodeFile = "/data/securedStorageLocation/SmartHome/chip-tool/chip_test_cli.ini";
constexpr size_t kPairedNodeRecordSize = 16;

using NodeList = std::vector<uint64_t>;

// Reads the file at host path `file` into `nodes`: a file that cannot be
// opened leaves `nodes` as it is (a missing file read into an empty list is
// an empty list); otherwise `nodes` becomes one id per complete record.
void readPairedNodes(const std::string &file, NodeList &nodes);

// Replaces the file's content with `nodes` in order and empties `nodes`.
// Prints the write notice on `out` (when not null). The new content goes to
// a temporary file renamed over the old one, so a failed write leaves the
// previous list intact. Returns false (file untouched) when it cannot write.
bool writePairedNodes(const std::string &file, NodeList &nodes, std::FILE *out);

// Appends `node` to the file's list.
bool addPairedNode(const std::string &file, uint64_t node, std::FILE *out);

// Removes the first record of `node`: 0, or -1 (file untouched) when it is
// not listed or the file cannot be rewritten.
int removePairedNode(const std::string &file, uint64_t node, std::FILE *out);

}  // namespace mattertest

#endif
