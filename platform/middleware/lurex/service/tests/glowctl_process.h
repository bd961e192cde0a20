// The LED controller daemon glowctl as a child process under the test's
// root, with a ring of animations named for the tests, and this process's
// client to set and clear the animation it shows.
#ifndef LUREX_TESTS_GLOWCTL_PROCESS_H
#define LUREX_TESTS_GLOWCTL_PROCESS_H

#include <cutils/properties.h>
#include <signal.h>
#include <vantorutil/VipcWrapper.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

namespace lurextest {

class Glowctl {
public:
    // Animations, each alone in its layer: a name of 1, 127 and 128
    // characters.
    static std::string name(size_t length) { return length == 1 ? "a" : std::string(length, 'p'); }

    explicit Glowctl(port::testing::TempRoot &root) : root_(root) {
        const std::string frames = R"({"loop": true, "frames": [{"ms": 20, "fill": "ff0000"}]})";
        root.writeFile("/system/etc/led-resources/glowres_ring.json",
                       R"({"animations": {")" + name(1) + R"(": )" + frames + R"(, ")" + name(127) + R"(": )" + frames +
                           R"(, ")" + name(128) + R"(": )" + frames + "}}");
        root.writeFile("/system/etc/led-resources/layer_config_ring.json",
                       R"({"numberOfLayers": 3, "Layers": {"0": [")" + name(1) + R"("], "1": [")" + name(127) +
                           R"("], "2": [")" + name(128) + R"("]}})");
        root.writeFile("/system/etc/ledmipcconfig.json", R"({"anim": ["set_animation", "unset_animation"]})");
        root.makeDir("/data/glowctl");
        root.makeDir("/dev/vipc");
        property_set("firsttime.glowctl.launch", "0");  // no boot animation
        log_ = root.at("/glowctl.log");
        port::testing::Process::Options options;
        options.setEnv = {"PORT_LOG_LEVEL=1"};
        options.stderrTo = port::testing::Process::Options::Stderr::ToFile;
        options.stderrFile = log_;
        process_ = std::make_unique<port::testing::Process>(std::vector<std::string>{GLOWCTL}, options);
        started_ = port::testing::eventually([&] { return log().find("Created glowCtl") != std::string::npos; });
    }
    ~Glowctl() {
        if (process_ && process_->running()) process_->kill(SIGTERM);
    }
    bool started() const { return started_; }
    std::string log() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Shows `animation` (its layer over the others) or stops it, and waits
    // until the daemon reports the pattern that results.
    bool show(const std::string &animation, const std::string &pattern) {
        return client()->sendRequestInternal(kLed, "", "set_animation", animation, 0) && patternIs(pattern);
    }
    bool stop(const std::string &animation, const std::string &pattern) {
        return client()->sendRequestInternal(kLed, "", "unset_animation", animation) && patternIs(pattern);
    }

private:
    static constexpr auto kLed = static_cast<corvane::vipcDefs::VipcServiceUuids>(129);
    static std::shared_ptr<corvane::util::VipcWrapper> client() {
        static auto instance = corvane::util::VipcWrapper::getInstance("com.corvane.vantor");
        return instance;
    }
    bool patternIs(const std::string &pattern) {
        return port::testing::eventually([&] {
            std::string value;
            return client()->readStringProperty(kLed, "Pattern", value, 1024) && value == pattern;
        });
    }

    port::testing::TempRoot &root_;
    std::string log_;
    std::unique_ptr<port::testing::Process> process_;
    bool started_ = false;
};

}  // namespace lurextest

#endif
