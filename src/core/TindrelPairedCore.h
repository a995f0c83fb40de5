#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/KeptSpools.h"
#include "core/PackageUpload.h"
#include "core/PairingStore.h"
#include "core/PendingUploads.h"
#include "core/ReceiveCodes.h"
#include "core/RefusedPackages.h"
#include "core/RelayCheck.h"
#include "core/RelayClient.h"
#include "core/StagingSweep.h"
#include "core/TransferCallbacks.h"
#include "core/UnrecordedReceipts.h"
#include "formats/DurableFiles.h"
#include "formats/FileUtilities.h"
#include "formats/PairCode.h"
#include "lan/LANPinPrompt.h"
#include "lan/LANReceiver.h"
#include "platform/Bytes.h"
#include "platform/http/HttpClient.h"
#include "platform/keychain/Keychain.h"

namespace tindrel::core {

struct TindrelPairedCoreConfiguration {
  // The relay's https origin; without one the engine works over the local network only.
  std::optional<std::string> origin;
  // Sent to the relay and choosing the name the local receiver advertises.
  std::string platform = "mac";
  std::filesystem::path work;
  // Where cable packages go; by default a folder of that name in the work folder.
  std::optional<std::filesystem::path> cable;
  // The upload part and download range size. Only tests change it.
  std::int64_t partSize = kRelayPartSize;
  // How local receivers pick their address and read time; the real machine's by default.
  lan::LANReceiverOptions receiverOptions;
  // Where local receivers are advertised; nothing is advertised without it.
  std::shared_ptr<platform::dnssd::DnsSd> dnssd;
  // Makes received files durable before their package goes or their marker is written.
  formats::DurableSync sync = formats::durableFilesUnder;
};

// The transfer engine: receive codes, sending and receiving by relay, local network or cable
// folder, and the pairing store. Its long operations block the calling worker thread; its state
// sits behind one mutex that is never held across file or network work or a callback, so other
// calls go on while a send waits on the network. A second send, or a second check for files,
// is refused rather than interleaved.
class TindrelPairedCore {
 public:
  static constexpr std::string_view kDefaultCableFolderName = "usb-packages";
  static constexpr std::string_view kOutgoingFolderName = "outgoing";
  static constexpr std::string_view kReceivedFolderName = "received";
  static constexpr char kAlreadySending[] = "A transfer is already sending.";
  static constexpr char kNoFiles[] = "Choose files to send.";
  static constexpr char kAlreadyChecking[] = "Tindrel is already checking for files.";
  static constexpr char kNoReceiveCode[] = "Create the wireless receive code on this device first.";
  static constexpr char kCodeNotMade[] =
      "The new code could not be made: Tindrel could not use the keyring. Unlock it and try "
      "again.";
  static constexpr char kEarlierCodesUnread[] =
      "Files sent to earlier codes were not checked: Tindrel could not use the keyring. Unlock "
      "it and check again.";

  // Does no file or network work and cannot fail.
  TindrelPairedCore(TindrelPairedCoreConfiguration configuration, platform::http::HttpClient& http,
                    platform::keychain::Keychain& keychain);
  ~TindrelPairedCore();
  TindrelPairedCore(const TindrelPairedCore&) = delete;
  TindrelPairedCore& operator=(const TindrelPairedCore&) = delete;

  const std::filesystem::path& work() const { return work_; }
  const std::filesystem::path& cable() const { return cable_; }
  std::filesystem::path receivedFolder() const { return work_ / kReceivedFolderName; }

  // A new wireless receive code: a relay room with a relay, else a local receiver. A relay code
  // that cannot be kept beside the earlier ones (a keychain that fails) is not made: it fails
  // with kCodeNotMade, and the current and earlier codes all stay.
  std::string makeReceiveCode(std::stop_token stop = {});
  // Keeps `code`, a cable code made by the caller, as this device's current cable code, the one
  // it replaces among the earlier ones. Fails with kCodeNotMade when the keychain fails; every
  // code then stays as it was.
  void storeCableReceiveCode(const std::string& code);
  // This device's current code for wireless or cable receiving; nothing on any failure.
  std::optional<std::string> currentReceiveCode(CodeKind kind);

