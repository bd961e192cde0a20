#include "port/yqagw/kit_server.h"

#include "port/yqakit/wire.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace port {
namespace yqagw {
namespace {

using port::yqakit::toHex;

constexpr int kNotACall = -1;
// Manifest entries one event line carries at most.
constexpr uint32_t kMaxManifestLine = 64;
// Events are written from the stack's dispatcher thread: a client that stops
// reading is dropped after this long rather than holding the stack up (long
// enough that a client only slowed down by a busy machine is not).
constexpr int kSendTimeoutSeconds = 10;

bool number(const std::string &word, long low, long high, long &out) {
    char *end = nullptr;
    out = strtol(word.c_str(), &end, 10);
    return !word.empty() && *end == '\0' && out >= low && out <= high;
}

std::string answer(const std::string &id, int status, const std::string &values = std::string()) {
    return "= " + id + " " + std::to_string(status) + (values.empty() ? "" : " " + values);
}

}  // namespace

void KitServer::serve(int fd) {
    const timeval timeout{kSendTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    uint8_t client = 0;
    if (stack_.stackRegisterClient(&client) != YQA_STATUS_SUCCESS) {
        port::yqakit::writeLine(fd, "! refused");
        close(fd);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clients_[client] = fd;
        port::yqakit::writeLine(fd, "! registered " + std::to_string(client));
    }
    port::yqakit::LineReader reader(fd);
    std::string line;
    while (reader.next(line)) {
        const auto words = port::yqakit::words(line);
        if (words.empty()) continue;
        const std::string reply = call(client, words);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!port::yqakit::writeLine(fd, reply)) break;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clients_.erase(client);
    }
    stack_.stackDeregisterClient(client);
    close(fd);
}

// Runs one call of the client; the answer line.
std::string KitServer::call(uint8_t client, const std::vector<std::string> &w) {
    const std::string &id = w[0];
    const std::string name = w.size() > 1 ? w[1] : std::string();
    long handle = 0, stream = 0;
    if (name == "peers" && w.size() == 2) {
        std::vector<uint8_t> records(static_cast<size_t>(YQA_MAX_DEVICES) * YQA_PUBLIC_DEVICE_SIZE);
        const int count = stack_.stackGetDevices(records.data(), YQA_MAX_DEVICES);
        return answer(id, count, toHex(records.data(), static_cast<size_t>(count) * YQA_PUBLIC_DEVICE_SIZE));
    }
    long kind = 0;
    std::vector<uint8_t> address, beacon;
    if (name == "avail" && (w.size() == 4 || w.size() == 5) && number(w[2], 0, YQA_TRANSPORT_USB, kind) &&
        port::yqakit::fromHex(w[3], address) && address.size() == 6 &&
        (w.size() == 4 || (port::yqakit::fromHex(w[4], beacon) && beacon.size() <= 0xFFFF))) {
        return answer(id, stack_.stackDeviceAvailable(static_cast<uint8_t>(kind), address.data(),
                                                      static_cast<uint16_t>(beacon.size()),
                                                      beacon.empty() ? nullptr : beacon.data()));
    }
    const bool withHandle = w.size() > 2 && number(w[2], 1, 0xFFFF, handle);
    const auto device = static_cast<uint16_t>(handle);
    if (name == "peer" && withHandle && w.size() == 3) {
        uint8_t record[YQA_PUBLIC_DEVICE_SIZE] = {};
        const int status = stack_.stackGetDevice(device, record);
        return answer(id, status, status == YQA_STATUS_SUCCESS ? toHex(record, sizeof record) : std::string());
    }
    if (name == "connect" && withHandle && w.size() == 3) return answer(id, stack_.stackConnectDevice(client, device));
    if (name == "disconnect" && withHandle && w.size() == 3)
        return answer(id, stack_.stackDisconnectDevice(client, device));
    if (name == "fwinfo" && withHandle && w.size() == 3)
        return answer(id, firmware_.getFirmwareInformation(client, device));
    if (name.rfind("fw", 0) == 0 && withHandle) return firmwareCall(client, w);
    std::vector<uint8_t> bytes;
    if (name == "send" && withHandle && w.size() == 5 && number(w[3], 0, 7, stream) &&
        port::yqakit::fromHex(w[4], bytes) && !bytes.empty() && bytes.size() <= 0xFFFF) {
        ujoYqaDataMessage_t message{};
        message.device = device;
        message.stream = static_cast<uint32_t>(stream);
        message.length = static_cast<uint16_t>(bytes.size());
        message.bytes = bytes.data();
        uint8_t sequence = 0;
        const int status = stack_.stackSendData(client, &message, &sequence);
        return answer(id, status, std::to_string(sequence));
    }
    return customCommandCall(client, w);
}

// sub <category>, unsub <category>, ccsend <device> <category> <ack 0/1> [<hex>]
std::string KitServer::customCommandCall(uint8_t client, const std::vector<std::string> &w) {
    const std::string &id = w[0];
    const std::string name = w.size() > 1 ? w[1] : std::string();
    long category = 0, handle = 0, ack = 0;
    if ((name == "sub" || name == "unsub") && w.size() == 3 && number(w[2], 0, 0xFFFF, category)) {
        const auto c = static_cast<uint16_t>(category);
        return answer(id, name == "sub" ? custom_.subscribe(client, c) : custom_.unsubscribe(client, c));
    }
    std::vector<uint8_t> bytes;
    if (name == "ccsend" && (w.size() == 5 || w.size() == 6) && number(w[2], 1, 0xFFFF, handle) &&
        number(w[3], 0, 0xFFFF, category) && number(w[4], 0, 1, ack) &&
        (w.size() == 5 || port::yqakit::fromHex(w[5], bytes)) && bytes.size() <= 0xFFFF) {
        uint8_t sequence = 0;
        const int status = custom_.sendCommand(client, static_cast<uint16_t>(handle), static_cast<uint16_t>(category),
                                               static_cast<uint16_t>(bytes.size()),
                                               bytes.empty() ? nullptr : bytes.data(), static_cast<uint8_t>(ack),
                                               &sequence);
        return answer(id, status, std::to_string(sequence));
    }
    return cloudPairingCall(client, w);
}

// cpclient <device>, cpsend <device> [<hex>]
std::string KitServer::cloudPairingCall(uint8_t client, const std::vector<std::string> &w) {
    const std::string &id = w[0];
    const std::string name = w.size() > 1 ? w[1] : std::string();
    long handle = 0;
    if (w.size() < 3 || !number(w[2], 1, 0xFFFF, handle)) return discoveryCall(client, w);
    const auto device = static_cast<uint16_t>(handle);
    if (name == "cpclient" && w.size() == 3) return answer(id, pairing_.setClient(client, device));
    std::vector<uint8_t> bytes;
    if (name == "cpsend" && (w.size() == 3 || (w.size() == 4 && port::yqakit::fromHex(w[3], bytes)))) {
        if (bytes.size() > YQA_CLOUD_PAIRING_MAX) return answer(id, YQA_STATUS_INVALID_PARAMETERS);
        ujoYqaCloudPairingMsg_t message{};
        message.length = static_cast<uint16_t>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), message.bytes);
        return answer(id, pairing_.sendMsg(client, device, &message));
    }
    return discoveryCall(client, w);
}

