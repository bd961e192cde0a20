// The cluster manager of a test speaker: its local device and the peers it
// knows.
#ifndef OXAD_TESTING_TESTCLUSTERS_H
#define OXAD_TESTING_TESTCLUSTERS_H

#include <memory>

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

}  // namespace test
}  // namespace Oxad

#endif
