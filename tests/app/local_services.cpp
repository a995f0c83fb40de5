// The relay and account-service doubles as a process of their own, for scripts/run
// --local-services: writes their trusted certificate into the folder given, prints the relay
// origin, the account service's device-link base and the certificate file on three lines, approves
// every linking code as the phone's user would, and serves until its standard input closes.
#include <poll.h>
#include <unistd.h>

#include <iostream>

#include "app/LocalServices.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tindrel_local_services FOLDER\n";
    return 2;
  }
  tindrel::testing::LocalServices services(argv[1]);
  std::cout << services.relayOrigin() << '\n'
            << services.accountServiceURL() << '\n'
            << services.trustedCAFile().string() << std::endl;
  constexpr int kApprovalPeriodMs = 300;
  for (;;) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&input, 1, kApprovalPeriodMs);
    if (ready > 0) {
      char byte;
      if (::read(STDIN_FILENO, &byte, 1) <= 0) {
        break;
      }
    }
    services.approvePendingCodes();
  }
  return 0;
}
