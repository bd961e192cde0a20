// The cluster and distribution managers of a test speaker: its local
// device, the peers it knows and its data plane's port.
#ifndef OXAD_TESTING_TESTCLUSTERS_H
#define OXAD_TESTING_TESTCLUSTERS_H

#include <memory>

#include "oxad/AudioDistributionManager.h"
#include "oxad/DeviceCluster.h"

namespace Oxad {
namespace test {

class TestClusters : public DeviceClusterManager {
public:
    std::shared_ptr<Device> localDevice() override { return local; }
    DeviceSet deviceSet() const override { return known; }
    std::shared_ptr<Device> local;
    DeviceSet known;
};

class TestDistribution : public AudioDistributionManager {
public:
    explicit TestDistribution(int port) : mPort(port) {}
    int dataPlanePort() const override { return mPort; }

private:
    const int mPort;
};

}  // namespace test
}  // namespace Oxad

#endif
