/*
 * Feeds arbitrary bytes to parseInstruction line by line and discards the results, and pages a
 * one-entry list with each accepted reply limit.
 */
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fake_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        port::wpa::fake::Instruction i;
        bool empty = false;
        std::string error;
        // On the last line `end` is npos, so the length still reaches the end of the text.
        if (port::wpa::fake::parseInstruction(text.substr(start, end - start), i, empty, error) &&
            i.kind == port::wpa::fake::Instruction::Kind::BssReplyMax)
            port::wpa::fake::bssPage({i.accessPoint}, 0, i.number);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return 0;
}
