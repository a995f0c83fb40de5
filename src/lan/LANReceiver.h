#pragma once

#include <netinet/in.h>

#include <atomic>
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
#include "lan/DeadlineTimer.h"
#include "lan/LANIncomingProgress.h"
#include "lan/LANPinPrompt.h"
#include "lan/LANReceiverAdvertisement.h"
#include "lan/LatestValueStream.h"
#include "lan/LocalAddress.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/UniqueFd.h"
#include "platform/dnssd/DnsSd.h"

namespace tindrel::lan {

// How a receiver finds its address, reads time and paces its idle check; the defaults are the
// real machine's.
struct LANReceiverOptions {
  const platform::Clock* clock = nullptr;  // the system clock when absent
  // Chooses the listening address; localPrivateIPv4 when absent.
  std::function<LocalIPv4()> chooseAddress;
  // How often the worker looks for idleness, and the longest the PIN window's timer goes
  // without reading `clock`; the checks themselves use `clock`.
  std::chrono::milliseconds tickInterval = std::chrono::seconds(15);
  // Free bytes on the volume of a folder, nothing when the system does not say; the volume's
  // own figure when absent.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> availableCapacity;
};

// The local receiver behind one local-network receive code: a listening socket on this
// machine's private address, a spool folder for arriving packages, and one worker thread. The
// worker greets new connections and reads their first lines side by side on its poll loop, then
// carries out complete commands one at a time, so one package arrives at a time while a silent
// stranger holds up nobody. It stops the receiver after 300 s without real activity. A timer
// thread of its own takes the PIN flag off the advertisement when a PIN window ends, since the
// worker may be busy with one package for much longer than that.
//
// Its state is guarded by one private lock, held only for short steps and never across a send,
// a receive, a file operation or a wait for a user. The worker and the timer refer to the
// receiver only through `this` and never hold a shared reference to it, so the last owner is
// always another thread, and the destructor never waits for the thread it runs on.
class LANReceiver : public std::enable_shared_from_this<LANReceiver> {
 public:
  using Clock = std::chrono::system_clock;
  using TimePoint = Clock::time_point;
  using ArrivalChannel = LatestValueChannel<std::monostate>;
  using ProgressChannel = LatestValueChannel<std::optional<LANIncomingProgress>>;
  using ArrivalStream = LatestValueStream<std::monostate>;
  using ProgressStream = LatestValueStream<std::optional<LANIncomingProgress>>;

  static constexpr std::chrono::seconds kIdleLimit{300};
  static constexpr std::chrono::seconds kPinWindow{60};
  static constexpr std::size_t kRememberedCommits = 1024;
  static constexpr int kListenBacklog = 16;
  // Connections greeted that have not yet sent a whole first line; beyond this the oldest goes.
  static constexpr std::size_t kMaxUnidentifiedConnections = 8;
  // Spool names: a package arrives as "<id>.part" and is committed as "<id>.tindrel".
  static constexpr std::string_view kPartialExtension = ".part";
  // A spool folder is this prefix followed by a new UUID's text, inside the work folder.
  static constexpr std::string_view kSpoolPrefix = "lan-";

  using Options = LANReceiverOptions;

  // What a hosted PIN exchange starts from.
  struct PinAttempt {
    std::string invite;
    TimePoint armedUntil;
  };

  // PIN hosting as it stands: `armed` when a new exchange would be offered now.
  struct PinHosting {
    bool armed = false;
    TimePoint armedUntil = TimePoint::min();
    std::optional<std::string> invite;
    std::size_t recentAttempts = 0;  // hosted exchanges begun in the last 300 s
    std::shared_ptr<LANPinPrompt> prompt;
  };

  // Marks a socket as the connection being served for as long as it lives, so that a cancel,
  // a stop or a disarm can end that connection at once.
  class ServedConnection {
   public:
    ServedConnection(ServedConnection&& other) noexcept
        : receiver_(std::exchange(other.receiver_, nullptr)) {}
    ServedConnection& operator=(ServedConnection&&) = delete;
    ServedConnection(const ServedConnection&) = delete;
    ServedConnection& operator=(const ServedConnection&) = delete;
    ~ServedConnection();

