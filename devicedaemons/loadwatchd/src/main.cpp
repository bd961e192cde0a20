/*
 * Hands the command line to loadwatchdMain, whose result becomes the exit status.
 */
#include "MonitorEngine.h"

int main(int argc, char **argv) { return loadwatchd::loadwatchdMain(argc, argv); }
