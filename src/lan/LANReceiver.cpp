#include "lan/LANReceiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "formats/Cancellation.h"
#include "formats/FileHandle.h"
#include "formats/FileUtilities.h"
#include "formats/PackageFormat.h"
#include "formats/Uuid.h"
#include "lan/BonjourAdvertisement.h"
#include "lan/BonjourService.h"
#include "lan/HexMAC.h"
#include "lan/LANError.h"
#include "lan/LANSocket.h"
#include "lan/LineProtocol.h"
#include "lan/ReceiverSession.h"
#include "lan/SessionID.h"
#include "lan/SocketAddress.h"

namespace tindrel::lan {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSpoolPrefix = "lan-";

// A listening socket bound to the chosen address, and the eventfd that wakes the worker.
struct Listener {
  formats::FileHandle socket;
  formats::FileHandle wake;
  LocalIPv4 address;
  std::uint16_t port = 0;
};

Listener bindListener(const LocalIPv4& address) {
  Listener listener;
  listener.address = address;
  listener.socket = formats::FileHandle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.socket.isOpen()) throw LANError::unavailable();
  sockaddr_in bound = makeSocketAddress(address.dotted, 0);
  socklen_t length = sizeof bound;
  const int fd = listener.socket.fd();
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
      ::listen(fd, LANReceiver::kListenBacklog) != 0 ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    throw LANError::unavailable();
  }
  listener.port = ntohs(bound.sin_port);
  listener.wake = formats::FileHandle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!listener.wake.isOpen()) throw LANError::unavailable();
  return listener;
}

std::optional<std::string> privateClientAddress(const sockaddr_in& client) {
  const std::uint32_t address = ntohl(client.sin_addr.s_addr);
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
      static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
  return formats::privateIPv4FromHex(lowercaseHex(bytes));
}

}  // namespace

struct LANReceiver::Bound {
  Listener listener;
  platform::Key256 token;
};

std::shared_ptr<LANReceiver> LANReceiver::create(const fs::path& workFolder,
                                                 const platform::Key256& token, Options options) {
  const platform::Clock& clock = options.clock ? *options.clock : platform::systemClock();
  const LocalIPv4 address = options.chooseAddress ? options.chooseAddress() : localPrivateIPv4();
  Bound bound{bindListener(address), token};
  fs::path spool = workFolder / (std::string(kSpoolPrefix) + formats::newUuidText());
  // Partial packages live here; nobody but this user may read them.
  formats::createPrivateDirectory(spool);
  try {
    return std::shared_ptr<LANReceiver>(
        new LANReceiver(clock, spool, std::move(bound), std::move(options)));
  } catch (...) {
    formats::removeItemQuietly(spool);
    throw;
  }
}

LANReceiver::LANReceiver(const platform::Clock& clock, fs::path spool, Bound bound,
                         LANReceiverOptions options)
    : clock_(clock),
      spool_(std::move(spool)),
      peer_{bound.listener.address.dotted, bound.listener.port, bound.token},
      addressHex_(bound.listener.address.hex),
      tickInterval_(options.tickInterval),
      capacity_(std::move(options.availableCapacity)) {
  state_.activity = clock_.now();
  listenSocket_ = bound.listener.socket.release();
  wakeFd_ = bound.listener.wake.release();
  worker_ = std::thread([this] { run(); });
}

LANReceiver::~LANReceiver() {
  close();
  {
    std::lock_guard lock(workerMutex_);
    workerExiting_ = true;
  }
  wakeWorker();
  worker_.join();
  if (listenSocket_ >= 0) ::close(listenSocket_);
  ::close(wakeFd_);
}

