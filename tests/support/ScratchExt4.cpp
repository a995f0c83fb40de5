#include "support/ScratchExt4.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace tindrel::testing {
namespace fs = std::filesystem;

namespace {

// The shutdown call ext4 shares with XFS, and its flag for stopping without writing the
// journal: what a power cut does.
const unsigned long kShutdown = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t kWithoutJournalFlush = 0x2;

constexpr off_t kImageSize = off_t{32} << 20;
// Long enough that no timed commit of the journal lands inside a test and hides a missing
// flush; only what the code under test flushed is committed.
constexpr const char* kMountOptions = "loop,commit=600";

// System tools live in sbin, which a test's PATH may leave out.
std::string toolPath(const std::string& name) {
  for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string path = folder + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return name;
}

bool run(std::vector<std::string> arguments) {
  arguments.front() = toolPath(arguments.front());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A mount namespace that the process which started this one does not share, with no mount
// made here reaching any other: the network lab runs its command in such a namespace.
bool inPrivateMountNamespace() {
  struct stat own {};
  struct stat parent {};
  const std::string parentNamespace = "/proc/" + std::to_string(::getppid()) + "/ns/mnt";
  if (::stat("/proc/self/ns/mnt", &own) != 0 || ::stat(parentNamespace.c_str(), &parent) != 0) {
    return false;
  }
  if (own.st_ino == parent.st_ino && own.st_dev == parent.st_dev) return false;
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0;
}

}  // namespace

ScratchExt4::ScratchExt4(fs::path image, fs::path root)
    : image_(std::move(image)), root_(std::move(root)) {}

std::unique_ptr<ScratchExt4> ScratchExt4::make(const fs::path& folder, std::string& whyNot) {
  if (::geteuid() != 0) {
    whyNot = "mounting needs root";
    return nullptr;
  }
  if (!inPrivateMountNamespace()) {
    whyNot = "no mount namespace of its own: run through tests/netlab/netlab";
    return nullptr;
  }
  const fs::path image = folder / "scratch.ext4";
  const int file = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (file < 0 || ::ftruncate(file, kImageSize) != 0) {
    if (file >= 0) ::close(file);
    whyNot = "cannot make the image";
    return nullptr;
  }
  ::close(file);
  if (!run({"mkfs.ext4", "-q", "-F", image.string()})) {
    whyNot = "mkfs.ext4 did not make the file system";
    return nullptr;
  }
  const fs::path root = folder / "mounted";
  fs::create_directory(root);
  std::unique_ptr<ScratchExt4> scratch(new ScratchExt4(image, root));
  if (!scratch->mount()) {
    whyNot = "the image does not mount (no loop device?)";
    return nullptr;
  }
  return scratch;
}

ScratchExt4::~ScratchExt4() { unmount(); }

bool ScratchExt4::mount() {
  mounted_ = run({"mount", "-o", kMountOptions, image_.string(), root_.string()});
  return mounted_;
}

void ScratchExt4::unmount() noexcept {
  if (!mounted_) return;
  // The loop device goes with the last unmount of the file system on it. Something still open
  // on it only delays that until it is closed.
  if (::umount2(root_.c_str(), 0) != 0) ::umount2(root_.c_str(), MNT_DETACH);
  mounted_ = false;
}

void ScratchExt4::settle() {
  const int root = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) throw std::system_error(errno, std::generic_category(), "open " + root_.string());
  const int result = ::syncfs(root);
  const int error = errno;
  ::close(root);
  if (result != 0) throw std::system_error(error, std::generic_category(), "syncfs");
}

void ScratchExt4::cutPower() {
  const int root = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) throw std::system_error(errno, std::generic_category(), "open " + root_.string());
  std::uint32_t flags = kWithoutJournalFlush;
  const int result = ::ioctl(root, kShutdown, &flags);
  const int error = errno;
  ::close(root);
  if (result != 0) throw std::system_error(error, std::generic_category(), "shutdown");
}

void ScratchExt4::remount() {
  unmount();
  if (!mount()) throw std::runtime_error("the image did not mount again");
}

}  // namespace tindrel::testing
