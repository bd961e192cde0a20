// fw_update and the firmware update callbacks: the preferences, then the
// image in parts of the peer's transaction limit (one announced component
// when the peer takes no preferences, else segments), then the commit.
#include "commands.h"

#include <cstdio>
#include <cstring>

namespace yqakittest {

namespace {

constexpr size_t kDefaultImageSize = 126268;
constexpr int kUnsupported = -6;
constexpr const char *kSegmentSignature = "12345678";

void copyText(char *field, size_t capacity, const std::string &text) {
    std::memset(field, 0, capacity);
    std::memcpy(field, text.data(), std::min(text.size(), capacity - 1));
}

}  // namespace

std::vector<uint8_t> KitCommands::defaultImage() {
    std::vector<uint8_t> image(kDefaultImageSize);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i % 256);
    return image;
}

int KitCommands::firmwareUpdate(const std::vector<std::string> &tokens) {
    const int slot = slotArgument(tokens, 1);
    ujoYqaKitPeer_t *peer = slot < 0 ? nullptr : peerAt(slot);
    uint16_t limit = 0;
    if (peer == nullptr || ujoYqaKit_getPeerTransactionLimit(current(), peer, &limit) != 0 || limit == 0) {
        print("Invalid peer value");
        return 1;
    }
    std::vector<uint8_t> image = defaultImage();
    if (tokens.size() > 2) {
        std::FILE *file = std::fopen(tokens[2].c_str(), "rb");
        if (file == nullptr) {
            print("Can't open FW file %s", tokens[2].c_str());
            return 1;
        }
        std::vector<uint8_t> content;
        uint8_t buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) content.insert(content.end(), buffer, buffer + n);
        const bool failed = std::ferror(file) != 0;
        std::fclose(file);
        if (failed) {
            print("Can't read %s file. Send default image", tokens[2].c_str());
        } else if (content.empty()) {
            print("Invalid file");
            return 1;
        } else {
            image = std::move(content);
        }
    }
    ujoYqaKitFwUpdate_t update{};
    update.version = 1;
    copyText(update.name, sizeof update.name, "SystemImage");
    copyText(update.locale, sizeof update.locale, "en_US");
    update.count = 1;
    ujoYqaKitFwImage_t &component = update.components[0];
    const std::string name = tokens.size() > 3 ? tokens[3] : "MYFW";
    const std::string signature = tokens.size() > 4 ? tokens[4] : "MYFW_SIG";
    copyText(component.name, sizeof component.name, name);
    copyText(component.signature, sizeof component.signature, signature);
    component.version = 1;
    component.size = static_cast<uint32_t>(image.size());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        update_ = Update();
        update_.client = current();
        update_.peer = peer;
        update_.slot = slot;
        update_.limit = limit;
        update_.image = std::move(image);
        update_.name = name;
        update_.signature = signature;
    }
    const int status = ujoYqaKit_getFirmwareUpdatePreferences(current(), peer, &update);
    if (status != 0) print("%s() fails (%d)", "ujoYqaGatewayCli_startFwUpdate", status);
    return status;
}

// Sends the part at the update's offset: a chunk of the announced component,
// or a segment.
bool KitCommands::sendUpdatePart() {
    Update u;
    ClientHold client;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        client = holdLocked(update_.client);
        u.peer = update_.peer;
        u.offset = update_.offset;
        u.fallback = update_.fallback;
        u.name = update_.name;
        const size_t length = std::min<size_t>(update_.limit, update_.image.size() - update_.offset);
        u.image.assign(update_.image.begin() + update_.offset, update_.image.begin() + update_.offset + length);
        update_.length = static_cast<uint32_t>(length);
        print("Offset=%u, Length=%u, Size=%u", u.offset, static_cast<unsigned>(length),
              static_cast<unsigned>(update_.image.size()));
    }
    const auto length = static_cast<uint16_t>(u.image.size());
    const int status = u.fallback ? ujoYqaKit_updateFirmwareComponent(client.get(), u.peer, u.image.data(), length,
                                                                       1, nullptr)
                                  : ujoYqaKit_updateFirmwareComponentSegment(client.get(), u.peer, u.name.c_str(),
                                                                             u.offset, u.image.data(), length,
                                                                             kSegmentSignature, nullptr);
    if (status != 0) print("Update fails");
    return status == 0;
}

