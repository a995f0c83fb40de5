#include "lan/LANReceiver.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "formats/Cancellation.h"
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
#include "platform/Log.h"

namespace tindrel::lan {
namespace fs = std::filesystem;

namespace {

// A listening socket bound to the chosen address, and the eventfd that wakes the worker.
struct Listener {
  platform::UniqueFd socket;
  platform::UniqueFd wake;
  LocalIPv4 address;
  std::uint16_t port = 0;
};

Listener bindListener(const LocalIPv4& address) {
  Listener listener;
  listener.address = address;
  listener.socket = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
  listener.wake = platform::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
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

void logReceiver(platform::LogLevel level, const std::string& message) {
  platform::log(platform::LogCategory::receiver, level, message);
}

std::string systemErrorText(int error) { return std::strerror(error); }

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
      capacity_(std::move(options.availableCapacity)),
      listenSocket_(std::move(bound.listener.socket)),
      wakeFd_(std::move(bound.listener.wake)),
      pinWindowEnd_(clock_, tickInterval_, [this] { refreshAtWindowEnd(); }) {
  state_.activity = clock_.now();
  // The thread gets `this` and nothing that owns the receiver: it can never be the last owner.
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
}

LANReceiver::ServedConnection::~ServedConnection() {
  if (!receiver_) return;
  Guard guard(receiver_->mutex_);
  receiver_->state_.activeClient.reset();
}

std::optional<std::uint64_t> LANReceiver::availableCapacity() const {
  if (capacity_) return capacity_(spool_);
  struct statvfs volume {};
  if (::statvfs(spool_.c_str(), &volume) != 0) {
    throw std::system_error(errno, std::generic_category(), "statvfs " + spool_.string());
  }
  return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

bool LANReceiver::isLiveLocked(const Guard&) const {
  return state_.listening && clock_.now() - state_.activity < kIdleLimit;
}

bool LANReceiver::isListening() const {
  Guard guard(mutex_);
  return state_.listening;
}

bool LANReceiver::isLive() const {
  Guard guard(mutex_);
  return isLiveLocked(guard);
}

std::uint64_t LANReceiver::finishedConnections() const { return finishedConnections_.load(); }

// Worker: the one thread that accepts, reads first lines, serves commands, ticks and runs posted
// tasks. Commands are served strictly one at a time; first lines arrive side by side.
void LANReceiver::run() {
  auto nextTick = std::chrono::steady_clock::now() + tickInterval_;
  std::vector<pollfd> fds;
  std::vector<short> events;
  for (;;) {
    std::deque<std::function<void()>> tasks;
    bool closeListener = false;
    {
      std::lock_guard lock(workerMutex_);
      tasks.swap(tasks_);
      if (workerExiting_ && tasks.empty()) break;
      closeListener = listenerClosing_;
    }
    for (auto& task : tasks) {
      try {
        task();
      } catch (const std::exception& error) {
        // Posted work is best effort (removing a spool folder); nobody waits for its outcome.
        logReceiver(platform::LogLevel::warning,
                    std::string("posted clean-up failed: ") + error.what());
      }
    }
    // The wake-up that brought these tasks may also have asked the worker to exit.
    if (!tasks.empty()) continue;
    if (closeListener && listenSocket_.isOpen()) {
      listenSocket_.reset();
      const auto dropped = unidentified_.size();
      unidentified_.clear();
      finishedConnections_ += dropped;
    }
    dropLateConnections();

    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
        nextTick - std::chrono::steady_clock::now());
    const TimePoint now = clock_.now();
    for (const auto& connection : unidentified_) {
      timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      connection.deadline - now));
    }
    timeout = std::clamp(timeout, std::chrono::milliseconds(0), tickInterval_);

    fds.clear();
    fds.push_back({wakeFd_.fd(), POLLIN, 0});
    fds.push_back({listenSocket_.fd(), POLLIN, 0});  // a negative fd is skipped by poll
    for (const auto& connection : unidentified_) fds.push_back({connection.socket.fd(), POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
    if (ready < 0 && errno != EINTR) {
      logReceiver(platform::LogLevel::warning, "poll failed: " + systemErrorText(errno));
    }
    if (ready > 0) {
      if (fds[0].revents & POLLIN) {
        std::uint64_t drained = 0;
        [[maybe_unused]] const auto n = ::read(wakeFd_.fd(), &drained, sizeof drained);
      }
      events.clear();
      for (std::size_t i = 2; i < fds.size(); ++i) events.push_back(fds[i].revents);
      // First lines before new connections: accepting may drop the oldest of these.
      readFirstLines(events);
      if (fds[1].revents & POLLIN) acceptClients();
    }
    if (std::chrono::steady_clock::now() >= nextTick) {
      nextTick = std::chrono::steady_clock::now() + tickInterval_;
      if (listenSocket_.isOpen()) timerTick();
    }
  }
  finishedConnections_ += unidentified_.size();
  unidentified_.clear();
}

void LANReceiver::acceptClients() {
  // Bounded per wake-up, so a flood of connections cannot keep the worker from the others.
  for (int accepted = 0; accepted < kListenBacklog; ++accepted) {
    if (!isLive()) {
      // Found idle (or stopped) by a connection: the receiver ends instead of serving it.
      stop();
      return;
    }
    Unidentified connection;
    socklen_t length = sizeof connection.address;
    connection.socket = platform::UniqueFd(
        ::accept4(listenSocket_.fd(), reinterpret_cast<sockaddr*>(&connection.address), &length,
                  SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection.socket.isOpen()) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        logReceiver(platform::LogLevel::warning, "accept failed: " + systemErrorText(errno));
      }
      return;
    }
    // Room first, so that whoever reads the greeting finds the oldest already gone.
    if (unidentified_.size() >= kMaxUnidentifiedConnections) {
      logReceiver(platform::LogLevel::info,
                  "too many connections without a command: the oldest is dropped");
      unidentified_.pop_front();
      ++finishedConnections_;
    }
    connection.nonce = formats::newUuidHex();
    connection.deadline = clock_.now() + kLineDeadline;
    // Fits any fresh socket's buffer; a connection that cannot take it is not worth waiting for.
    const std::string greeting = greetingLine(connection.nonce);
    const ssize_t sent = ::send(connection.socket.fd(), greeting.data(), greeting.size(),
                                MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent != static_cast<ssize_t>(greeting.size())) {
      logReceiver(platform::LogLevel::info, "greeting not sent: the connection took no bytes");
      ++finishedConnections_;
      continue;
    }
    unidentified_.push_back(std::move(connection));
  }
}

void LANReceiver::readFirstLines(const std::vector<short>& events) {
  std::vector<Unidentified> complete;
  std::size_t index = 0;
  for (auto it = unidentified_.begin(); it != unidentified_.end(); ++index) {
    if (index >= events.size() || events[index] == 0) {
      ++it;
      continue;
    }
    const FirstLine outcome = readFirstLine(*it);
    const bool whole = outcome == FirstLine::whole;
    const bool keep = outcome == FirstLine::waiting;
    if (outcome == FirstLine::tooLong) {
      logReceiver(platform::LogLevel::info, "first line over the length limit: dropped");
    } else if (outcome == FirstLine::late) {
      logReceiver(platform::LogLevel::info, "first line past its deadline: dropped");
    } else if (outcome == FirstLine::closed) {
      logReceiver(platform::LogLevel::debug, "connection ended before its first line");
    }
    if (whole) complete.push_back(std::move(*it));
    if (keep) {
      ++it;
    } else {
      if (!whole) ++finishedConnections_;
      it = unidentified_.erase(it);
    }
  }
  for (auto& connection : complete) serve(std::move(connection));
}

// Reads what has arrived of the first line, one byte per receive so that nothing after its
// "\n" is taken: package bytes follow on the same socket. Judges the line as readLANLine does.
LANReceiver::FirstLine LANReceiver::readFirstLine(Unidentified& connection) {
  for (;;) {
    if (connection.line.size() >= kCommandLineLimit) return FirstLine::tooLong;
    if (!(clock_.now() < connection.deadline)) return FirstLine::late;
    unsigned char byte = 0;
    const ssize_t got = ::recv(connection.socket.fd(), &byte, 1, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return FirstLine::waiting;
    }
    if (got <= 0) return FirstLine::closed;
    if (byte == static_cast<unsigned char>(kLineEnd) && connection.ascii) return FirstLine::whole;
    if (byte >= 0x80) connection.ascii = false;
    connection.line.push_back(static_cast<char>(byte));
  }
}

void LANReceiver::dropLateConnections() {
  const TimePoint now = clock_.now();
  const auto late = std::erase_if(
      unidentified_, [&](const Unidentified& connection) { return !(now < connection.deadline); });
  if (late > 0) {
    logReceiver(platform::LogLevel::info, "a first line missed its deadline: connection dropped");
    finishedConnections_ += late;
  }
}

void LANReceiver::serve(Unidentified connection) {
  const int fd = connection.socket.fd();
  try {
    const ServedConnection served = beginServing(fd);
    if (!served.receiver_) {
      ++finishedConnections_;
      return;
    }
    configureLANSocket(fd, kReceiverSocketTimeoutSeconds);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      throw std::system_error(errno, std::generic_category(), "blocking mode");
    }
    serveLANCommand(fd, privateClientAddress(connection.address), connection.nonce, connection.line,
                    *this);
  } catch (const LANError& error) {
    // A refused or failed connection is simply closed; the sender sees it close. Refusals
    // have already named their check.
    if (error != LANError::invalid()) {
      logReceiver(platform::LogLevel::info,
                  "connection failed: " + std::string(error.errorDescription()));
    }
  } catch (const formats::CancellationError&) {
    logReceiver(platform::LogLevel::info, "arriving package cancelled");
  } catch (const std::exception& error) {
    logReceiver(platform::LogLevel::warning, std::string("serving failed: ") + error.what());
  }
  connection.socket.reset();
  ++finishedConnections_;
}

void LANReceiver::timerTick() {
  if (isLive()) return;
  stop();
}

void LANReceiver::wakeWorker() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wakeFd_.fd(), &one, sizeof one);
}