// dscstart [<type> <value>]..., dscstop, dschandle <hash>
std::string KitServer::discoveryCall(uint8_t client, const std::vector<std::string> &w) {
    const std::string &id = w[0];
    const std::string name = w.size() > 1 ? w[1] : std::string();
    constexpr size_t kMaxFilters = 9;  // the kit line's tokens allow no more
    if (name == "dscstart" && w.size() % 2 == 0 && (w.size() - 2) / 2 <= kMaxFilters) {
        std::vector<ujoYqaDiscoveryFilter_t> filters;
        for (size_t i = 2; i + 1 < w.size(); i += 2) {
            long type = 0, value = 0;
            if (!number(w[i], 0, 0xFFFF, type) || !number(w[i + 1], 0, 0xFFFF, value)) return answer(id, kNotACall);
            filters.push_back({static_cast<uint32_t>(type), static_cast<uint16_t>(value)});
        }
        return answer(id, discovery_.startDiscovery(client, static_cast<uint8_t>(filters.size()),
                                                    filters.empty() ? nullptr : filters.data()));
    }
    if (name == "dscstop" && w.size() == 2) return answer(id, discovery_.stopDiscovery(client));
    if (name == "dschandle" && w.size() == 3) {
        const uint16_t handle = discovery_.getDeviceHandle(w[2].c_str());
        return answer(id, handle != 0 ? 0 : YQA_STATUS_INVALID_PARAMETERS, std::to_string(handle));
    }
    return bulkCall(client, w);
}

