// The cluster commands: commands, reads, writes and subscriptions on
// commissioned nodes over sessions the client opens on demand, their loops,
// and unpairing.
#ifndef MATTERTEST_CLUSTER_COMMANDS_H
#define MATTERTEST_CLUSTER_COMMANDS_H

namespace mattertest {

// An attribute the thermostat write does not support.
constexpr int kUnsupportedWrite = -6;

int sendCluster(int argc, char **argv);
int readCluster(int argc, char **argv);
int writeThermostat(int argc, char **argv);
int writeAcl(int argc, char **argv);
int writeExtension(int argc, char **argv);
int reportCluster(int argc, char **argv);
int unpair(int argc, char **argv);
int sendLoop(int argc, char **argv);
int readLoop(int argc, char **argv);
int reportLoop(int argc, char **argv);
int toggleAllDevices(int argc, char **argv);
int readWithContext(int argc, char **argv);
int shutdownSubscriptionsOfNode(int argc, char **argv);
int shutdownAllSubscriptions(int argc, char **argv);

}  // namespace mattertest

#endif