   private:
    friend class LANReceiver;
    explicit ServedConnection(LANReceiver* receiver) : receiver_(receiver) {}
    LANReceiver* receiver_;
  };

  // Binds, listens and starts serving. Throws LANError::unavailable when there is no usable
  // address or socket, and the file system's error when the spool cannot be made.
  static std::shared_ptr<LANReceiver> create(const std::filesystem::path& workFolder,
                                             const platform::Key256& token, Options options = {});
  // Closes the receiver (its spool goes too, unless it is kept) and waits for the worker to
  // finish.
  ~LANReceiver();
  LANReceiver(const LANReceiver&) = delete;
  LANReceiver& operator=(const LANReceiver&) = delete;

  const formats::LANPeer& peer() const { return peer_; }
  const std::string& addressHex() const { return addressHex_; }
  const std::filesystem::path& spool() const { return spool_; }
  const platform::Clock& clock() const { return clock_; }
  // Free bytes where the spool lives; throws the system's error when it cannot be read.
  std::optional<std::uint64_t> availableCapacity() const;

  bool isListening() const;
  // Listening, and less than 300 s since the last activity.
  bool isLive() const;
  // Accepted connections that have ended, each with its files settled (a part file of a failed
  // package removed, its interrupted progress published): what a watcher waits for after a
  // sender has given up.
  std::uint64_t finishedConnections() const;

  void stop();
  void close();
  // From now on closing leaves the spool folder and its committed packages in place, for the
  // owner to open at its next start; only partial packages go.
  void keepSpoolOnClose();
  // Stops, unless a package is arriving or committed packages wait; then nothing changes and
  // the answer is false. Packages offered meanwhile are refused.
  bool stopUnlessBusy();

  // The committed packages waiting in the spool, by name. Throws the file system's error.
  std::vector<std::filesystem::path> waitingPackages() const;
  ArrivalStream packageArrivals();
  ProgressStream progressUpdates();
  void publishIncoming(std::optional<LANIncomingProgress> progress);
  // Ends the package arriving now, if any: its connection is reset at once, so the sender
  // learns, and nothing of it is kept. False when nothing was arriving.
  bool cancelIncoming();

  std::optional<std::string> activeLinkedCode();
  void checkLinkable(const std::string& code);
  void recordLink(const std::string& code);
  // Real activity of the linked device keeps the receiver awake; anything else does not.
  void touchLink(const std::string& code);
  // Counts as activity: a package admitted or arriving, a pairing completed.
  void noteActivity();

  // PIN hosting.
  void armPIN(const std::string& ownCode);
  // Ends the window; a hosted exchange is rejected and its connection reset.
  void disarmPIN();
  PinHosting pinHosting() const;
  PinAttempt beginPINAttempt();
  void installHostedPIN(TimePoint armedUntil, std::shared_ptr<LANPinPrompt> prompt);
  // The hosted exchange succeeded: link `code` and close the window.
  void completePINLink(const std::string& code);
  void endHostedPIN(const std::shared_ptr<LANPinPrompt>& prompt);

  // Publishes this receiver on the local network under `name` (kMacServiceName here).
  void advertise(std::shared_ptr<platform::dnssd::DnsSd> dnssd, const std::string& name);
  // The TXT record as it should read now: the session id, and the PIN flag while armed.
  platform::dnssd::TxtRecord txtRecord();
  void setAdvertisement(std::shared_ptr<LANReceiverAdvertisement> advertisement);
  // Republishes the advertisement's TXT record, at once or when `at` has come (the end of a
  // PIN window, when the "pin" flag must go). The later refresh runs on a timer thread of its
  // own, never behind the connection the worker is serving. Refreshes from any number of
  // threads publish in the order their records were built, and the last one published is
  // always the newest.
  void scheduleTXTRefresh();
  void scheduleTXTRefreshAt(TimePoint at);