std::optional<std::uint64_t> LANReceiver::availableCapacity() const {
  if (capacity_) return capacity_(spool_);
  struct statvfs volume {};
  if (::statvfs(spool_.c_str(), &volume) != 0) {
    throw std::system_error(errno, std::generic_category(), "statvfs " + spool_.string());
  }
  return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

LANReceiver::State& LANReceiver::state(const Guard& guard) {
  if (guard.mutex() != &mutex_ || !guard.owns_lock()) {
    throw std::logic_error("LANReceiver state read without its lock");
  }
  return state_;
}

bool LANReceiver::isActive(const Guard& guard) const {
  const State& s = const_cast<LANReceiver*>(this)->state(guard);
  return s.listening && clock_.now() - s.activity < kIdleLimit;
}

// Worker: the one thread that accepts, serves connections, ticks and runs posted tasks, so
// that connections are served strictly one at a time.
void LANReceiver::run() {
  auto nextTick = std::chrono::steady_clock::now() + tickInterval_;
  for (;;) {
    std::deque<std::function<void()>> tasks;
    bool closeListener = false;
    std::optional<TimePoint> refreshAt;
    {
      std::lock_guard lock(workerMutex_);
      tasks.swap(tasks_);
      if (workerExiting_ && tasks.empty()) return;
      closeListener = listenerClosing_;
      refreshAt = txtRefreshAt_;
    }
    for (auto& task : tasks) {
      try {
        task();
      } catch (...) {
        // Posted work is best effort (removing a spool folder); nobody waits for its outcome.
      }
    }
    // The wake-up that brought these tasks may also have asked the worker to exit.
    if (!tasks.empty()) continue;
    if (closeListener && listenSocket_ >= 0) {
      ::close(listenSocket_);
      listenSocket_ = -1;
    }
    if (refreshAt && clock_.now() >= *refreshAt) {
      {
        std::lock_guard lock(workerMutex_);
        if (txtRefreshAt_ == refreshAt) txtRefreshAt_.reset();
      }
      scheduleTXTRefresh();
      continue;
    }

    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
        nextTick - std::chrono::steady_clock::now());
    if (refreshAt) {
      timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      *refreshAt - clock_.now()));
    }
    timeout = std::clamp(timeout, std::chrono::milliseconds(0), tickInterval_);
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {listenSocket_, POLLIN, 0}};
    const nfds_t count = listenSocket_ >= 0 ? 2 : 1;
    const int ready = ::poll(fds, count, static_cast<int>(timeout.count()));
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      std::uint64_t drained = 0;
      [[maybe_unused]] const auto n = ::read(wakeFd_, &drained, sizeof drained);
    }
    if (ready > 0 && count == 2 && (fds[1].revents & POLLIN)) acceptClient();
    if (std::chrono::steady_clock::now() >= nextTick) {
      nextTick = std::chrono::steady_clock::now() + tickInterval_;
      if (listenSocket_ >= 0) timerTick();
    }
  }
}

void LANReceiver::acceptClient() {
  {
    Guard guard = lock();
    const bool listening = state(guard).listening;
    const bool idle = !isActive(guard);
    guard.unlock();
    if (!listening || idle) {
      stop();
      return;
    }
  }
  sockaddr_in client{};
  socklen_t length = sizeof client;
  const int fd =
      ::accept4(listenSocket_, reinterpret_cast<sockaddr*>(&client), &length, SOCK_CLOEXEC);
  if (fd < 0) return;
  {
    Guard guard = lock();
    if (!state(guard).listening) {
      guard.unlock();
      ::close(fd);
      return;
    }
    state(guard).activeClient = fd;
  }
  try {
    configureLANSocket(fd, kReceiverSocketTimeoutSeconds);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
      serveLANConnection(fd, privateClientAddress(client), *this);
    }
  } catch (...) {
    // A refused or failed connection is simply closed; the sender sees it close.
  }
  {
    Guard guard = lock();
    state(guard).activeClient.reset();
  }
  ::close(fd);
}

void LANReceiver::timerTick() {
  {
    Guard guard = lock();
    if (isActive(guard)) return;
  }
  stop();
}

void LANReceiver::wakeWorker() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
}

void LANReceiver::post(std::function<void()> task) {
  {
    std::lock_guard lock(workerMutex_);
    tasks_.push_back(std::move(task));
  }
  wakeWorker();
}

