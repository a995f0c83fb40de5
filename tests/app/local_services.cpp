// The relay and account-service doubles as a process of their own, for scripts/run
// --local-services: writes their trusted certificate into the folder given, prints the relay
// origin, the account service's device-link base and the certificate file on three lines, and
// approves every linking code as the phone's user would. The doubles keep their state in the
// folder and read it back when they start there again.
//
// Every run of the app that uses these doubles holds a shared lock on FOLDER/users.lock; the
// doubles serve while one is held, so a second run joins the first one's doubles, and the last
// run to end stops them. Once they find no holder they keep the lock exclusively while they
// remove FOLDER/services (the three lines, which scripts/run keeps there), so a run that arrives
// meanwhile waits and then starts new doubles.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "app/LocalServices.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tindrel_local_services FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  const int users = ::open((folder / "users.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (users < 0) {
    std::cerr << "tindrel_local_services: cannot open " << (folder / "users.lock") << '\n';
    return 1;
  }
  std::optional<tindrel::testing::LocalServices> started;
  try {
    started.emplace(folder);
  } catch (const std::exception& error) {
    std::cerr << "tindrel_local_services: " << error.what() << '\n';
    return 1;
  }
  tindrel::testing::LocalServices& services = *started;
  std::cout << services.relayOrigin() << '\n'
            << services.accountServiceURL() << '\n'
            << services.trustedCAFile().string() << std::endl;
  constexpr std::chrono::milliseconds kApprovalPeriod{300};
  while (::flock(users, LOCK_EX | LOCK_NB) != 0) {
    services.approvePendingCodes();
    std::this_thread::sleep_for(kApprovalPeriod);
  }
  std::error_code ignored;
  std::filesystem::remove(folder / "services", ignored);
  ::close(users);
  return 0;
}
