// A daemon of the device that is not built yet, as its peers meet it: a
// socket-IPC service under its name holding fixed properties, serving
// until SIGTERM or SIGINT. The main job runs it for the update daemon and
// the asset daemon, whom the voice client asks as it starts.
//   vutil_propservice <service> [int:<name>=<value>|str:<name>=<text>]...
// Prints "ready" once it serves.
#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "vantorutil/VipcWrapper.h"

namespace {

constexpr int kServerStartArgument = 10;

// Peers may write every property (the voice client asks the update daemon
// to check by writing one); the value is kept.
template <typename T>
class Writable : public corvane::util::PropertyValidator<T> {
public:
    bool validate(const std::string&, T) override { return true; }
};

int usage(const char* program) {
    std::cerr << "usage: " << program << " <service> [int:<name>=<value>|str:<name>=<text>]..." << std::endl;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage(argv[0]);
    // Blocked before the wrapper's threads start, so that only sigwait
    // below takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    auto wrapper = corvane::util::VipcWrapper::getInstance(argv[1]);
    if (!wrapper) {
        std::cerr << argv[0] << ": no socket-IPC wrapper for " << argv[1] << std::endl;
        return 1;
    }
    auto intWrites = std::make_shared<Writable<int>>();
    auto textWrites = std::make_shared<Writable<std::string>>();
    std::vector<std::shared_ptr<corvane::util::VipcWrapper::Property<int>>> ints;
    std::vector<std::shared_ptr<corvane::util::VipcWrapper::Property<std::string>>> texts;
    for (int i = 2; i < argc; ++i) {
        const std::string property = argv[i];
        const auto equals = property.find('=');
        if (equals == std::string::npos || equals < 5) return usage(argv[0]);
        const std::string name = property.substr(4, equals - 4);
        const std::string value = property.substr(equals + 1);
        if (property.rfind("int:", 0) == 0) {
            int number = 0;
            try {
                number = std::stoi(value);
            } catch (const std::exception&) {
                return usage(argv[0]);
            }
            ints.push_back(wrapper->registerProperty(name, number, intWrites));
        } else if (property.rfind("str:", 0) == 0) {
            texts.push_back(wrapper->registerProperty(name, value, textWrites));
        } else {
            return usage(argv[0]);
        }
    }
    if (!wrapper->initServer(kServerStartArgument)) {
        std::cerr << argv[0] << ": cannot serve " << argv[1] << std::endl;
        return 1;
    }
    std::cout << "ready" << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