std::optional<LANReceiver::StopHandoff> LANReceiver::stopLocked(const Guard& guard) {
  State& s = state(guard);
  if (!s.listening) return std::nullopt;
  s.listening = false;
  if (s.hostedPIN) s.hostedPIN->reject();
  s.pinInvite.reset();
  if (s.activeClient) ::shutdown(*s.activeClient, SHUT_RDWR);
  StopHandoff handoff;
  for (auto& [id, channel] : s.observers) handoff.arrivals.push_back(channel);
  for (auto& [id, channel] : s.progressObservers) handoff.progress.push_back(channel);
  s.observers.clear();
  s.progressObservers.clear();
  return handoff;
}

void LANReceiver::finishStop(std::optional<StopHandoff> handoff) {
  if (!handoff) return;
  {
    std::lock_guard lock(workerMutex_);
    listenerClosing_ = true;
    txtRefreshAt_.reset();
  }
  wakeWorker();
  std::shared_ptr<LANReceiverAdvertisement> advertisement;
  {
    std::lock_guard lock(advertisementMutex_);
    advertisement = advertisement_;
  }
  if (advertisement) advertisement->withdraw();
  for (auto& channel : handoff->arrivals) channel->finish();
  for (auto& channel : handoff->progress) channel->finish();
}

void LANReceiver::stop() {
  std::optional<StopHandoff> handoff;
  {
    Guard guard = lock();
    handoff = stopLocked(guard);
  }
  finishStop(std::move(handoff));
}

void LANReceiver::close() {
  stop();
  // On the worker, so that the folder goes only after the connection being served has ended.
  post([spool = spool_] { formats::removeItemQuietly(spool); });
}

