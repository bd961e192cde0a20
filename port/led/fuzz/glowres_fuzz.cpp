// Resource files are read by the store: any content either builds a store
// whose animations play, or is refused with std::invalid_argument.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "glowres/AnimationStore.h"

// Each input becomes the resource file of a new device name, is loaded and played, and is then
// deleted.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Runs once, before resourceFile() is first used, because the paths depend on PORT_ROOT.
    // Folders are made parent first.
    static const std::string root = [] {
        char folder[] = "/tmp/glowresfuzzXXXXXX";
        std::string made = mkdtemp(folder) ? folder : "/tmp";
        setenv("PORT_ROOT", made.c_str(), 1);
        for (const char* sub : {"/system", "/system/etc", "/system/etc/led-resources"}) {
            ::mkdir((made + sub).c_str(), 0755);
        }
        return made;
    }();
    static const bool cleanup = [] {
        std::atexit([] {
            // Innermost first, since rmdir() removes only empty folders; "" stands for the root
            // itself.
            for (const char* sub : {"/system/etc/led-resources", "/system/etc", "/system", ""}) {
                ::rmdir((root + sub).c_str());
            }
        });
        return true;
    }();
    (void)cleanup;
    // Stores are shared by LED count and device name while they are held, so a new name makes each
    // input get parsed.
    static unsigned counter = 0;
    const std::string device = "f" + std::to_string(counter++);
    {
        std::ofstream out(corvane::AnimationStore::resourceFile(device), std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        auto store = corvane::AnimationStore::getAnimationStore(3, device);
        for (const char* name : {"spin", "off", "bad"}) {
            auto animation = name == std::string("off") ? store->getOffAnimation() : store->getAnimation(name);
            if (!animation) continue;
            animation->start();
            // Four steps run past the end of short animations, reaching both the wrap to the first
            // frame and the hold on the last.
            for (int i = 0; i < 4; ++i) {
                animation->getNextFrame();
                animation->isCurrentFrameBlank();
                animation->isCurrentFrameConstant();
            }
        }
        // With 3 LEDs, index 5 wraps to offset 2.
        if (auto beam = store->getBeamHandler()) beam(5);
    } catch (const std::invalid_argument&) {
    }
    ::unlink(corvane::AnimationStore::resourceFile(device).c_str());
    return 0;
}
