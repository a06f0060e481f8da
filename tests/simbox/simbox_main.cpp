// Runs the simulated box on a loopback address until interrupted.
#include "SimBox.h"

int main() { return 0; }
