/* Board identification from the kernel's board revision file.
 *
 * The revision word ("EVT-2.1", "P_PVT-1.0", ...) is decoded once per
 * process into the board description word:
 *   bits 0-11  revision (0x100 = 1.0, 0x201 = 2.1, ...; major in bits 8-11)
 *   bits 16-19 build phase PROTO, EVT, DVT, PVT
 *   bit 28     board kind Zephan (word without prefix)
 *   bit 29     board kind Tovrel (word with the prefix "P_")
 * Every call throws std::runtime_error while the file is missing or does
 * not hold a known revision word. */
#ifndef BRACKD_BOARDINFO_H
#define BRACKD_BOARDINFO_H

#include "brackd-utility_export.h"

#include <cstdint>

namespace util {

class BRACKD_UTILITY_EXPORT BoardInfo {
public:
    static constexpr uint32_t REVISION_MASK = 0xFFF;
    static constexpr uint32_t PHASE_PROTO = 1u << 16;
    static constexpr uint32_t PHASE_EVT = 1u << 17;
    static constexpr uint32_t PHASE_DVT = 1u << 18;
    static constexpr uint32_t PHASE_PVT = 1u << 19;
    static constexpr uint32_t BOARD_ZEPHAN = 1u << 28;
    static constexpr uint32_t BOARD_TOVREL = 1u << 29;

    static uint32_t GetBoardDescription();
    static uint32_t GetBoardRevision();
    static int BuildIsProto();
    static int BuildIsEVT();
    static int BuildIsDVT();
    static int BuildIsPVT();
    static int BoardIsZephan();
    static int BoardIsTovrel();
    static bool NandFlashPresent();
    static bool EMMCFlashPresent();
};

}  // namespace util

#endif