void LANReceiver::post(std::function<void()> task) {
  {
    std::lock_guard lock(workerMutex_);
    tasks_.push_back(std::move(task));
  }
  wakeWorker();
}

LANReceiver::ServedConnection LANReceiver::beginServing(int socket) {
  Guard guard(mutex_);
  if (!state_.listening) return ServedConnection(nullptr);
  state_.activeClient = socket;
  return ServedConnection(this);
}

void LANReceiver::abortActiveClientLocked(const Guard&) {
  if (!state_.activeClient) return;
  // The socket stays open until its server unregisters it under this lock, so it is still
  // this connection's. A zero linger makes its close a reset; shutting down only the reading
  // side wakes its server without a FIN, which the sender would take for a clean end.
  const linger abortive{.l_onoff = 1, .l_linger = 0};
  if (::setsockopt(*state_.activeClient, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive) != 0) {
    logReceiver(platform::LogLevel::warning,
                "zero linger not set on the served connection: " + systemErrorText(errno));
  }
  ::shutdown(*state_.activeClient, SHUT_RD);
}

std::optional<LANReceiver::StopHandoff> LANReceiver::stopLocked(const Guard& guard) {
  State& s = state_;
  if (!s.listening) return std::nullopt;
  s.listening = false;
  if (s.hostedPIN) s.hostedPIN->reject();
  s.pinInvite.reset();
  abortActiveClientLocked(guard);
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
  }
  wakeWorker();
  pinWindowEnd_.cancel();
  for (auto& channel : handoff->arrivals) channel->finish();
  for (auto& channel : handoff->progress) channel->finish();
  if (const auto advertisement = currentAdvertisement()) advertisement->withdraw();
}

