/*
 * Drives BandwidthMonitor and its MovingWindowAverage with a hand-moved clock, so that the
 * expected bitrates follow exactly from bytes and elapsed time.
 */
#include "media/network/BandwidthMonitor.h"

#include <gtest/gtest.h>

#include "media/testing/ManualClock.h"

using namespace Media::Network;
using Media::Testing::ManualClock;

TEST(BandwidthMonitorTest, MeasuresActiveTimeOnly) {
    auto clock = std::make_shared<ManualClock>();
    BandwidthMonitor monitor(460000, clock, MovingWindowAverage(2000000, 5));
    EXPECT_EQ(460000, monitor.getBitrateEstimate());
    EXPECT_FALSE(monitor.hasDownloadStarted());
    monitor.onBytesDownloaded(100);  // ignored before a start
    monitor.onDownloadStart();
    monitor.onBytesDownloaded(1000000);
    monitor.onDownloadPause();
    // The pause is not counted: 1000000 bytes are 8000000 bits, and over the 5 active seconds that
    // gives 1600000; with these 3 seconds included it would be 1000000.
    clock->advance(std::chrono::seconds(3));
    monitor.onDownloadResume();
    clock->advance(std::chrono::seconds(5));
    EXPECT_EQ(1600000, monitor.getCurrentBitrate());
    monitor.onDownloadEnd();
    EXPECT_EQ(1600000, monitor.getBitrateEstimate());
    monitor.onDownloadStart();
    clock->advance(std::chrono::seconds(1));
    monitor.onDownloadEnd();  // no bytes: no sample
    EXPECT_EQ(1600000, monitor.getBitrateEstimate());
}

TEST(BandwidthMonitorTest, WindowEvictsByBytesAndCount) {
    MovingWindowAverage window(2000000, 5);
    // The bytes held come to 1800000, under the 2000000 limit, so all three samples count: 5000000
    // / 3 truncates to 1666666.
    window.addSample(600000, 1000000);
    window.addSample(600000, 2000000);
    window.addSample(600000, 2000000);
    EXPECT_EQ(1666666u, window.getAverage());
    window.addSample(600000, 5000000);  // the first falls out
    EXPECT_EQ(3000000u, window.getAverage());
    // Larger than the whole byte limit, yet the newest sample stays and pushes out the rest.
    window.addSample(3000000, 7);
    EXPECT_EQ(7u, window.getAverage());
    MovingWindowAverage small(2000000, 5);
    for (long b = 1; b <= 6; ++b) small.addSample(10, b * 10);
    EXPECT_EQ(40u, small.getAverage());  // 20..60
    EXPECT_EQ(0u, MovingWindowAverage(1, 1).getAverage());
}

TEST(BandwidthMonitorTest, FastDownloadsDoNotWrap) {
    auto clock = std::make_shared<ManualClock>();
    BandwidthMonitor monitor(1, clock, MovingWindowAverage(2000000000, 5));
    monitor.onDownloadStart();
    // 3200000000 bits in 0.1 s are 32000000000 bits per second, past what a signed 32-bit int
    // holds, so the estimate is capped at 2147483647.
    monitor.onBytesDownloaded(400000000);
    clock->advance(std::chrono::milliseconds(100));
    EXPECT_EQ(2147483647, monitor.getCurrentBitrate());
    EXPECT_EQ(ClockInterface::defaultClock(), ClockInterface::defaultClock());
    // Several downloads at the cap average to the cap.
    for (int i = 0; i < 4; ++i) {
        monitor.onDownloadStart();
        monitor.onBytesDownloaded(400000000);
        clock->advance(std::chrono::milliseconds(100));
        monitor.onDownloadEnd();
    }
    EXPECT_EQ(2147483647, monitor.getBitrateEstimate());
}