  // Sends every file as one package to the receiver the code names. Returns the cable packages
  // written (none for a wireless send).
  std::vector<std::filesystem::path> sendFiles(const std::string& code,
                                               const std::vector<std::filesystem::path>& files,
                                               const ProgressCallback& progress,
                                               const StatusCallback& status,
                                               std::stop_token stop = {});

  std::vector<std::filesystem::path> openPackages(
      const std::vector<std::filesystem::path>& packages, const platform::Key256& secret,
      bool discard, const ProgressCallback& progress, const StatusCallback& status,
      std::stop_token stop = {});
  // Opens packages the user chose, made for the cable code `secret` belongs to or for any
  // earlier cable code of this device, each under the secret its header fits. One that fits
  // none is read under `secret`, and fails as a package for another code does.
  std::vector<std::filesystem::path> openCablePackages(
      const std::vector<std::filesystem::path>& packages, const platform::Key256& secret,
      const ProgressCallback& progress, const StatusCallback& status, std::stop_token stop = {});

  // Fetches and restores what waits for this device's receive code.
  std::vector<std::filesystem::path> checkForFiles(const std::string& code,
                                                   const ProgressCallback& progress,
                                                   const StatusCallback& status,
                                                   std::stop_token stop = {});

  // Files a check opened from the local receiver's spool whose activity entry may not be written
  // yet (UnrecordedReceipts): the caller forgets them once the history names them, and records
  // at start what a killed run left.
  std::vector<std::filesystem::path> unrecordedReceipts() const { return unrecorded_.list(); }
  void receiptsRecorded(const std::vector<std::filesystem::path>& files) noexcept {
    unrecorded_.forget(files);
  }

  // Opens what the spools of earlier runs hold, as a check would have (a quit or a kill came
  // before it), listing each file with unrecordedReceipts() before its package goes; then
  // removes those spools and their kept secrets. A spool of this engine's own receivers is left
  // alone. Blocks on file work and the keychain, so it belongs on a worker, before the
  // unrecorded receipts are read at start.
  KeptSpools::Opened openLeftSpools();
  // Removes, with their kept items, the spools openLeftSpools() found unopenable, once the user
  // has been told of them.
  void removeUnopenableSpools(const std::vector<std::filesystem::path>& spools) noexcept;

  // Whether the keychain refused to keep the secret of the current receiver's spool, so that
  // nothing after this run could open what it holds. Reads memory only.
  bool spoolSecretUnkept();
  // For the quit, when spoolSecretUnkept(): stops the receiver, keeps its secret if the keychain
  // takes it now, and otherwise opens the committed packages as a check would (after a check
  // still running ends), listing each file with unrecordedReceipts() before its package goes.
  // Returns how many were opened. A stop ends it between two chunks or two packages; what is not
  // opened stays in the spool, which the next start tells of. Blocks on file work and the
  // keychain; never fails.
  std::size_t openSpoolAtQuit(std::stop_token stop, const ProgressCallback& progress = {}) noexcept;

  // The user has read the text of a check that ended with these refusals
  // (RefusedPackageError::untold): later checks pass those packages by in silence. Never fails;
  // a refusal that could not be marked is told again.
  void refusalsTold(const std::vector<UntoldRefusal>& refusals) noexcept;

  std::string installationKey(std::stop_token stop = {}) { return relay_.installationKey(stop); }

  // Removes the staging that a killed run left in the work and received folders, and the
  // packages an earlier run prepared for the relay, which only that run's table could resume:
  // one look at every folder ever received, so it belongs on a worker thread once the
  // application is up.
  // Only the first call does anything. A send, a check or a package opening that runs
  // meanwhile keeps its own staging: the removal waits until the last of them ends, and runs
  // on that one's thread.
  void removeAbandonedStaging() { staging_.request(); }

  // ---- local-network peers

  struct PinPairingState {
    bool armed = false;
    std::shared_ptr<lan::LANPinPrompt> prompt;
  };
  using PinPromptCallback = std::function<void(std::shared_ptr<lan::LANPinPrompt>)>;

