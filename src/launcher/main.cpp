/*
 * Hands the command line to runPackage, whose result becomes the exit status.
 */
#include "launcher/run_sequence.h"

int main(int argc, char** argv) {
  return runPackage(argc, argv);
}
