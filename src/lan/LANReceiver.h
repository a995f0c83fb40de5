#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "formats/PairCode.h"
#include "lan/LANIncomingProgress.h"
#include "lan/LANPinPrompt.h"
#include "lan/LANReceiverAdvertisement.h"
#include "lan/LatestValueStream.h"
#include "lan/LocalAddress.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/dnssd/DnsSd.h"

namespace tindrel::lan {

// How a receiver finds its address, reads time and paces its idle check; the defaults are the
// real machine's.
struct LANReceiverOptions {
  const platform::Clock* clock = nullptr;  // the system clock when absent
  // Chooses the listening address; localPrivateIPv4 when absent.
  std::function<LocalIPv4()> chooseAddress;
  // How often the worker looks for idleness; the check itself uses `clock`.
  std::chrono::milliseconds tickInterval = std::chrono::seconds(15);
  // Free bytes on the volume of a folder, nothing when the system does not say; the volume's
  // own figure when absent.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> availableCapacity;
};

// The local receiver behind one local-network receive code: a listening socket on this
// machine's private address, a spool folder for arriving packages, and one worker thread that
// accepts and serves connections one at a time and stops the receiver after 300 s without
// activity. Its state is guarded by one lock, held only for short steps and never across a
// send, a receive or a wait for a user.
//
// Operations named ...Locked, and those taking a Guard, expect the caller to hold the lock
// (the Guard proves it); the others take it themselves.
class LANReceiver : public std::enable_shared_from_this<LANReceiver> {
 public:
  using Clock = std::chrono::system_clock;
  using TimePoint = Clock::time_point;
  using Guard = std::unique_lock<std::mutex>;
  using ArrivalChannel = LatestValueChannel<std::monostate>;
  using ProgressChannel = LatestValueChannel<std::optional<LANIncomingProgress>>;
  using ArrivalStream = LatestValueStream<std::monostate>;
  using ProgressStream = LatestValueStream<std::optional<LANIncomingProgress>>;

  static constexpr std::chrono::seconds kIdleLimit{300};
  static constexpr std::chrono::seconds kPinWindow{60};
  static constexpr std::size_t kRememberedCommits = 1024;
  static constexpr int kListenBacklog = 4;
  // Spool names: a package arrives as "<id>.part" and is committed as "<id>.tindrel".
  static constexpr std::string_view kPartialExtension = ".part";

  using Options = LANReceiverOptions;

  // Every var field; read and written only under the lock.
  struct State {
    TimePoint activity;
    bool listening = true;
    bool receivingPackage = false;
    std::optional<int> activeClient;
    bool incomingCancelled = false;
    std::optional<std::string> linkedCode;
    std::optional<std::string> pinInvite;
    TimePoint pinArmedUntil = TimePoint::min();
    std::deque<TimePoint> pinAttempts;
    std::shared_ptr<LANPinPrompt> hostedPIN;
    std::set<std::string> committedIDs;
    std::deque<std::string> commitOrder;
    std::unordered_map<std::uint64_t, std::shared_ptr<ArrivalChannel>> observers;
    std::optional<LANIncomingProgress> incoming;
    std::unordered_map<std::uint64_t, std::shared_ptr<ProgressChannel>> progressObservers;
  };

  // What stopLocked hands over to finishStop: the streams to end, outside the lock.
  struct StopHandoff {
    std::vector<std::shared_ptr<ArrivalChannel>> arrivals;
    std::vector<std::shared_ptr<ProgressChannel>> progress;
  };

  // What a hosted PIN exchange starts from.
  struct PinAttempt {
    std::string invite;
    TimePoint armedUntil;
  };

  // Binds, listens and starts serving. Throws LANError::unavailable when there is no usable
  // address or socket, and the file system's error when the spool cannot be made.
  static std::shared_ptr<LANReceiver> create(const std::filesystem::path& workFolder,
                                             const platform::Key256& token, Options options = {});
  // Closes the receiver (its spool goes too) and waits for the worker to finish.
  ~LANReceiver();
  LANReceiver(const LANReceiver&) = delete;
  LANReceiver& operator=(const LANReceiver&) = delete;

