#include "brackd/BoardInfo.h"

#include "port/port_path.h"

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <string>

namespace util {

namespace {

// 0 until a revision word was decoded; a decoded word is never 0.
std::atomic<uint32_t> g_description{0};

uint32_t decode() {
    std::ifstream in(port::path("/proc/board_rev"));
    if (!in.is_open()) throw std::runtime_error("Bad revision file");
    std::string word;
    in >> word;

    uint32_t kind = BoardInfo::BOARD_ZEPHAN;
    if (word.compare(0, 2, "P_") == 0) {
        word.erase(0, 2);
        kind = BoardInfo::BOARD_TOVREL;
    }
    size_t dash = word.rfind('-');
    if (dash == std::string::npos) throw std::runtime_error("Invalid revision string");

    static const struct {
        const char *name;
        uint32_t bit;
    } phases[] = {{"PROTO", BoardInfo::PHASE_PROTO},
                  {"EVT", BoardInfo::PHASE_EVT},
                  {"DVT", BoardInfo::PHASE_DVT},
                  {"PVT", BoardInfo::PHASE_PVT}};
    static const struct {
        const char *name;
        uint32_t value;
    } revisions[] = {{"1.0", 0x100}, {"2.0", 0x200}, {"2.1", 0x201}, {"3.0", 0x300}, {"3.1", 0x301}, {"3.2", 0x302}};

    std::string phaseText = word.substr(0, dash);
    std::string revisionText = word.substr(dash + 1);
    uint32_t phase = 0;
    for (const auto &p : phases)
        if (phaseText == p.name) phase = p.bit;
    if (!phase) throw std::runtime_error("Unknown build type: " + word);
    uint32_t revision = 0;
    for (const auto &r : revisions)
        if (revisionText == r.name) revision = r.value;
    if (!revision) throw std::runtime_error("Unknown board revision: " + word);
    return kind | phase | revision;
}

bool bit(uint32_t mask) { return (BoardInfo::GetBoardDescription() & mask) != 0; }

uint32_t major() { return (BoardInfo::GetBoardDescription() >> 8) & 0xF; }

}  // namespace

uint32_t BoardInfo::GetBoardDescription() {
    uint32_t cached = g_description.load();
    if (cached) return cached;
    uint32_t word = decode();
    g_description.store(word);
    return word;
}

uint32_t BoardInfo::GetBoardRevision() { return GetBoardDescription() & REVISION_MASK; }
int BoardInfo::BuildIsProto() { return bit(PHASE_PROTO) ? 1 : 0; }
int BoardInfo::BuildIsEVT() { return bit(PHASE_EVT) ? 1 : 0; }
int BoardInfo::BuildIsDVT() { return bit(PHASE_DVT) ? 1 : 0; }
int BoardInfo::BuildIsPVT() { return bit(PHASE_PVT) ? 1 : 0; }
int BoardInfo::BoardIsZephan() { return bit(BOARD_ZEPHAN) ? 1 : 0; }
int BoardInfo::BoardIsTovrel() { return bit(BOARD_TOVREL) ? 1 : 0; }

bool BoardInfo::NandFlashPresent() {
    return !bit(BOARD_TOVREL) && bit(BOARD_ZEPHAN) && bit(PHASE_EVT) && major() < 3;
}

bool BoardInfo::EMMCFlashPresent() {
    if (bit(BOARD_TOVREL)) return true;
    return bit(BOARD_ZEPHAN) && ((bit(PHASE_EVT) && major() > 2) || bit(PHASE_DVT) || bit(PHASE_PVT));
}

}  // namespace util