void LANReceiver::stop() {
  std::optional<StopHandoff> handoff;
  {
    Guard guard(mutex_);
    handoff = stopLocked(guard);
  }
  finishStop(std::move(handoff));
}

void LANReceiver::close() {
  stop();
  // On the worker, so that the folder goes only after the connection being served has ended
  // and no package can still be moving into it.
  post([this] {
    if (!keepSpool_.load()) {
      formats::removeItemQuietly(spool_);
      return;
    }
    std::error_code missing;
    if (fs::exists(spool_, missing)) purgePartialFiles();
  });
}

void LANReceiver::keepSpoolOnClose() { keepSpool_.store(true); }

bool LANReceiver::stopUnlessBusy() {
  {
    Guard guard(mutex_);
    if (state_.receivingPackage || state_.admissionsHeld) return false;
    // Held while the spool is listed without the lock, so no package can start meanwhile.
    state_.admissionsHeld = true;
  }
  bool waiting = true;
  try {
    waiting = spoolMayHoldPackages();
  } catch (...) {
    // Packages are admitted again, however the listing failed.
    Guard guard(mutex_);
    state_.admissionsHeld = false;
    throw;
  }
  std::optional<StopHandoff> handoff;
  {
    Guard guard(mutex_);
    state_.admissionsHeld = false;
    if (waiting) return false;
    handoff = stopLocked(guard);
  }
  finishStop(std::move(handoff));
  return true;
}