void KitCommands::commitUpdate() {
    ujoYqaKitFwInfo_t info{};
    info.version = 1234;
    copyText(info.name, sizeof info.name, "SystemImage");
    copyText(info.locale, sizeof info.locale, "en_US");
    info.count = 1;
    copyText(info.components[0].name, sizeof info.components[0].name, "CCCCCCC");
    ClientHold client;
    ujoYqaKitPeer_t *peer = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        client = holdLocked(update_.client);
        peer = update_.peer;
        update_.committing = true;
    }
    if (ujoYqaKit_commitFirmwareUpdate(client.get(), peer, &info) != 0)
        print("ComponentUpdateConfirmed: UJO_STATUS_GENERAL_ERROR");
}

void KitCommands::onUpdatePreferences(void *context, ujoYqaKitPeer_t *peer, int status, uint8_t count,
                                      const char *const *names) {
    auto *self = static_cast<KitCommands *>(context);
    bool fallback = status == kUnsupported;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        const int slot = self->slotOf(peer);
        self->print("onFirmwareUpdatePreferences: peerIdx=%d, unsupported=%d component_count=%d", slot,
                    fallback ? 1 : 0, count);
        for (uint8_t i = 0; i < count; ++i) self->print("onFirmwareUpdatePreferences: index=%d, name=%s", i, names[i]);
        if (self->update_.peer == nullptr) return;
        self->update_.fallback = fallback;
        self->update_.start = seconds();
        self->print("Start FW update name: %s, signature: %s, size: %u", self->update_.name.c_str(),
                    self->update_.signature.c_str(), static_cast<unsigned>(self->update_.image.size()));
    }
    if (status != 0 && !fallback) {
        self->print("Update fails");
        return;
    }
    if (fallback) {
        self->print("%s: Unsupported", "onFirmwareUpdatePreferences");
        Update u;
        ClientHold client;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            client = self->holdLocked(self->update_.client);
            u.peer = self->update_.peer;
            u.name = self->update_.name;
            u.signature = self->update_.signature;
            u.offset = static_cast<uint32_t>(self->update_.image.size());
        }
        if (ujoYqaKit_startFirmwareUpdateWithSignature(client.get(), u.peer, u.name.c_str(), u.offset,
                                                       u.signature.c_str()) != 0) {
            self->print("Update fails");
            return;
        }
    }
    self->sendUpdatePart();
}

void KitCommands::onComponentUpdateSent(void *context, ujoYqaKitPeer_t *peer, int status, void *updateContext) {
    auto *self = static_cast<KitCommands *>(context);
    bool more = false, commit = false;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        Update &u = self->update_;
        self->print("ComponentUpdateSent: PeerIdx=%d, Status=%d, Context=%p", self->slotOf(peer), status, updateContext);
        if (u.peer == nullptr) return;
        if (status != 0) {
            self->print("onComponentUpdateSentCb: Update fails for offset=%d. Stop FW upgrade state=%d",
                        static_cast<int>(u.offset), u.fallback ? 2 : 3);
            u = Update();
            return;
        }
        u.offset += u.length;
        more = u.offset < u.image.size();
        if (!more) {
            const double duration = seconds() - u.start;
            const double throughput = duration > 0 ? static_cast<double>(u.image.size()) / duration : 0;
            if (u.fallback)
                self->print("FW image sent completely: duration=%.6fsecond throughput=%.2f", duration, throughput);
            else
                self->print("FW component [%d] sent completely: duration=%.6fsecond throughput=%.2f", 0, duration,
                            throughput);
            // Segments end with their last answer; an announced component
            // waits for its confirmation.
            commit = !u.fallback;
        }
    }
    if (more) self->sendUpdatePart();
    if (commit) self->commitUpdate();
}

void KitCommands::onComponentUpdateConfirmed(void *context, ujoYqaKitPeer_t *peer, int confirmed) {
    auto *self = static_cast<KitCommands *>(context);
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->print("ComponentUpdateConfirmed: PeerIdx=%d Confirmed=%d", self->slotOf(peer), confirmed);
        if (self->update_.peer == nullptr) return;
    }
    if (confirmed) self->commitUpdate();
}

void KitCommands::onCommitConfirmed(void *context, ujoYqaKitPeer_t *peer, int confirmed) {
    auto *self = static_cast<KitCommands *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->print("FirmwareCommitConfirmed: PeerIdx=%d Confirmed=%d", self->slotOf(peer), confirmed);
    // A commit is confirmed twice (its delivery, then the accessory's
    // answer): only the first ends the update, so that an update started
    // after it is not ended by the second.
    if (self->update_.committing) self->update_ = Update();
}

}  // namespace yqakittest