std::vector<fs::path> LANReceiver::waitingPackages() const {
  std::vector<fs::path> packages;
  for (const auto& entry : fs::directory_iterator(spool_)) {
    if (entry.path().extension() == formats::package::kExtension) packages.push_back(entry.path());
  }
  std::sort(packages.begin(), packages.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  return packages;
}

LANReceiver::ArrivalStream LANReceiver::packageArrivals() {
  auto channel = std::make_shared<ArrivalChannel>();
  std::uint64_t id = 0;
  bool wasListening = false;
  {
    Guard guard = lock();
    id = nextObserverID_++;
    wasListening = state(guard).listening;
    if (wasListening) state(guard).observers.emplace(id, channel);
  }
  // A watcher that starts late still learns that packages wait.
  try {
    if (!waitingPackages().empty()) channel->yield({});
  } catch (const fs::filesystem_error&) {
  }
  if (!wasListening) channel->finish();
  return ArrivalStream(channel, [weak = weak_from_this(), id] {
    if (auto self = weak.lock()) self->removeObserver(id);
  });
}

LANReceiver::ProgressStream LANReceiver::progressUpdates() {
  auto channel = std::make_shared<ProgressChannel>();
  std::uint64_t id = 0;
  bool wasListening = false;
  {
    Guard guard = lock();
    id = nextObserverID_++;
    State& s = state(guard);
    wasListening = s.listening;
    if (wasListening) {
      s.progressObservers.emplace(id, channel);
      if (s.incoming) channel->yield(s.incoming);
    }
  }
  if (!wasListening) channel->finish();
  return ProgressStream(channel, [weak = weak_from_this(), id] {
    if (auto self = weak.lock()) self->removeProgressObserver(id);
  });
}

void LANReceiver::removeObserver(std::uint64_t id) {
  Guard guard = lock();
  state(guard).observers.erase(id);
}

void LANReceiver::removeProgressObserver(std::uint64_t id) {
  Guard guard = lock();
  state(guard).progressObservers.erase(id);
}

void LANReceiver::publishIncoming(std::optional<LANIncomingProgress> progress) {
  std::vector<std::shared_ptr<ProgressChannel>> channels;
  {
    Guard guard = lock();
    State& s = state(guard);
    // An interrupted package is no longer arriving: later watchers see none.
    s.incoming = (progress && progress->interrupted) ? std::nullopt : progress;
    for (auto& [id, channel] : s.progressObservers) channels.push_back(channel);
  }
  for (auto& channel : channels) channel->yield(progress);
}

std::optional<std::string> LANReceiver::activeLinkedCode() {
  Guard guard = lock();
  if (!isActive(guard)) return std::nullopt;
  return state(guard).linkedCode;
}

void LANReceiver::checkLinkable(const std::string& code) {
  Guard guard = lock();
  if (!isActive(guard)) throw LANError::expired();
  const auto& linked = state(guard).linkedCode;
  if (linked && *linked != code) throw LANError::pending();
}

void LANReceiver::recordLink(const std::string& code) {
  Guard guard = lock();
  linkLocked(guard, code);
}

void LANReceiver::linkLocked(const Guard& guard, const std::string& code) {
  if (!isActive(guard)) throw LANError::expired();
  State& s = state(guard);
  if (s.linkedCode && *s.linkedCode != code) throw LANError::pending();
  s.linkedCode = code;
  s.activity = clock_.now();
}

void LANReceiver::touch(const Guard& guard, const std::string& code) {
  State& s = state(guard);
  if (s.listening && s.linkedCode == code) s.activity = clock_.now();
}

void LANReceiver::advertise(std::shared_ptr<platform::dnssd::DnsSd> dnssd,
                            const std::string& name) {
  auto advertisement =
      std::make_shared<BonjourAdvertisement>(std::move(dnssd), weak_from_this(), name);
  setAdvertisement(advertisement);
  advertisement->start();
}

platform::dnssd::TxtRecord LANReceiver::txtRecord() {
  platform::dnssd::TxtRecord txt{{std::string(kTxtSessionIDKey), sessionID(peer_)}};
  Guard guard = lock();
  const State& s = state(guard);
  if (s.listening && !s.linkedCode && s.pinArmedUntil > clock_.now()) {
    txt.emplace(std::string(kTxtPinKey), std::string(kTxtPinArmed));
  }
  return txt;
}

void LANReceiver::setAdvertisement(std::shared_ptr<LANReceiverAdvertisement> advertisement) {
  std::lock_guard lock(advertisementMutex_);
  advertisement_ = std::move(advertisement);
}

void LANReceiver::scheduleTXTRefresh() {
  std::shared_ptr<LANReceiverAdvertisement> advertisement;
  {
    std::lock_guard lock(advertisementMutex_);
    advertisement = advertisement_;
  }
  if (advertisement) advertisement->refreshTXTRecord();
}

void LANReceiver::scheduleTXTRefreshAt(TimePoint at) {
  {
    std::lock_guard lock(workerMutex_);
    // A later window end supersedes an earlier one: the flag must stay until the later end.
    if (!txtRefreshAt_ || *txtRefreshAt_ < at) txtRefreshAt_ = at;
  }
  wakeWorker();
}

std::vector<std::shared_ptr<LANReceiver::ArrivalChannel>> LANReceiver::commitPackage(
    const Guard& guard, const fs::path& part, const fs::path& final, const std::string& id) {
  State& s = state(guard);
  if (!s.listening) throw LANError::expired();
  if (s.incomingCancelled) throw formats::CancellationError();
  formats::moveItemWithoutReplacing(part, final);
  s.committedIDs.insert(id);
  s.commitOrder.push_back(id);
  if (s.commitOrder.size() > kRememberedCommits) {
    s.committedIDs.erase(s.commitOrder.front());
    s.commitOrder.pop_front();
  }
  s.receivingPackage = false;
  std::vector<std::shared_ptr<ArrivalChannel>> channels;
  for (auto& [observer, channel] : s.observers) channels.push_back(channel);
  return channels;
}

void LANReceiver::purgePartialFiles() {
  for (const auto& entry : fs::directory_iterator(spool_)) {
    if (entry.path().extension() == kPartialExtension) fs::remove(entry.path());
  }
}

}  // namespace tindrel::lan
