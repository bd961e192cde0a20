// Any file contents as the UX event library: loaded or refused as a whole.
#include "CuedFakes.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

// Writes each input to a file, loads it as an event library through the factory and the parser,
// and looks up one event if the parser accepts it. The path, the voice client and the property are
// static: they are made once per process, and each input overwrites the same file. Factory and
// parser are built anew each time, so no events carry over. The inner block closes the stream,
// which puts the bytes in the file before the parser opens it. The lowest bit of the size picks
// the factory's last flag: 3 bytes give true, 4 give false.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        char folder[] = "/tmp/cuedlibfuzzXXXXXX";
        if (!mkdtemp(folder)) std::abort();
        return std::string(folder) + "/uxconfig.json";
    }();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    static auto vipc = std::make_shared<cuedtest::FakeVipc>();
    static auto earconProperty = std::make_shared<cued::EarconProperty>(vipc, "CurrentEarcon", "NONE",
                                                                        std::weak_ptr<corvane::util::PropertyValidator<std::string>>());
    struct NoFocus : cued::ExternalAppUXInterface {
        void requestAudioFocus(const std::shared_ptr<cued::FocusObserverInterface>&) override {}
        void releaseAudioFocus() override {}
        void requestWakeWordBlock() override {}
        void requestWakeWordUnblock() override {}
    };
    auto factory = cued::UxEventFactory::create(std::make_shared<cuedtest::FakeController>(),
                                                std::make_shared<cuedtest::FakeEarconHandler>(),
                                                std::make_shared<cuedtest::FakePlayer>(), earconProperty,
                                                std::make_shared<NoFocus>(), (size & 1) != 0);
    auto parser = cued::UXEventParser::create(factory, path);
    if (parser) parser->getEvent("a");
    return 0;
}
