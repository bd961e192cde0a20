// A stand-alone runner of the neural rows until rescore_bench takes them.
#include "neural_rows.h"

int main() {
  bench::Report report;
  rescore_bench::neuralWordLmRows(report);
  return report.exitCode();
}
