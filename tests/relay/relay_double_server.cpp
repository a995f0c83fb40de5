// The relay double as a process of its own, so that a benchmark can measure its own memory
// without the bytes the relay holds. Prints the origin and the CA file on two lines, then serves
// until its standard input closes (which also happens when the parent dies).
#include <unistd.h>

#include <iostream>

#include "relay/RelayDouble.h"

int main() {
  tindrel::testing::RelayDouble relay;
  relay.setRecordingBodies(false);
  std::cout << relay.origin() << '\n' << relay.caFile().string() << std::endl;
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
