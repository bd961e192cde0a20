// GPIO output functions against a fake sysfs tree.
#include "brackd/Gpio.h"

#include "test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace {

class Gpio : public brackdtest::DeviceTreeTest {
protected:
    void SetUp() override { write("/sys/class/gpio/export", ""); }
    // The folder the kernel makes for an exported GPIO.
    void exported(unsigned gpio) { ::mkdir(root_.at("/sys/class/gpio/gpio" + std::to_string(gpio)).c_str(), 0755); }
    std::string dir(unsigned gpio) { return "/sys/class/gpio/gpio" + std::to_string(gpio); }
};

TEST_F(Gpio, ExportsAndSetsTheDirection) {
    brackdtest::LogCapture log;
    exported(17);
    EXPECT_EQ(util::gpio_export_output(17, 1), 0);
    EXPECT_EQ(read("/sys/class/gpio/export"), "17\n");
    EXPECT_EQ(read(dir(17) + "/direction"), "high\n");
    exported(18);
    EXPECT_EQ(util::gpio_export_output(18, 0), 0);
    EXPECT_EQ(read(dir(18) + "/direction"), "low\n");
    EXPECT_TRUE(log.texts().empty());
}

TEST_F(Gpio, AnExportedGpioIsLeftAsItIs) {
    brackdtest::LogCapture log;
    write(dir(20) + "/direction", "out\n");
    EXPECT_EQ(util::gpio_export_output(20, 1), 0);
    EXPECT_EQ(read(dir(20) + "/direction"), "out\n");
    EXPECT_EQ(read("/sys/class/gpio/export"), "");

    for (const char *direction : {"in\n", "out \n", "", "high\n"}) {
        write(dir(21) + "/direction", direction);
        EXPECT_EQ(util::gpio_export_output(21, 1), -1) << direction;
        EXPECT_EQ(read(dir(21) + "/direction"), direction);
    }
    EXPECT_EQ(read("/sys/class/gpio/export"), "");
    auto lines = log.starting("E gpio:gpioIsWrongDirection:err=");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find(",gpio=21:"), std::string::npos) << lines[0];
}

TEST_F(Gpio, FailedWritesAreReported) {
    brackdtest::LogCapture log;
    // The export file cannot be written: nothing else is attempted.
    ::unlink(root_.at("/sys/class/gpio/export").c_str());
    ::mkdir(root_.at("/sys/class/gpio/export").c_str(), 0755);
    exported(30);
    EXPECT_EQ(util::gpio_export_output(30, 1), -1);
    EXPECT_EQ(::access(root_.at(dir(30) + "/direction").c_str(), F_OK), -1);
    ASSERT_EQ(log.starting("E gpio:exportGpioFailed:").size(), 1u);
    EXPECT_EQ(log.texts()[0].substr(log.texts()[0].find(",gpio=")), ",gpio=30:Is a directory");
    ::rmdir(root_.at("/sys/class/gpio/export").c_str());

    // Exported, but the kernel made no folder for it.
    write("/sys/class/gpio/export", "");
    EXPECT_EQ(util::gpio_export_output(31, 0), -1);
    EXPECT_EQ(log.starting("E gpio:gpioDirectionOutFailed:").size(), 1u);

    // The direction file cannot be read.
    write("/sys/class/gpio/export", "");
    ::mkdir(root_.at(dir(33) + "/direction").c_str(), 0755);
    EXPECT_EQ(util::gpio_export_output(33, 1), -1);
    EXPECT_EQ(log.starting("E gpio:gpioDirectionReadError:err=21,gpio=33:Is a directory").size(), 1u);
    EXPECT_EQ(read("/sys/class/gpio/export"), "");

    EXPECT_EQ(util::gpio_set_value(32, 1), -1);
    EXPECT_EQ(log.starting("E gpio:gpioOutputFailed:err=2,gpio=32:No such file or directory").size(), 1u);
}

TEST_F(Gpio, SetValueWritesDecimalText) {
    exported(5);
    for (int value : {1, 0, -1, 255}) {
        EXPECT_EQ(util::gpio_set_value(5, value), 0);
        EXPECT_EQ(read(dir(5) + "/value"), std::to_string(value) + "\n");
    }
}

TEST_F(Gpio, PulseWritesTheInverseThenTheLevel) {
    exported(6);
    std::string fifo = root_.at(dir(6) + "/value");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Holding the FIFO open for reading and writing keeps every write the
    // function makes, in order, without blocking it.
    int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    for (bool level : {true, false}) {
        EXPECT_EQ(util::gpio_pulse(6, 0, level), 0);
        char buf[32];
        ssize_t n = ::read(fd, buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n > 0 ? n : 0), level ? "0\n1\n" : "1\n0\n");
    }
    ::close(fd);
}

TEST_F(Gpio, PulseFailureAndLogMask) {
    {
        brackdtest::LogCapture log;
        EXPECT_EQ(util::gpio_pulse(40, 10, true), -1);
        EXPECT_EQ(log.starting("E gpio:gpioOutputV0Failed:err=2,gpio=40:No such file or directory").size(), 1u);
        EXPECT_EQ(log.texts().size(), 1u);  // one line per failure, not also gpioOutputFailed
    }
    {
        brackdtest::LogCapture quiet(0x1000000u);  // warnings only: error lines are not written
        EXPECT_EQ(util::gpio_set_value(41, 1), -1);
        EXPECT_TRUE(quiet.texts().empty());
    }
}

TEST_F(Gpio, PulseReportsAFailedSecondWrite) {
    // The value file is a FIFO; the reader replaces it with a folder as
    // soon as the first write arrives, so the second write fails.
    exported(7);
    std::string value = root_.at(dir(7) + "/value");
    ASSERT_EQ(::mkfifo(value.c_str(), 0600), 0);
    std::string first;
    std::thread reader([&] {
        int fd = ::open(value.c_str(), O_RDONLY);
        ::unlink(value.c_str());
        ::mkdir(value.c_str(), 0755);
        char buf[16];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) first.append(buf, n);
        ::close(fd);
    });
    brackdtest::LogCapture log;
    EXPECT_EQ(util::gpio_pulse(7, 100000, true), -1);
    reader.join();
    EXPECT_EQ(first, "0\n");
    ASSERT_EQ(log.texts().size(), 1u);
    EXPECT_EQ(log.texts()[0], "E gpio:gpioOutputV1Failed:err=21,gpio=7:Is a directory");
}

}  // namespace
