// The shared-memory-open failure metric when the process runs out of
// descriptors: recorded once per process, read back with jq.
#include "blendapi/MixerApi.h"

#include "BlendTestSupport.h"
#include "port/testing/child.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace {

class MetricTest : public blendtest::ShmdTest {};

// Fills the descriptor table but for `spare` slots; gives them back at the end.
class DescriptorsExhausted {
public:
    explicit DescriptorsExhausted(int spare) {
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            fds_.push_back(fd);
        }
        for (int i = 0; i < spare && !fds_.empty(); ++i) {
            ::close(fds_.back());
            fds_.pop_back();
        }
    }
    ~DescriptorsExhausted() {
        for (int fd : fds_) ::close(fd);
    }

private:
    std::vector<int> fds_;
};

TEST_F(MetricTest, RunningOutOfDescriptorsRecordsTheMetricOncePerProcess) {
    port::testing::LogCapture log;
    ASSERT_FALSE(mixer::DataTrans::shmFailMetricEmitted());
    // The connection to the service is made at the first use, before the
    // descriptors run out.
    MixerClose(MixerOpenRec("micAsr"));
    {
        // One slot: the service's answer arrives in it, the library's own
        // copy of the descriptor finds none, and the metric's file write
        // gets the slot back.
        DescriptorsExhausted exhausted(1);
        EXPECT_EQ(MixerOpenPlay(48000, 2, 16, "Music"), nullptr);  // ten attempts
        EXPECT_EQ(MixerOpenRec("micAsr"), nullptr);
    }
    EXPECT_TRUE(log.contains("reason=shmOpenFailed")) << log.dump();
    EXPECT_TRUE(log.contains(",errno=24:")) << log.dump();
    EXPECT_TRUE(mixer::DataTrans::shmFailMetricEmitted());
    const std::string file = root_ + "/data/metrics/qmet.jsonl";
    const port::testing::ProgramResult jq = port::testing::runProgram(
        "/usr/bin/jq", {"-c", "[.program, .source, .size_kib, .event_type, .datapoints]", file}, "", true);
    EXPECT_EQ(jq.code, 0) << jq.output;
    EXPECT_EQ(jq.output, R"(["Mixer","DataTrans",8,1,[{"name":"shmOpenFail","type":"counter","value":1}]])" "\n");
    // With descriptors again, streams open.
    tMixerHandle h = MixerOpenPlay(48000, 2, 16, "Music");
    EXPECT_NE(h, nullptr);
    MixerClose(h);
}

}  // namespace