  // Registers `socket` as the connection being served; nothing is registered once stopped.
  [[nodiscard]] ServedConnection beginServing(int socket);

  // Spool steps of a SEND. admitPackage marks a package as arriving and tells whether `id` was
  // committed before; nothing after the mark can throw, so its caller owns the mark from the
  // moment the call returns. checkReceiving throws once the package must stop arriving
  // (stopped, idle or cancelled); commitPackage moves part to final and remembers the id;
  // endPackage clears the mark however the package ended.
  bool admitPackage(const std::string& id);
  void checkReceiving() const;
  void commitPackage(const std::filesystem::path& part, const std::filesystem::path& final,
                     const std::string& id);
  void endPackage();
  void purgePartialFiles();

 private:
  using Guard = std::unique_lock<std::mutex>;

  // Every var field; read and written only under mutex_.
  struct State {
    TimePoint activity;
    bool listening = true;
    bool receivingPackage = false;
    bool committingPackage = false;
    bool admissionsHeld = false;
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

  // A connection greeted by the worker whose first line is still arriving.
  struct Unidentified {
    platform::UniqueFd socket;
    sockaddr_in address{};
    std::string nonce;
    std::string line;
    bool ascii = true;
    TimePoint deadline;
  };

  struct Bound;
  LANReceiver(const platform::Clock& clock, std::filesystem::path spool, Bound bound,
              LANReceiverOptions options);

  bool isLiveLocked(const Guard& guard) const;
  std::optional<StopHandoff> stopLocked(const Guard& guard);
  void finishStop(std::optional<StopHandoff> handoff);
  void linkLocked(const Guard& guard, const std::string& code);
  // Resets the connection being served: the sender sees a reset, not a wait.
  void abortActiveClientLocked(const Guard& guard);
  void removeObserver(std::uint64_t id);
  void removeProgressObserver(std::uint64_t id);
  std::shared_ptr<LANReceiverAdvertisement> currentAdvertisement();
  void publishPendingTXTRecords();
  void refreshAtWindowEnd() noexcept;
  // Whether committed packages wait, or might: a spool that cannot be listed counts as holding
  // some unless it is gone.
  bool spoolMayHoldPackages() const;

  // Worker.
  void run();
  void acceptClients();
  void readFirstLines(const std::vector<short>& events);
  enum class FirstLine { waiting, whole, tooLong, late, closed };
  FirstLine readFirstLine(Unidentified& connection);
  void dropLateConnections();
  void serve(Unidentified connection);
  void connectionFinished();
  void timerTick();
  void wakeWorker();
  void post(std::function<void()> task);

  const platform::Clock& clock_;
  const std::filesystem::path spool_;
  formats::LANPeer peer_;
  std::string addressHex_;
  const std::chrono::milliseconds tickInterval_;
  const std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> capacity_;

  mutable std::mutex mutex_;
  State state_;
  std::uint64_t nextObserverID_ = 0;
  std::atomic<std::uint64_t> finishedConnections_{0};

  std::atomic<bool> keepSpool_{false};

  // Worker plumbing; guarded by workerMutex_, never held with mutex_ across I/O.
  std::mutex workerMutex_;
  std::deque<std::function<void()>> tasks_;
  bool listenerClosing_ = false;
  bool workerExiting_ = false;
  // Only the worker touches these after construction.
  platform::UniqueFd listenSocket_;
  std::deque<Unidentified> unidentified_;
  const platform::UniqueFd wakeFd_;
  std::thread worker_;

  // Taken before mutex_ when both are held, and never across a hand-over to the advertisement.
  std::mutex advertisementMutex_;
  std::shared_ptr<LANReceiverAdvertisement> advertisement_;
  // The newest record not yet handed over, and whether a thread is handing records over now.
  std::optional<platform::dnssd::TxtRecord> pendingTXTRecord_;
  bool publishingTXTRecords_ = false;

  // Last, so that its thread has ended before anything it reaches goes.
  DeadlineTimer pinWindowEnd_;
};

}  // namespace tindrel::lan