bool LANReceiver::spoolMayHoldPackages() const {
  try {
    return !waitingPackages().empty();
  } catch (const fs::filesystem_error& error) {
    // A spool that is gone holds nothing; one that cannot be read may, and is kept.
    std::error_code unknown;
    const bool mayHold = fs::exists(spool_, unknown) || unknown;
    logReceiver(platform::LogLevel::warning, std::string("spool not listed: ") + error.what());
    return mayHold;
  }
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
    Guard guard(mutex_);
    id = nextObserverID_++;
    wasListening = state_.listening;
    if (wasListening) state_.observers.emplace(id, channel);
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
    Guard guard(mutex_);
    id = nextObserverID_++;
    wasListening = state_.listening;
    if (wasListening) {
      state_.progressObservers.emplace(id, channel);
      if (state_.incoming) channel->yield(state_.incoming);
    }
  }
  if (!wasListening) channel->finish();
  return ProgressStream(channel, [weak = weak_from_this(), id] {
    if (auto self = weak.lock()) self->removeProgressObserver(id);
  });
}

void LANReceiver::removeObserver(std::uint64_t id) {
  Guard guard(mutex_);
  state_.observers.erase(id);
}

void LANReceiver::removeProgressObserver(std::uint64_t id) {
  Guard guard(mutex_);
  state_.progressObservers.erase(id);
}

void LANReceiver::publishIncoming(std::optional<LANIncomingProgress> progress) {
  std::vector<std::shared_ptr<ProgressChannel>> channels;
  {
    Guard guard(mutex_);
    // An interrupted package is no longer arriving: later watchers see none.
    state_.incoming = (progress && progress->interrupted) ? std::nullopt : progress;
    for (auto& [id, channel] : state_.progressObservers) channels.push_back(channel);
  }
  for (auto& channel : channels) channel->yield(progress);
}

bool LANReceiver::cancelIncoming() {
  Guard guard(mutex_);
  if (!state_.receivingPackage || state_.committingPackage || !state_.activeClient) return false;
  state_.incomingCancelled = true;
  abortActiveClientLocked(guard);
  return true;
}

std::optional<std::string> LANReceiver::activeLinkedCode() {
  Guard guard(mutex_);
  if (!isLiveLocked(guard)) return std::nullopt;
  return state_.linkedCode;
}

void LANReceiver::checkLinkable(const std::string& code) {
  Guard guard(mutex_);
  if (!isLiveLocked(guard)) throw LANError::expired();
  const auto& linked = state_.linkedCode;
  if (linked && *linked != code) throw LANError::pending();
}

void LANReceiver::recordLink(const std::string& code) {
  Guard guard(mutex_);
  linkLocked(guard, code);
}

void LANReceiver::linkLocked(const Guard& guard, const std::string& code) {
  if (!isLiveLocked(guard)) throw LANError::expired();
  State& s = state_;
  if (s.linkedCode && *s.linkedCode != code) throw LANError::pending();
  s.linkedCode = code;
  s.activity = clock_.now();
}

void LANReceiver::touchLink(const std::string& code) {
  Guard guard(mutex_);
  if (state_.listening && state_.linkedCode == code) state_.activity = clock_.now();
}

void LANReceiver::noteActivity() {
  Guard guard(mutex_);
  state_.activity = clock_.now();
}

void LANReceiver::advertise(std::shared_ptr<platform::dnssd::DnsSd> dnssd,
                            const std::string& name) {
  if (!isLive()) return;
  auto advertisement = std::make_shared<BonjourAdvertisement>(std::move(dnssd), name, peer_.port);
  setAdvertisement(advertisement);
  // The first record publishes the service, in turn with every refresh made meanwhile.
  scheduleTXTRefresh();
  // A stop that came in between withdrew only what was set before; this one goes too.
  if (!isListening()) advertisement->withdraw();
}

platform::dnssd::TxtRecord LANReceiver::txtRecord() {
  platform::dnssd::TxtRecord txt{{std::string(kTxtSessionIDKey), sessionID(peer_)}};
  Guard guard(mutex_);
  const State& s = state_;
  if (s.listening && !s.linkedCode && s.pinArmedUntil > clock_.now()) {
    txt.emplace(std::string(kTxtPinKey), std::string(kTxtPinArmed));
  }
  return txt;
}

void LANReceiver::setAdvertisement(std::shared_ptr<LANReceiverAdvertisement> advertisement) {
  std::lock_guard lock(advertisementMutex_);
  advertisement_ = std::move(advertisement);
}

