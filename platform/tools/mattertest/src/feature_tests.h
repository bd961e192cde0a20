// The feature tests: a commissioning window on a node, this program as OTA
// provider for a node, a node's reachability and commissionable discovery.
#ifndef MATTERTEST_FEATURE_TESTS_H
#define MATTERTEST_FEATURE_TESTS_H

namespace mattertest {

int openCommissioningWindow(int argc, char **argv);
int testOtaProvider(int argc, char **argv);
int testNodeReachability(int argc, char **argv);
int testDiscoverCommissionable(int argc, char **argv);

}  // namespace mattertest

#endif