// bdsadd <category> <id> [<metadata>], bdsrm <category> <id>, bdsnotify <device> <category> <id>
// (identifiers and metadata in hexadecimal)
std::string KitServer::bulkCall(uint8_t client, const std::vector<std::string> &w) {
    const std::string &id = w[0];
    const std::string name = w.size() > 1 ? w[1] : std::string();
    auto header = [&](size_t at, ujoYqaBulkHeader_t &out) {
        long category = 0;
        std::vector<uint8_t> bytes;
        if (!number(w[at], 0, 0xFFFF, category) || !port::yqakit::fromHex(w[at + 1], bytes) ||
            bytes.size() > YQA_BULK_ID_MAX)
            return false;
        out = ujoYqaBulkHeader_t{};
        out.category = static_cast<uint32_t>(category);
        out.idLength = static_cast<uint16_t>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), out.id);
        return true;
    };
    ujoYqaBulkEntry_t entry{};
    std::vector<uint8_t> metadata;
    if (name == "bdsadd" && (w.size() == 4 || w.size() == 5) && header(2, entry.header) &&
        (w.size() == 4 || port::yqakit::fromHex(w[4], metadata)) && metadata.size() <= YQA_BULK_METADATA_MAX) {
        entry.metadataLength = static_cast<uint16_t>(metadata.size());
        std::copy(metadata.begin(), metadata.end(), entry.metadata);
        return answer(id, bulk_.addManifestEntry(client, &entry));
    }
    if (name == "bdsrm" && w.size() == 4 && header(2, entry.header))
        return answer(id, bulk_.removeManifestEntry(client, &entry.header));
    long device = 0;
    if (name == "bdsnotify" && w.size() == 5 && number(w[2], 1, 0xFFFF, device) && header(3, entry.header))
        return answer(id, bulk_.notifyBulkData(client, static_cast<uint16_t>(device), &entry.header));
    // bdsinit <device> <category> <id> <size> <block size> [<metadata>], bdschunk <device> <hex>
    long size = 0, block = 0;
    if (name == "bdsinit" && (w.size() == 7 || w.size() == 8) && number(w[2], 1, 0xFFFF, device) &&
        header(3, entry.header) && number(w[5], 1, 0x7FFFFFFFL, size) && number(w[6], 1, 0xFFFF, block) &&
        (w.size() == 7 || port::yqakit::fromHex(w[7], metadata)) && metadata.size() <= YQA_BULK_METADATA_MAX)
        return answer(id, bulk_.initTransfer(client, static_cast<uint16_t>(device), &entry.header,
                                             static_cast<uint32_t>(size), static_cast<uint16_t>(block),
                                             static_cast<uint16_t>(metadata.size()),
                                             metadata.empty() ? nullptr : metadata.data()));
    std::vector<uint8_t> chunk;
    if (name == "bdschunk" && w.size() == 4 && number(w[2], 1, 0xFFFF, device) && port::yqakit::fromHex(w[3], chunk) &&
        !chunk.empty())
        return answer(id, bulk_.startTransfer(static_cast<uint16_t>(device), static_cast<uint32_t>(chunk.size()),
                                              chunk.data()));
    // bdsmanifest <device> <category> then per entry <id> <metadata or ->: the manifest a peer asked for
    // when the gateway had none of that category
    if (name == "bdsmanifest" && w.size() >= 6 && w.size() % 2 == 0 && number(w[2], 1, 0xFFFF, device)) {
        long category = 0;
        if (!number(w[3], 0, 0xFFFF, category)) return answer(id, kNotACall);
        std::vector<ujoYqaBulkEntry_t> entries((w.size() - 4) / 2);
        for (size_t i = 0; i < entries.size(); ++i) {
            std::vector<uint8_t> bytes, data;
            const std::string &idWord = w[4 + 2 * i], &metaWord = w[5 + 2 * i];
            if (!port::yqakit::fromHex(idWord, bytes) || bytes.empty() || bytes.size() > YQA_BULK_ID_MAX ||
                (metaWord != "-" && !port::yqakit::fromHex(metaWord, data)) || data.size() > YQA_BULK_METADATA_MAX)
                return answer(id, kNotACall);
            ujoYqaBulkEntry_t &e = entries[i];
            e.header.category = static_cast<uint32_t>(category);
            e.header.idLength = static_cast<uint16_t>(bytes.size());
            std::copy(bytes.begin(), bytes.end(), e.header.id);
            e.metadataLength = static_cast<uint16_t>(data.size());
            std::copy(data.begin(), data.end(), e.metadata);
        }
        return answer(id, bulk_.sendManifestEntry(client, static_cast<uint16_t>(device),
                                                  static_cast<uint32_t>(category),
                                                  static_cast<uint32_t>(entries.size()), entries.data()));
    }
    // bdcmnf <device> <category> [<id>], bdcstop <device>
    if (name == "bdcmnf" && (w.size() == 4 || w.size() == 5) && number(w[2], 1, 0xFFFF, device)) {
        long category = 0;
        if (!number(w[3], 0, 0xFFFF, category)) return answer(id, kNotACall);
        if (w.size() == 4)
            return answer(id, bulkClient_.getManifest(client, static_cast<uint16_t>(device),
                                                      static_cast<uint32_t>(category), nullptr));
        if (!header(3, entry.header)) return answer(id, kNotACall);
        return answer(id, bulkClient_.getManifest(client, static_cast<uint16_t>(device),
                                                  static_cast<uint32_t>(category), &entry.header));
    }
    // diagnostics <get|stop> <device>: this gateway has no diagnostics module.
    if (name == "diagnostics" && w.size() == 4 && (w[2] == "get" || w[2] == "stop") && number(w[3], 1, 0xFFFF, device))
        return answer(id, YQA_STATUS_UNSUPPORTED);
    // fitness <table: 0 client, 1 common> <operation> <device>
    long table = 0, operation = 0;
    if (name == "fitness" && w.size() == 5 && number(w[2], 0, 1, table) && number(w[3], 0, 5, operation) &&
        number(w[4], 1, 0xFFFF, device)) {
        const ujoYqaDisabledInterfaces_t &fitness = table == 0 ? fitnessClient_ : fitnessCommon_;
        const ujoYqaDisabledOperation_t call = fitness.slot[operation];
        return answer(id, call != nullptr ? call(nullptr) : kNotACall);
    }
    if (name == "bdcstop" && w.size() == 3 && number(w[2], 1, 0xFFFF, device))
        return answer(id, bulkClient_.stopBulkData(client, static_cast<uint16_t>(device)));
    // bdcrequest <device> <category> <id> <block index>, bdccomplete <device> <category> <id> [<checksum>]
    long index = 0;
    if (name == "bdcrequest" && w.size() == 6 && number(w[2], 1, 0xFFFF, device) && header(3, entry.header) &&
        number(w[5], 0, 0x7FFFFFFFL, index))
        return answer(id, bulkClient_.requestTransfer(client, static_cast<uint16_t>(device), &entry.header,
                                                      static_cast<uint32_t>(index), 0));
    std::vector<uint8_t> checksum;
    if (name == "bdccomplete" && (w.size() == 5 || w.size() == 6) && number(w[2], 1, 0xFFFF, device) &&
        header(3, entry.header) && (w.size() == 5 || port::yqakit::fromHex(w[5], checksum)) &&
        checksum.size() <= YQA_BULK_CHECKSUM_MAX)
        return answer(id, bulkClient_.completeTransfer(client, static_cast<uint16_t>(device), &entry.header,
                                                       static_cast<uint8_t>(checksum.size()),
                                                       checksum.empty() ? nullptr : checksum.data()));
    return answer(id, kNotACall);
}