  // Abandons the package arriving for `code`; true when one was arriving.
  bool cancelIncomingPackage(const std::string& code);
  // Opens a 60 s window in which a nearby device may pair by PIN; answers this device's code.
  std::string armPINPairing();
  PinPairingState pinPairingState();
  // Pairs with the PIN host at host:port as the side that enters the PIN. A stop rejects the
  // prompt and shuts the exchange's socket down.
  void pairWithPIN(const std::string& host, std::uint16_t port, const PinPromptCallback& prompt,
                   std::stop_token stop = {});
  // Links this device's receiver with the device behind a typed local-network code.
  void linkPeer(const std::string& code, std::stop_token stop = {});
  // Stops the receiver and tells a linked device; never fails.
  void stopLocalReceiver();
  // Asks the device behind a typed local-network code whether it holds that code. A stop shuts
  // the exchange's socket down and ends it with the cancellation error, as it does a link's.
  void checkPeer(const std::string& code, std::stop_token stop = {});

  // The receiver behind the current local-network code, kept after it stops so that what it
  // committed can still be opened; and that code.
  std::shared_ptr<lan::LANReceiver> localReceiver();
  std::optional<std::string> localReceiveCode();
  // The receiver behind `code` while that is the current local-network code, else nothing.
  // Read under one lock, so a code and a receiver that were never current together cannot be
  // paired by a change between two separate reads.
  std::shared_ptr<lan::LANReceiver> receiverServing(const std::string& code);

  std::optional<std::string> readPairingFile(const std::string& name) { return store_.read(name); }
  // Writes a marker or a key. Receive codes are not written here (std::invalid_argument): only
  // makeReceiveCode and storeCableReceiveCode keep them, with the codes they replace.
  void writePairingFile(const std::string& name, const std::string& value);

 private:
  // Sets a busy flag for the life of one operation, or refuses when it is already set.
  class BusyFlag;

  std::string makeRelayReceiveCode(std::stop_token stop);
  std::string makeLocalReceiveCode();
  // Replaces the local receiver; the caller holds replaceMutex_.
  std::string replaceLocalReceiver();
  // The current code while its receiver is live, else a new one; with the receiver behind it.
  struct LocalCode {
    std::string code;
    std::shared_ptr<lan::LANReceiver> receiver;
  };
  LocalCode liveOrNewLocalCode();
  // The name this device's receivers are advertised under.
  std::string advertisedName() const;
  std::optional<std::string> currentLocalReceiveCode();
  std::vector<std::filesystem::path> checkLocalSpool(const formats::PairCode& code,
                                                     const ProgressCallback& progress,
                                                     const StatusCallback& status,
                                                     std::stop_token stop);
  std::vector<std::filesystem::path> checkRelay(const formats::PairCode& code,
                                                const ProgressCallback& progress,
                                                const StatusCallback& status, std::stop_token stop);

  const std::optional<std::string> origin_;
  const std::string platform_;
  const std::filesystem::path work_;
  const std::filesystem::path cable_;
  const std::int64_t partSize_;
  const lan::LANReceiverOptions receiverOptions_;
  const std::shared_ptr<platform::dnssd::DnsSd> dnssd_;
  const formats::DurableSync sync_;

  PairingStore store_;
  ReceiveCodes codes_;
  RelayClient relay_;
  PendingUploads pending_;
  StagingSweep staging_;
  UnrecordedReceipts unrecorded_;
  KeptSpools keptSpools_;
  std::mutex leftSpoolsMutex_;

  // Held from the look at the current receiver through the installation of its successor, so
  // two callers that each decide to replace it cannot both install one: the second would drop
  // the first's receiver together with whatever it had spooled meanwhile. Taken before mutex_.
  std::mutex replaceMutex_;
  std::mutex mutex_;
  bool sending_ = false;
  bool receiving_ = false;
  std::shared_ptr<lan::LANReceiver> localReceiver_;
  std::optional<std::string> localReceiveCode_;
  // Every spool this engine's receivers made, which openLeftSpools() passes by.
  std::set<std::filesystem::path> ownSpools_;
  // The spools among them whose secret the keychain refused to keep.
  std::set<std::filesystem::path> unkeptSpools_;
  // Told whenever a check ends, for the quit's opening that waits for one.
  std::condition_variable_any checkEnded_;
};

}  // namespace tindrel::core
