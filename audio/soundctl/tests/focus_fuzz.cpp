// Focus strings from clients: each line of the input is a request, a
// release or a listener registration on one stack; the stack never holds
// two records of one session.
#include "FocusStack.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    audioctrl::AudioFocusStack stack(nullptr);
    std::istringstream lines(std::string(reinterpret_cast<const char *>(data), size));
    std::string line;
    int n = 0;
    while (std::getline(lines, line) && n++ < 64) {
        if (line.empty()) continue;
        const std::string text = line.substr(1);
        switch (line[0] % 3) {
        case 0:
            stack.requestAudioFocus(text.c_str());
            break;
        case 1:
            stack.releaseAudioFocus(text.c_str());
            break;
        default:
            stack.registerAudioFocusListener(text.c_str());
            break;
        }
    }
    std::set<std::pair<int, unsigned int>> sessions;
    for (const auto &record : stack.records()) {
        if (!sessions.insert({record->pid(), record->sessionId()}).second) std::abort();
    }
    return 0;
}
