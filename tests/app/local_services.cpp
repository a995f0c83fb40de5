// The relay and account-service doubles as a process of their own, for scripts/run
// --local-services: writes their trusted certificate into the runtime folder given, prints the
// relay origin, the account service's device-link base and the certificate file on three lines,
// and approves every linking code as the phone's user would. The doubles keep their state in
// the state folder given and read it back when they start there again. That folder must live as
// long as the keyrings and profiles that refer to what it holds; the runtime folder, which the
// system empties at logout, holds only what one start of the doubles needs.
//
// Every run of the app that uses these doubles holds a shared lock on RUNTIME/users.lock; the
// doubles serve while one is held, so a second run joins the first one's doubles, and the last
// run to end stops them. Once they find no holder they keep the lock exclusively while they stop
// and remove RUNTIME/services (the three lines, which scripts/run keeps there), so a run that
// arrives meanwhile waits and then starts new doubles.
//
// One process at a time serves from a state folder: it holds STATE/in-use.lock, so doubles of
// another session (another runtime folder) cannot write over the same state. It lets go of that
// lock before the users' lock, so the next doubles a waiting run starts find it free.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "app/LocalServices.h"
#include "support/StateFile.h"

namespace {

int openLock(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) std::cerr << "tindrel_local_services: cannot open " << path << '\n';
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tindrel_local_services RUNTIME-FOLDER STATE-FOLDER\n";
    return 2;
  }
  const std::filesystem::path runtime(argv[1]);
  const std::filesystem::path state(argv[2]);
  const int users = openLock(runtime / "users.lock");
  if (users < 0) return 1;
  std::optional<tindrel::testing::LocalServices> started;
  int inUse = -1;
  try {
    tindrel::testing::ownerOnlyStateFolder(state);
    inUse = openLock(state / "in-use.lock");
    if (inUse < 0) return 1;
    if (::flock(inUse, LOCK_EX | LOCK_NB) != 0) {
      std::cerr << "tindrel_local_services: doubles of another session keep their state in "
                << state << '\n';
      return 1;
    }
    started.emplace(state, runtime);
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
  started.reset();
  ::close(inUse);
  std::error_code ignored;
  std::filesystem::remove(runtime / "services", ignored);
  ::close(users);
  return 0;
}
