// The access control writes: the list of entries and its extension, each
// read from the command line (or typed), echoed, and written as one
// attribute of the access control cluster.
#include "cluster_commands.h"

#include "callbacks.h"
#include "input.h"
#include "session.h"
#include "steps.h"

#include <string>
#include <vector>

namespace mattertest {

namespace {

// Turns command words into one attribute write in three stages: read everything, echo it, then
// encode and send it. Entries vary in length, so a running word index is passed by reference
// through the readers, and each continues where the previous one stopped. The first bad word ends
// reading, and then nothing is echoed or sent. Both commands share readHead for the first words
// and writeAccessControl for the request, its response wait and the printed times.
constexpr uint16_t kAccessControl = 0x1F;
constexpr uint16_t kAclAttribute = 0x00;
constexpr uint16_t kExtensionAttribute = 0x01;
// Fixed by the record layout: four subjects of 8 bytes fill offsets 16 to 47, right up to the
// count at 48.
constexpr size_t kMaxSubjects = 4;
// Three targets of 16 bytes fill offsets 52 to 99, right up to the count at 100.
constexpr size_t kMaxTargets = 3;
// Entries one write carries at most (the list of a fabric is short).
constexpr size_t kMaxEntries = 16;
constexpr size_t kEntrySize = 104;

Session &s() { return session(); }

// A cluster typed as 0 means "no cluster", which is kept in clusterNull because the record has a
// separate flag for it.
struct Target {
    uint32_t cluster = 0;
    bool clusterNull = true;
    int32_t type = 0;  // 0 none, 1 endpoint, 2 device type
    uint32_t value = 0;
};

// The vectors must stay within kMaxSubjects and kMaxTargets. encodeAcl does not check them, and a
// fifth subject would be written from offset 48, over the subject count.
struct AclEntry {
    uint8_t fabricIndex = 0;
    int32_t privilege = 0;
    int32_t authMode = 0;
    std::vector<uint64_t> subjects;
    std::vector<Target> targets;
};

// The format may use one or two %d; printf ignores the surplus argument. Text beyond 95 characters
// is cut, and the longest prompt here takes about 81.
std::string entryPrompt(const char *format, size_t entry, size_t item = 0) {
    char text[96];
    std::snprintf(text, sizeof text, format, static_cast<int>(entry), static_cast<int>(item));
    return text;
}

// Counts above `max` are refused: the entry's room holds no more.
bool count(Input &in, int &word, const std::string &prompt, size_t max, size_t &value) {
    // Read as 64 bits and compared before it is narrowed, so the message can show the number as it
    // was entered. `value` is left alone on failure.
    uint64_t n = 0;
    if (!in.number(word++, prompt.c_str(), Base::kDecimal, n)) return false;
    if (n > max) {
        std::fprintf(s().out, "Invalid argument: %llu (at most %d)\r\n", static_cast<unsigned long long>(n),
                     static_cast<int>(max));
        return false;
    }
    value = n;
    return true;
}

// Takes two words for a target of type none and three otherwise, which shifts the position of
// everything that follows.
bool readTarget(Input &in, int &word, size_t e, size_t t, Target &target) {
    uint64_t cluster = 0, type = 0;
    if (!in.number(word++, entryPrompt("> Enter entry %d target %d cluster id (0 for null): ", e, t).c_str(),
                   Base::kHex, UINT32_MAX, cluster) ||
        !in.number(word++,
                   entryPrompt("> Enter entry %d target %d target type (0 - none, 1 - endpoint, 2 - device type): ", e,
                               t)
                       .c_str(),
                   Base::kDecimal, 2, type))
        return false;
    target.cluster = static_cast<uint32_t>(cluster);
    target.clusterNull = cluster == 0;
    target.type = static_cast<int32_t>(type);
    // No value word is read for this type, and the value stays 0.
    if (type == 0) return true;
    uint64_t value = 0;
    const bool endpoint = type == 1;
    const std::string prompt = entryPrompt(endpoint ? "> Enter entry %d target %d endpoint: "
                                                    : "> Enter entry %d target %d device type: ",
                                           e, t);
    // An endpoint is limited to 16 bits and a device type to 32, so the cast below loses nothing.
    if (!in.number(word++, prompt.c_str(), Base::kDecimal, endpoint ? UINT16_MAX : UINT32_MAX, value)) return false;
    target.value = static_cast<uint32_t>(value);
    return true;
}

// Reads the words of one entry in a fixed order. With one subject and one endpoint target, entry 0
// takes word 8 for the fabric index, 9 and 10 for privilege and auth mode, 11 and 12 for the
// subjects, 13 for the target count and 14 to 16 for the target, so entry 1 starts at 17.
bool readEntry(Input &in, int &word, size_t e, AclEntry &entry) {
    uint64_t v = 0;
    // Each limit is given to the reader, so `v` already fits when it is cast to the narrower
    // field.
    if (!in.number(word++, entryPrompt("> Enter entry %d fabric index: ", e).c_str(), Base::kDecimal, UINT8_MAX, v))
        return false;
    entry.fabricIndex = static_cast<uint8_t>(v);
    if (!in.number(word++, entryPrompt("> Enter entry %d privilege: ", e).c_str(), Base::kDecimal, 5, v)) return false;
    entry.privilege = static_cast<int32_t>(v);
    if (!in.number(word++, entryPrompt("> Enter entry %d auth mode: ", e).c_str(), Base::kDecimal, 3, v)) return false;
    entry.authMode = static_cast<int32_t>(v);
    size_t n = 0;
    if (!count(in, word, entryPrompt("> Enter entry %d num subjects: ", e), kMaxSubjects, n)) return false;
    for (size_t j = 0; j < n; ++j) {
        uint64_t subject = 0;
        // Subjects use the full 64 bits and any number base the reader accepts.
        if (!in.number(word++, entryPrompt("> Enter entry %d subject %d: ", e, j).c_str(), Base::kAny, UINT64_MAX,
                       subject))
            return false;
        entry.subjects.push_back(subject);
    }
    if (!count(in, word, entryPrompt("> Enter entry %d num targets: ", e), kMaxTargets, n)) return false;
    // Creates the targets with their defaults, which readTarget then fills in place.
    entry.targets.resize(n);
    for (size_t t = 0; t < n; ++t)
        if (!readTarget(in, word, e, t, entry.targets[t])) return false;
    return true;
}

void echoEntry(size_t e, const AclEntry &entry) {
    std::FILE *out = s().out;
    std::fprintf(out, "Entry %d:\r\n", static_cast<int>(e));
    std::fprintf(out, "fabricIndex: %d\r\n", entry.fabricIndex);
    std::fprintf(out, "privilege: %d\r\n", entry.privilege);
    std::fprintf(out, "authMode: %d\r\n", entry.authMode);
    std::fprintf(out, "subjectCount: %d\r\n", static_cast<int>(entry.subjects.size()));
    for (size_t j = 0; j < entry.subjects.size(); ++j)
        std::fprintf(out, "Subject %d: %llu\r\n", static_cast<int>(j),
                     static_cast<unsigned long long>(entry.subjects[j]));
    std::fprintf(out, "targetCount: %d\r\n", static_cast<int>(entry.targets.size()));
    for (size_t t = 0; t < entry.targets.size(); ++t) {
        const Target &target = entry.targets[t];
        std::fprintf(out, "Target %d:\r\n", static_cast<int>(t));
        std::fputs("cluster_id: ", out);
        // Null is spelled out, so that it is not mistaken for cluster 0x0.
        if (target.clusterNull)
            std::fputs("null\r\n", out);
        else
            std::fprintf(out, "0x%x\r\n", target.cluster);
        std::fputs("targetType: ", out);
        if (target.type == 2)
            std::fprintf(out, "CHIP_ACL_TARGET_TYPE_DEVICE_TYPE\r\ndeviceType: %d\r\n", static_cast<int>(target.value));
        else if (target.type == 1)
            std::fprintf(out, "CHIP_ACL_TARGET_TYPE_ENDPOINT\r\nendpoint: %d\r\n", static_cast<int>(target.value));
        else
            std::fputs("CHIP_ACL_TARGET_TYPE_NONE\r\n", out);
    }
}

// Writes the low byte first: 0x1F with size 4 becomes 1F 00 00 00. It overwrites and never grows
// the vector, so `out` must already reach at + size.
void putLe(std::vector<uint8_t> &out, size_t at, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The entry count, then each entry as its 104-byte record: fabric index
// (0), privilege (4), authentication mode (8), subjects (16), subject count
// (48), targets of 16 bytes from 52 (cluster, null flag at +4, type at +8,
// value at +12), target count (100).
std::vector<uint8_t> encodeAcl(const std::vector<AclEntry> &entries) {
    // Sized and zeroed up front, so unused subject and target slots and the gaps between fields go
    // out as zeros. One entry makes 105 bytes, the maximum of 16 makes 1665.
    std::vector<uint8_t> out(1 + entries.size() * kEntrySize, 0);
    out[0] = static_cast<uint8_t>(entries.size());
    for (size_t e = 0; e < entries.size(); ++e) {
        const AclEntry &entry = entries[e];
        // The 1 skips the leading count byte, so entry 0 starts at 1 and entry 1 at 105.
        const size_t base = 1 + e * kEntrySize;
        out[base] = entry.fabricIndex;
        putLe(out, base + 4, static_cast<uint32_t>(entry.privilege), 4);
        putLe(out, base + 8, static_cast<uint32_t>(entry.authMode), 4);
        for (size_t j = 0; j < entry.subjects.size(); ++j) putLe(out, base + 16 + 8 * j, entry.subjects[j], 8);
        out[base + 48] = static_cast<uint8_t>(entry.subjects.size());
        for (size_t t = 0; t < entry.targets.size(); ++t) {
            const Target &target = entry.targets[t];
            // The third target starts at 84 within the record and ends just before the target
            // count at 100.
            const size_t at = base + 52 + 16 * t;
            putLe(out, at, target.cluster, 4);
            out[at + 4] = target.clusterNull ? 1 : 0;
            putLe(out, at + 8, static_cast<uint32_t>(target.type), 4);
            putLe(out, at + 12, target.value, 4);
        }
        out[base + 100] = static_cast<uint8_t>(entry.targets.size());
    }
    return out;
}

// Node and endpoint, then the entry count (at most kMaxEntries).
bool readHead(Input &in, uint64_t &node, uint8_t &endpoint, size_t &entries) {
    // count() needs a variable to advance. The entry count is word 7, which is why both commands
    // begin their entries at word 8.
    int word = 7;
    return in.number(5, "> Enter remote node id: ", Base::kAny, node) &&
           in.number(6, "> Enter endpoint id: ", Base::kDecimal, endpoint) &&
           count(in, word, "> Enter num entries: ", kMaxEntries, entries);
}

void echoHead(uint64_t node, uint8_t endpoint, size_t entries) {
    std::fprintf(s().out, "dest_node_id=%llu\r\n", static_cast<unsigned long long>(node));
    std::fprintf(s().out, "dest_endpoint_id=%d\r\n", endpoint);
    std::fputs("\r\n", s().out);
    std::fprintf(s().out, "num_entries=%d\r\n", static_cast<int>(entries));
}

// The write with its response wait (no retry) and the durations.
int writeAccessControl(const Input &in, uint64_t node, uint8_t endpoint, uint16_t attribute,
                       const std::vector<uint8_t> &payload) {
    s().clusterStatus = 1;  // before the signal: a late event's post then always comes with its status
    ScopedSignal response(s().signals, Signal::kClusterResponse);
    // Set before the write is issued, so it is in place whenever the response event arrives.
    s().awaitedCluster = kAccessControl;
    ujoChip_clusterRequest_t request{};
    request.remoteNodeId = node;
    request.localFabricId = s().identity.fabricId;
    request.endpoint = endpoint;
    request.clusterId = kAccessControl;
    request.id = attribute;
    // Only the pointer is handed over. The caller's vector, a temporary in writeAcl, lives until
    // this function returns and so through the response wait.
    request.payload = payload.data();
    request.payloadLength = payload.size();
    const double start = now();
    int rc = ujoChip_clusterWriteAttribute(s().handle, &request, localClusterEventHandler, &s().confirmationId,
                                           &s().context);
    if (rc != 0) {
        std::fprintf(s().out, "ujoChip_clusterWriteAttribute() failed with error(%d)\r\n", rc);
    } else {
        std::fprintf(s().out, "ujoChip_clusterWriteAttribute() confirmation_id=%d\r\n", s().confirmationId);
        // Reached only when the request was accepted; from here on the wait's result is the
        // command's result.
        rc = waitResponse(Signal::kClusterResponse, kStepWaitSeconds);
        // Only an answered write updates the effective time; after a failure the previous value
        // remains.
        if (rc == 0) s().effectiveTime = now() - start;
    }
    // Taken after the wait, so the printed write time includes the response. The times are printed
    // for failed writes too.
    const double elapsed = now() - start;
    in.printTimesHeading();
    // No channel setup is timed separately here, so its line shows a constant zero.
    std::fprintf(s().out, "\tsetup_case_channel\t%f\r\n\tcluster_write_attribute\t%f\r\n", 0.0, elapsed);
    return rc;
}

}  // namespace

int writeAcl(int argc, char **argv) {
    Input in(argc, argv);
    uint64_t node = 0;
    uint8_t endpoint = 0;
    size_t count = 0;
    bool ok = readHead(in, node, endpoint, count);
    // Stays empty when the head could not be read, so the loop below does not run on a count that
    // was never accepted.
    std::vector<AclEntry> entries(ok ? count : 0);
    int word = 8;
    // `ok` is part of the loop condition, so the first bad entry ends the reading and no further
    // prompts appear.
    for (size_t e = 0; ok && e < entries.size(); ++e) ok = readEntry(in, word, e, entries[e]);
    // Called on both paths, before the failure return as well as before the echo.
    in.endPrompts();
    if (!ok) return -1;
    echoHead(node, endpoint, entries.size());
    for (size_t e = 0; e < entries.size(); ++e) echoEntry(e, entries[e]);
    // Encoded only now, when every count has passed its limit, as encodeAcl relies on that.
    return writeAccessControl(in, node, endpoint, kAclAttribute, encodeAcl(entries));
}

int writeExtension(int argc, char **argv) {
    Input in(argc, argv);
    uint64_t node = 0;
    uint8_t endpoint = 0;
    size_t count = 0;
    bool ok = readHead(in, node, endpoint, count);
    struct Extension {
        uint8_t fabricIndex;
        std::string data;
    };
    std::vector<Extension> entries(ok ? count : 0);
    int word = 8;
    // Two words per entry: entry 0 uses 8 and 9, entry 1 uses 10 and 11. The && reads the data
    // only after a valid fabric index.
    for (size_t e = 0; ok && e < entries.size(); ++e)
        ok = in.number(word++, entryPrompt("> Enter entry %d fabric index: ", e).c_str(), Base::kDecimal,
                       entries[e].fabricIndex) &&
             in.text(word++, entryPrompt("> Enter entry %d extension data: ", e).c_str(), false, entries[e].data);
    in.endPrompts();
    if (!ok) return -1;
    echoHead(node, endpoint, entries.size());
    // The count, then per entry its fabric index, data length and data.
    std::vector<uint8_t> payload{static_cast<uint8_t>(entries.size())};
    for (size_t e = 0; e < entries.size(); ++e) {
        std::fprintf(s().out, "Entry %d:\r\n", static_cast<int>(e));
        std::fprintf(s().out, "fabric_index: %d\r\n", entries[e].fabricIndex);
        std::fprintf(s().out, "extension_data: %s\r\n", entries[e].data.c_str());
        // The length goes out in a single byte, so the data is cut to 255 bytes and the length
        // always matches what follows. One entry with fabric index 1 and data "ab" gives 01 01 02
        // 61 62.
        const std::string data = entries[e].data.substr(0, UINT8_MAX);
        payload.push_back(entries[e].fabricIndex);
        payload.push_back(static_cast<uint8_t>(data.size()));
        payload.insert(payload.end(), data.begin(), data.end());
    }
    return writeAccessControl(in, node, endpoint, kExtensionAttribute, payload);
}

}  // namespace mattertest