namespace {

// A text field as hexadecimal digits ("-" when empty), so that blanks travel.
std::string textWord(const char *field, size_t capacity) {
    const size_t length = strnlen(field, capacity);
    return length > 0 ? toHex(reinterpret_cast<const uint8_t *>(field), length) : std::string("-");
}

// A text word ("-" or hexadecimal digits) into a terminated field.
bool textOf(const std::string &word, char *field, size_t capacity) {
    std::memset(field, 0, capacity);
    if (word == "-") return true;
    std::vector<uint8_t> bytes;
    if (!port::yqakit::fromHex(word, bytes) || bytes.size() >= capacity) return false;
    std::memcpy(field, bytes.data(), bytes.size());
    return true;
}

bool unsignedOf(const std::string &word, uint32_t &out) {
    long value = 0;
    if (!number(word, 0, 0x7FFFFFFFL, value)) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

// <version> <name> <locale> <count> then per component <name> <version> [<size> <signature>]
bool informationOf(const std::vector<std::string> &w, size_t at, bool withSizes, ujoYqaFwInfo_t &info) {
    info = ujoYqaFwInfo_t{};
    long count = 0;
    if (w.size() < at + 4 || !unsignedOf(w[at], info.version) || !textOf(w[at + 1], info.name, sizeof info.name) ||
        !textOf(w[at + 2], info.locale, sizeof info.locale) || !number(w[at + 3], 0, YQA_FW_MAX_COMPONENTS, count))
        return false;
    const size_t each = withSizes ? 4 : 2;
    if (w.size() != at + 4 + each * static_cast<size_t>(count)) return false;
    info.count = static_cast<uint8_t>(count);
    for (long i = 0; i < count; ++i) {
        ujoYqaFwComponent_t &c = info.components[i];
        const size_t base = at + 4 + each * static_cast<size_t>(i);
        if (!textOf(w[base], c.name, sizeof c.name) || !unsignedOf(w[base + 1], c.version)) return false;
        if (withSizes && (!unsignedOf(w[base + 2], c.size) || !textOf(w[base + 3], c.signature, sizeof c.signature)))
            return false;
    }
    return true;
}

}  // namespace

// fwprefs <device> <information with sizes>, fwstart <device> <name> <size> <signature>,
// fwseg <device> <name> <offset> <signature> <hex>, fwchunk <device> <ack> <hex>,
// fwcommit <device> <information>
std::string KitServer::firmwareCall(uint8_t client, const std::vector<std::string> &w) {
    const std::string &id = w[0];
    const std::string &name = w[1];
    const auto device = static_cast<uint16_t>(std::strtol(w[2].c_str(), nullptr, 10));
    ujoYqaFwInfo_t info{};
    if (name == "fwprefs" && informationOf(w, 3, true, info))
        return answer(id, firmware_.updatePreferences(client, device, &info, nullptr, 0));
    if (name == "fwcommit" && informationOf(w, 3, false, info))
        return answer(id, firmware_.commitFirmware(client, device, &info, 1));
    ujoYqaFwTransfer_t transfer{};
    std::vector<uint8_t> bytes;
    if (name == "fwstart" && w.size() == 6 && textOf(w[3], transfer.name, sizeof transfer.name) &&
        unsignedOf(w[4], transfer.size) && transfer.size > 0 &&
        textOf(w[5], transfer.signature, sizeof transfer.signature))
        return answer(id, firmware_.startComponentUpdate(client, device, &transfer));
    if (name == "fwseg" && w.size() == 7 && textOf(w[3], transfer.name, sizeof transfer.name) &&
        unsignedOf(w[4], transfer.offset) && textOf(w[5], transfer.signature, sizeof transfer.signature) &&
        port::yqakit::fromHex(w[6], bytes) && !bytes.empty() && bytes.size() <= 0xFFFF) {
        // A segment: its announcement, then its bytes.
        transfer.length = static_cast<uint16_t>(bytes.size());
        transfer.bytes = bytes.data();
        int status = firmware_.startComponentUpdate(client, device, &transfer);
        uint8_t sequence = 0;
        if (status == YQA_STATUS_SUCCESS) status = firmware_.updateComponent(client, device, &transfer, &sequence);
        return answer(id, status, std::to_string(sequence));
    }
    long ack = 0;
    if (name == "fwchunk" && w.size() == 5 && number(w[3], 0, 1, ack) && port::yqakit::fromHex(w[4], bytes) &&
        !bytes.empty() && bytes.size() <= 0xFFFF) {
        transfer.ack = static_cast<uint8_t>(ack);
        transfer.length = static_cast<uint16_t>(bytes.size());
        transfer.bytes = bytes.data();
        uint8_t sequence = 0;
        const int status = firmware_.updateComponent(client, device, &transfer, &sequence);
        return answer(id, status, std::to_string(sequence));
    }
    return answer(id, kNotACall);
}

// ! fwinfo <device> <version> <name> <locale> <count> (<component name> <version>)...
// ! fwsent <device> <status> <sequence>, ! fwdone <device> <status>, ! fwcommitted <device> <status>,
// ! fwprefs <device> <status> <count> <name>...
void KitServer::onFirmwareEvent(const ujoYqaEvent_t &event) {
    constexpr uint32_t kInformation = 1, kChunkSent = 2, kComponentDone = 3, kCommitDone = 4, kPreferences = 5;
    const auto *d = static_cast<const ujoYqaFirmwareEvent_t *>(event.data);
    const std::string device = std::to_string(d->device), status = std::to_string(d->status);
    if (event.id == kChunkSent) return sendEvent(d->client, "! fwsent " + device + " " + status + " " +
                                                                std::to_string(d->sequence));
    if (event.id == kComponentDone) return sendEvent(d->client, "! fwdone " + device + " " + status);
    if (event.id == kCommitDone) return sendEvent(d->client, "! fwcommitted " + device + " " + status);
    if (event.id == kPreferences) {
        const uint8_t count = d->components ? std::min<uint8_t>(d->count, YQA_FW_MAX_COMPONENTS) : 0;
        std::string line = "! fwprefs " + device + " " + status + " " + std::to_string(count);
        for (uint8_t i = 0; i < count; ++i)
            line += " " + textWord(d->components[i].name, sizeof d->components[i].name);
        return sendEvent(d->client, line);
    }
    if (event.id != kInformation || d->information == nullptr) return;
    const ujoYqaFwInfo_t &info = *d->information;
    const uint8_t count = std::min<uint8_t>(info.count, YQA_FW_MAX_COMPONENTS);
    std::string line = "! fwinfo " + std::to_string(d->device) + " " + std::to_string(info.version) + " " +
                       textWord(info.name, sizeof info.name) + " " + textWord(info.locale, sizeof info.locale) + " " +
                       std::to_string(count);
    for (uint8_t i = 0; i < count; ++i)
        line += " " + textWord(info.components[i].name, sizeof info.components[i].name) + " " +
                std::to_string(info.components[i].version);
    sendEvent(d->client, line);
}

// ! bdcmnf <device> <count> (<category> <id> <index> <count> <metadata>)...,
// ! bdcblock <device> <category> <blocks received> <block count> <block> <transfer metadata>,
// ! bdcstate <device> <category> <status>, ! bdcnotified <device> <category>
void KitServer::onBulkClientEvent(const ujoYqaEvent_t &event) {
    constexpr uint32_t kManifestReceived = 1, kTransferState = 2, kBlockReceived = 3, kAvailable = 4;
    const auto *d = static_cast<const ujoYqaBulkClientEvent_t *>(event.data);
    const std::string device = std::to_string(d->device);
    auto bytesWord = [](const uint8_t *bytes, size_t length) {
        return length > 0 ? toHex(bytes, length) : std::string("-");
    };
    if (event.id == kManifestReceived) {
        const uint32_t count = d->entries != nullptr ? std::min<uint32_t>(d->count, kMaxManifestLine) : 0;
        std::string line = "! bdcmnf " + device + " " + std::to_string(count);
        for (uint32_t i = 0; i < count; ++i) {
            const ujoYqaBulkManifestItem_t &e = d->entries[i];
            line += " " + std::to_string(e.header.category) + " " +
                    bytesWord(e.header.id, std::min<size_t>(e.header.idLength, YQA_BULK_ID_MAX)) + " " +
                    std::to_string(e.index) + " " + std::to_string(e.count) + " " +
                    bytesWord(e.metadata, std::min<size_t>(e.metadataLength, YQA_BULK_METADATA_MAX));
        }
        sendEvent(d->client, line);
    } else if (event.id == kBlockReceived) {
        sendEvent(d->client, "! bdcblock " + device + " " + std::to_string(d->header.category) + " " +
                                 std::to_string(d->blocksReceived) + " " + std::to_string(d->blockCount) + " " +
                                 bytesWord(d->block, d->block != nullptr ? d->blockLength : 0) + " " +
                                 bytesWord(d->metadata, d->metadata != nullptr
                                                            ? std::min<size_t>(d->metadataLength, YQA_BULK_METADATA_MAX)
                                                            : 0));
    } else if (event.id == kTransferState) {
        sendEvent(d->client, "! bdcstate " + device + " " + std::to_string(d->header.category) + " " +
                                 std::to_string(d->status));
    } else if (event.id == kAvailable) {
        sendEvent(d->client, "! bdcnotified " + device + " " + std::to_string(d->header.category));
    }
}

// ! bdsreq <device> <category> <id> <limit> <validate>, ! bdsmnfwanted <device> <category>, ! bdssent <device> <category> <offset> <blocks>,
// ! bdsend <device> <category> <status> <checksum>
void KitServer::onBulkServerEvent(const ujoYqaEvent_t &event) {
    constexpr uint32_t kRequested = 1, kChunkSent = 2, kEnded = 3, kManifestWanted = 4;
    const auto *d = static_cast<const ujoYqaBulkServerEvent_t *>(event.data);
    const std::string head = std::to_string(d->device) + " " + std::to_string(d->header.category) + " ";
    auto bytesWord = [](const uint8_t *bytes, size_t length) {
        return length > 0 ? toHex(bytes, length) : std::string("-");
    };
    if (event.id == kRequested)
        sendEvent(d->client, "! bdsreq " + head +
                                 bytesWord(d->header.id, std::min<size_t>(d->header.idLength, YQA_BULK_ID_MAX)) + " " +
                                 std::to_string(d->transactionLimit) + " " + std::to_string(d->validate));
    else if (event.id == kChunkSent)
        sendEvent(d->client, "! bdssent " + head + std::to_string(d->offset) + " " + std::to_string(d->blocksSent));
    else if (event.id == kManifestWanted)
        sendEvent(d->client, "! bdsmnfwanted " + head);
    else if (event.id == kEnded)
        sendEvent(d->client, "! bdsend " + head + std::to_string(d->status) + " " +
                                 bytesWord(d->checksum, std::min<size_t>(d->checksumLength, YQA_BULK_CHECKSUM_MAX)));
}

void KitServer::onDiscoveredEvent(const ujoYqaDiscoveredEvent_t &event) {
    sendEvent(event.client, "! discovered " + toHex(event.device, YQA_DISCOVERED_DEVICE_SIZE));
}

void KitServer::onCloudPairingEvent(const ujoYqaEvent_t &event) {
    constexpr uint32_t kSent = 1, kReceived = 2;
    if (event.id == kSent) {
        const auto *d = static_cast<const ujoYqaCloudPairingSentEvent_t *>(event.data);
        sendEvent(d->client, "! cpsent " + std::to_string(d->device) + " " + std::to_string(d->status));
    } else if (event.id == kReceived) {
        const auto *d = static_cast<const ujoYqaCloudPairingReceivedEvent_t *>(event.data);
        const uint16_t length = d->message ? d->message->length : 0;
        sendEvent(d->client, "! cprecv " + std::to_string(d->device) + " " +
                                 (length > 0 ? toHex(d->message->bytes, length) : std::string("-")));
    }
}

void KitServer::onCustomCommandEvent(const ujoYqaEvent_t &event) {
    constexpr uint32_t kSent = 1, kReceived = 2;
    if (event.id == kSent) {
        const auto *d = static_cast<const ujoYqaCustomCommandSentEvent_t *>(event.data);
        sendEvent(d->client, "! ccsent " + std::to_string(d->device) + " " + std::to_string(d->status) + " " +
                                 std::to_string(d->sequence));
    } else if (event.id == kReceived) {
        const auto *d = static_cast<const ujoYqaCustomCommandReceivedEvent_t *>(event.data);
        sendEvent(d->client, "! ccrecv " + std::to_string(d->device) + " " + std::to_string(d->category) + " " +
                                 (d->length > 0 ? toHex(d->bytes, d->length) : std::string("-")));
    }
}

void KitServer::sendEvent(uint8_t client, const std::string &line) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = clients_.find(client);
    if (found != clients_.end() && !port::yqakit::writeLine(found->second, line))
        shutdown(found->second, SHUT_RDWR);  // its connection thread then deregisters it
}

void KitServer::onEvent(const ujoYqaEvent_t &event) {
    if (event.id == YQA_EVENT_DEVICE_STATE) {
        const auto *d = static_cast<const ujoYqaDeviceStateEvent_t *>(event.data);
        sendEvent(d->client, "! state " + std::to_string(d->state) + " " + std::to_string(d->status) + " " +
                                 toHex(d->device, YQA_PUBLIC_DEVICE_SIZE));
    } else if (event.id == YQA_EVENT_DATA_RECEIVED) {
        const auto *d = static_cast<const ujoYqaDataReceivedEvent_t *>(event.data);
        sendEvent(d->client, "! data " + std::to_string(d->message->device) + " " +
                                 std::to_string(d->message->stream) + " " +
                                 toHex(d->message->bytes, d->message->length));
    } else if (event.id == YQA_EVENT_DATA_SENT) {
        const auto *d = static_cast<const ujoYqaDataSentEvent_t *>(event.data);
        sendEvent(d->client, "! sent " + std::to_string(d->device) + " " + std::to_string(d->status) + " " +
                                 std::to_string(d->sequence));
    }
}

}  // namespace yqagw
}  // namespace port
