// The shared-memory service and the audio daemon host under a test's root,
// every stream at full gain, for tests whose peers play sound.
#ifndef VANTOR_INTERACTION_TESTS_MIXER_HOST_H
#define VANTOR_INTERACTION_TESTS_MIXER_HOST_H

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/testing/unix_socket.h"

namespace corvane {
namespace vantorApp {
namespace testing {

class MixerHost {
public:
    using Process = port::testing::Process;

    MixerHost(const port::testing::TempRoot& root, std::string shmd, std::string host)
        : m_root(root), m_shmdPath(std::move(shmd)), m_hostPath(std::move(host)) {}
    // The host goes before the service it uses.
    ~MixerHost() {
        m_host.reset();
        m_shmd.reset();
    }

    // A process of the root's, its standard error in `logName` there.
    Process::Options options(const std::string& logName) const {
        Process::Options options;
        options.setEnv = {"PORT_ROOT=" + m_root.path(), "PORT_LOG_LEVEL=0"};
        options.stderrTo = Process::Options::Stderr::ToFile;
        options.stderrFile = m_root.path() + "/" + logName;
        return options;
    }
    ::testing::AssertionResult start() {
        const port::testing::TempRoot& root = m_root;
        std::string full = "100";
        for (int i = 1; i < 31; ++i) full += ",100";
        root.writeFile("/system/etc/VolumeCurves.xml",
                       "<?xml version=\"1.0\"?><volume_curves><speaker><music curve=\"" + full + "\"/><tts curve=\"" +
                           full + "\"/><voip curve=\"" + full + "\"/><alarm curve=\"" + full +
                           "\"/></speaker></volume_curves>");
        root.makeDir("/data/mixer_meta");
        m_shmd = std::make_unique<Process>(std::vector<std::string>{m_shmdPath}, options("shmd.log"));
        if (!port::testing::waitForUnixSocket(root.at("/dev/socket/binder/kiln42.service.shm")))
            return ::testing::AssertionFailure() << "no shared-memory service";
        m_host = std::make_unique<Process>(std::vector<std::string>{m_hostPath, "--unpaced"}, options("audiohost.log"));
        if (m_host->waitLine("ready", std::chrono::milliseconds(20000)) != "ready")
            return ::testing::AssertionFailure() << "no audio daemon host";
        return ::testing::AssertionSuccess();
    }

private:
    const port::testing::TempRoot& m_root;
    const std::string m_shmdPath;
    const std::string m_hostPath;
    std::unique_ptr<Process> m_shmd;
    std::unique_ptr<Process> m_host;
};

}  // namespace testing
}  // namespace vantorApp
}  // namespace corvane

#endif