  const formats::LANPeer& peer() const { return peer_; }
  const std::string& addressHex() const { return addressHex_; }
  const std::filesystem::path& spool() const { return spool_; }
  const platform::Clock& clock() const { return clock_; }
  // Free bytes where the spool lives; throws the system's error when it cannot be read.
  std::optional<std::uint64_t> availableCapacity() const;

  Guard lock() { return Guard(mutex_); }
  State& state(const Guard& guard);
  // Listening, and less than 300 s since the last activity.
  bool isActive(const Guard& guard) const;

  void stop();
  void close();
  std::optional<StopHandoff> stopLocked(const Guard& guard);
  void finishStop(std::optional<StopHandoff> handoff);

  // The committed packages waiting in the spool, by name. Throws the file system's error.
  std::vector<std::filesystem::path> waitingPackages() const;
  ArrivalStream packageArrivals();
  ProgressStream progressUpdates();
  void publishIncoming(std::optional<LANIncomingProgress> progress);

  std::optional<std::string> activeLinkedCode();
  void checkLinkable(const std::string& code);
  void recordLink(const std::string& code);
  void linkLocked(const Guard& guard, const std::string& code);
  void touch(const Guard& guard, const std::string& code);

  // PIN hosting.
  void armPIN(const std::string& ownCode);
  void armPINLocked(const Guard& guard, const std::string& ownCode);
  void disarmPIN(const Guard& guard);
  PinAttempt beginPINAttempt(const Guard& guard);
  void installHostedPIN(const Guard& guard, TimePoint armedUntil,
                        std::shared_ptr<LANPinPrompt> prompt);

  // Publishes this receiver on the local network under `name` (kMacServiceName here).
  void advertise(std::shared_ptr<platform::dnssd::DnsSd> dnssd, const std::string& name);
  // The TXT record as it should read now: the session id, and the PIN flag while armed.
  platform::dnssd::TxtRecord txtRecord();
  void setAdvertisement(std::shared_ptr<LANReceiverAdvertisement> advertisement);
  // Republishes the advertisement's TXT record, at once or when `at` has come (the end of a
  // PIN window, when the "pin" flag must go).
  void scheduleTXTRefresh();
  void scheduleTXTRefreshAt(TimePoint at);

  // Spool steps of a SEND. commitPackage moves part to final and remembers the id; it hands
  // back the arrival channels to signal once the lock is released.
  std::vector<std::shared_ptr<ArrivalChannel>> commitPackage(const Guard& guard,
                                                             const std::filesystem::path& part,
                                                             const std::filesystem::path& final,
                                                             const std::string& id);
  void purgePartialFiles();

 private:
  struct Bound;
  LANReceiver(const platform::Clock& clock, std::filesystem::path spool, Bound bound,
              LANReceiverOptions options);

  void run();
  void acceptClient();
  void timerTick();
  void wakeWorker();
  void post(std::function<void()> task);
  void removeObserver(std::uint64_t id);
  void removeProgressObserver(std::uint64_t id);

  const platform::Clock& clock_;
  const std::filesystem::path spool_;
  formats::LANPeer peer_;
  std::string addressHex_;
  const std::chrono::milliseconds tickInterval_;
  const std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> capacity_;

  std::mutex mutex_;
  State state_;
  std::uint64_t nextObserverID_ = 0;

  // Worker plumbing; guarded by workerMutex_, never held with mutex_ across I/O.
  std::mutex workerMutex_;
  std::deque<std::function<void()>> tasks_;
  bool listenerClosing_ = false;
  std::optional<TimePoint> txtRefreshAt_;
  bool workerExiting_ = false;
  int listenSocket_ = -1;
  int wakeFd_ = -1;
  std::thread worker_;

  std::mutex advertisementMutex_;
  std::shared_ptr<LANReceiverAdvertisement> advertisement_;
};

}  // namespace tindrel::lan