std::shared_ptr<LANReceiverAdvertisement> LANReceiver::currentAdvertisement() {
  std::lock_guard lock(advertisementMutex_);
  return advertisement_;
}

void LANReceiver::scheduleTXTRefresh() {
  // The record is made here and handed over as a value: the advertisement needs no way back
  // to the receiver, so a refresh on the worker never holds the receiver alive.
  {
    std::lock_guard lock(advertisementMutex_);
    if (!advertisement_) return;
    // Built under this lock, so that the pending record is always the newest one built. A
    // record built before the PIN window ended and published after the refresh at its end
    // would offer PIN pairing for good.
    pendingTXTRecord_ = txtRecord();
    // The thread handing records over now hands this one over after its own.
    if (publishingTXTRecords_) return;
    publishingTXTRecords_ = true;
  }
  publishPendingTXTRecords();
}

void LANReceiver::publishPendingTXTRecords() {
  // One thread at a time hands records over, outside every lock, so that no refresh waits for
  // another's publication and none can overtake it.
  for (;;) {
    std::shared_ptr<LANReceiverAdvertisement> advertisement;
    platform::dnssd::TxtRecord txt;
    {
      std::lock_guard lock(advertisementMutex_);
      if (!pendingTXTRecord_ || !advertisement_) {
        pendingTXTRecord_.reset();
        publishingTXTRecords_ = false;
        return;
      }
      txt = std::move(*pendingTXTRecord_);
      pendingTXTRecord_.reset();
      advertisement = advertisement_;
    }
    try {
      advertisement->refreshTXTRecord(txt);
    } catch (...) {
      // The next refresh hands over whatever is pending then.
      std::lock_guard lock(advertisementMutex_);
      publishingTXTRecords_ = false;
      throw;
    }
  }
}

void LANReceiver::refreshAtWindowEnd() noexcept {
  try {
    scheduleTXTRefresh();
  } catch (const std::exception& error) {
    // The next arming or hosted exchange refreshes the record again.
    logReceiver(
        platform::LogLevel::warning,
        std::string("advertisement not refreshed at the PIN window's end: ") + error.what());
  }
}

void LANReceiver::scheduleTXTRefreshAt(TimePoint at) {
  // A later window end supersedes an earlier one: the flag must stay until the later end.
  pinWindowEnd_.schedule(at);
}

bool LANReceiver::admitPackage(const std::string& id) {
  Guard guard(mutex_);
  State& s = state_;
  if (!s.listening) throw LANError::expired();
  if (s.admissionsHeld) throw LANError::pending();
  s.receivingPackage = true;
  s.incomingCancelled = false;
  s.activity = clock_.now();
  return s.committedIDs.contains(id);
}

void LANReceiver::checkReceiving() const {
  Guard guard(mutex_);
  if (state_.incomingCancelled) throw formats::CancellationError();
  if (!isLiveLocked(guard)) throw LANError::expired();
}

void LANReceiver::commitPackage(const fs::path& part, const fs::path& final,
                                const std::string& id) {
  {
    Guard guard(mutex_);
    if (!state_.listening) throw LANError::expired();
    if (state_.incomingCancelled) throw formats::CancellationError();
    // From here on a cancel comes too late; the package still counts as arriving until it is
    // in place, so nobody takes the spool for empty meanwhile.
    state_.committingPackage = true;
  }
  try {
    formats::moveItemWithoutReplacing(part, final);
  } catch (...) {
    // Still arriving as far as endPackage knows, but a cancel may end it again.
    Guard guard(mutex_);
    state_.committingPackage = false;
    throw;
  }
  std::vector<std::shared_ptr<ArrivalChannel>> channels;
  {
    Guard guard(mutex_);
    State& s = state_;
    s.receivingPackage = false;
    s.committingPackage = false;
    s.committedIDs.insert(id);
    s.commitOrder.push_back(id);
    if (s.commitOrder.size() > kRememberedCommits) {
      s.committedIDs.erase(s.commitOrder.front());
      s.commitOrder.pop_front();
    }
    for (auto& [observer, channel] : s.observers) channels.push_back(channel);
  }
  for (auto& channel : channels) channel->yield({});
}

void LANReceiver::endPackage() {
  Guard guard(mutex_);
  state_.receivingPackage = false;
  state_.committingPackage = false;
}

void LANReceiver::purgePartialFiles() {
  for (const auto& entry : fs::directory_iterator(spool_)) {
    if (entry.path().extension() == kPartialExtension) fs::remove(entry.path());
  }
}

}  // namespace tindrel::lan
