// Any text as a "PlayUXEvent" request (a bare name, request JSON or a
// custom event's definition), with the stop-earcon flag from its first
// byte: refused or queued, the daemon's parts serving on.
#include "CuedFakes.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Three events for the input to name: one with only an earcon, one with only an animation, and one
// that is immediate and carries both.
const char* const kLibrary = R"({"events": [
  {"name": "ding", "earcon": [{"name": "ding_sound"}]},
  {"name": "glow", "animation": {"name": "glow_anim", "groupId": 3}},
  {"name": "alert", "immediate": true, "animation": {"name": "a"}, "earcon": [{"name": "s", "tts": true}]}
]})";

// Both queues share one controller but have their own earcon handler and player; the last argument
// of create tells them apart.
struct Stack {
    Stack() {
        char folder[] = "/tmp/cuedfuzzXXXXXX";
        if (!mkdtemp(folder)) std::abort();
        library = std::string(folder) + "/uxconfig.json";
        std::ofstream(library) << kLibrary;
        auto controller = std::make_shared<cuedtest::FakeController>();
        normal = cued::UxEventQueue::create(controller, std::make_shared<cuedtest::FakeEarconHandler>(),
                                            std::make_shared<cuedtest::FakePlayer>(), library, false);
        preemptive = cued::UxEventQueue::create(controller, std::make_shared<cuedtest::FakeEarconHandler>(),
                                                std::make_shared<cuedtest::FakePlayer>(), library, true);
        handler = cued::UXEventQueueIPCHandler::create(vipc, normal, preemptive);
        if (!handler) std::abort();
        // The file goes first because rmdir removes only an empty folder. Nothing can read the
        // library at this path after construction.
        std::remove(library.c_str());
        rmdir(folder);
    }
    std::string library;
    // This initializer runs before the constructor body, which passes vipc to the handler.
    std::shared_ptr<cuedtest::FakeVipc> vipc = std::make_shared<cuedtest::FakeVipc>();
    std::shared_ptr<cued::UxEventQueue> normal;
    std::shared_ptr<cued::UxEventQueue> preemptive;
    std::shared_ptr<cued::UXEventQueueIPCHandler> handler;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first call and never deleted, so queue state carries over between inputs.
    static auto* stack = new Stack();
    // With no bytes, data[0] would be out of bounds and size - 1 would wrap.
    if (size == 0) return 0;
    // Bytes 01 'd' 'i' 'n' 'g' give the text "ding" with the flag true; a single byte gives an
    // empty text.
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    stack->handler->handleUXEvent(text, 1, (data[0] & 1) != 0);
    stack->handler->drain();
    return 0;
}
