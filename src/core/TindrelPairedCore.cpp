#include "core/TindrelPairedCore.h"

#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <utility>

#include "core/CableSend.h"
#include "core/LANSend.h"
#include "core/PackageOpening.h"
#include "core/ProgressArithmetic.h"
#include "core/RefusedPackages.h"
#include "core/RelayCheck.h"
#include "core/RelaySend.h"
#include "core/SendProgress.h"
#include "formats/FileStamp.h"
#include "formats/PackageFormat.h"
#include "formats/TransferError.h"
#include "lan/LANError.h"
#include "lan/LANReceiver.h"
#include "platform/Log.h"
#include "platform/crypto/SecureRandom.h"

namespace tindrel::core {
namespace fs = std::filesystem;

class TindrelPairedCore::BusyFlag {
 public:
  // `cleared`, when given, hears when the flag goes down.
  BusyFlag(std::mutex& mutex, bool& flag, const char* refusal,
           std::condition_variable_any* cleared = nullptr)
      : mutex_(mutex), flag_(flag), cleared_(cleared) {
    std::lock_guard lock(mutex_);
    if (flag_) throw formats::TransferError::message(refusal);
    flag_ = true;
  }
  ~BusyFlag() {
    {
      std::lock_guard lock(mutex_);
      flag_ = false;
    }
    if (cleared_) cleared_->notify_all();
  }
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

 private:
  std::mutex& mutex_;
  bool& flag_;
  std::condition_variable_any* cleared_;
};

namespace {

fs::path cableFolderOf(const TindrelPairedCoreConfiguration& configuration) {
  if (configuration.cable) return *configuration.cable;
  return configuration.work / TindrelPairedCore::kDefaultCableFolderName;
}

}  // namespace

TindrelPairedCore::TindrelPairedCore(TindrelPairedCoreConfiguration configuration,
                                     platform::http::HttpClient& http,
                                     platform::keychain::Keychain& keychain)
    : origin_(std::move(configuration.origin)),
      platform_(std::move(configuration.platform)),
      work_(configuration.work.lexically_normal()),
      cable_(cableFolderOf(configuration)),
      partSize_(configuration.partSize),
      receiverOptions_(std::move(configuration.receiverOptions)),
      dnssd_(std::move(configuration.dnssd)),
      sync_(std::move(configuration.sync)),
      store_(work_, keychain),
      codes_(store_),
      relay_(http, origin_, store_),
      staging_([this] {
        formats::removeAbandonedStaging(work_, receivedFolder());
        // What an earlier run prepared there no send of this run can resume.
        pending_.removeUnusedPackages(work_ / kOutgoingFolderName);
      }),
      unrecorded_(work_ / UnrecordedReceipts::kFileName),
      keptSpools_(keychain) {}

TindrelPairedCore::~TindrelPairedCore() {
  // What the receiver committed and no check opened yet stays, with its kept secret, for the
  // next start to open: a quit waits for no package to be opened.
  if (localReceiver_) localReceiver_->keepSpoolOnClose();
}

// ---- receive codes

std::string TindrelPairedCore::makeReceiveCode(std::stop_token stop) {
  if (!origin_) return makeLocalReceiveCode();
  return makeRelayReceiveCode(stop);
}

std::string TindrelPairedCore::advertisedName() const {
  if (platform_ == "ios") return "Tindrel on iPhone";
  if (platform_ == "mac") return "Tindrel on Mac";
  return "Tindrel device";
}

std::string TindrelPairedCore::makeLocalReceiveCode() {
  std::lock_guard replacing(replaceMutex_);
  return replaceLocalReceiver();
}

std::string TindrelPairedCore::replaceLocalReceiver() {
  const platform::Key256 token = platform::randomKey256();
  platform::Key256 secret = platform::randomKey256();
  // Until it replaces the current one nothing else holds the new receiver, so any failure below
  // destroys it, which closes it.
  std::shared_ptr<lan::LANReceiver> fresh =
      lan::LANReceiver::create(work_, token, receiverOptions_);
  {
    std::lock_guard lock(mutex_);
    ownSpools_.insert(fresh->spool());
  }
  const std::string code =
      formats::lanCodeText(fresh->addressHex(), fresh->peer().port, token, secret);
  // Kept before the code exists anywhere else, so every package sealed for it can be opened
  // after this run, however it ends.
  try {
    keptSpools_.keep(fresh->spool(), secret);
  } catch (const std::exception& refusal) {
    // Then the quit opens what waits (openSpoolAtQuit), and a later start tells what a kill
    // left, since nothing can open it by then.
    KeptSpools::markUnkept(fresh->spool());
    {
      std::lock_guard lock(mutex_);
      unkeptSpools_.insert(fresh->spool());
    }
    platform::log(platform::LogCategory::engine, platform::LogLevel::warning,
                  std::string("spool: the keychain refused the spool's secret; packages waiting "
                              "at the end of this run are opened at the quit: ") +
                      refusal.what());
  }
  ::explicit_bzero(secret.data(), secret.size());
  try {
    if (const auto current = localReceiver()) {
      // A package arriving or waiting keeps the current receiver, and its code, in place.
      if (!current->stopUnlessBusy()) throw lan::LANError::pending();
      current->close();
      keptSpools_.forget(current->spool());
    }
  } catch (...) {
    keptSpools_.forget(fresh->spool());
    throw;
  }
  {
    std::lock_guard lock(mutex_);
    localReceiver_ = fresh;
    localReceiveCode_ = code;
  }
  if (dnssd_) fresh->advertise(dnssd_, advertisedName());
  return code;
}

std::shared_ptr<lan::LANReceiver> TindrelPairedCore::localReceiver() {
  std::lock_guard lock(mutex_);
  return localReceiver_;
}

std::optional<std::string> TindrelPairedCore::localReceiveCode() {
  std::lock_guard lock(mutex_);
  return localReceiveCode_;
}

std::shared_ptr<lan::LANReceiver> TindrelPairedCore::receiverServing(const std::string& code) {
  std::lock_guard lock(mutex_);
  if (!localReceiveCode_ || *localReceiveCode_ != code) return nullptr;
  return localReceiver_;
}

std::string TindrelPairedCore::makeRelayReceiveCode(std::stop_token stop) {
  const CreateResponse session = relay_.createSession(platform_, stop);
  const std::string code =
      formats::relayCodeText(session.id, session.joinCode, platform::randomKey256());
  try {
    store_.write(PairingStore::receiverName(session.id), session.key);
  } catch (const platform::keychain::KeychainError&) {
    throw formats::TransferError::message(kCodeNotMade);
  }
  try {
    // The earlier code's room stays checked, and what was refused in it stays told.
    codes_.storeRelayCode(code);
  } catch (...) {
    // A room no code names would only take room in the keychain; the relay lets it go in time.
    try {
      store_.removeReceiverKey(session.id);
    } catch (const std::exception&) {
    }
    try {
      throw;
    } catch (const platform::keychain::KeychainError&) {
      throw formats::TransferError::message(kCodeNotMade);
    }
  }
  return code;
}

void TindrelPairedCore::storeCableReceiveCode(const std::string& code) {
  try {
    codes_.storeCableCode(code);
  } catch (const platform::keychain::KeychainError&) {
    throw formats::TransferError::message(kCodeNotMade);
  }
}

void TindrelPairedCore::writePairingFile(const std::string& name, const std::string& value) {
  if (name == PairingStore::kLatestWireless || name == PairingStore::kLatestCable ||
      name == PairingStore::kEarlierWireless || name == PairingStore::kEarlierCable) {
    throw std::invalid_argument("receive codes are kept by ReceiveCodes");
  }
  store_.write(name, value);
}

std::optional<std::string> TindrelPairedCore::currentReceiveCode(CodeKind kind) {
  if (kind == CodeKind::wireless && !origin_) return currentLocalReceiveCode();
  if (auto code = codes_.latest(kind)) return code->full;
  return std::nullopt;
}

std::optional<std::string> TindrelPairedCore::currentLocalReceiveCode() {
  std::shared_ptr<lan::LANReceiver> receiver;
  std::optional<std::string> code;
  {
    std::lock_guard lock(mutex_);
    receiver = localReceiver_;
    code = localReceiveCode_;
  }
  if (!receiver) return std::nullopt;
  if (receiver->isLive()) return code;
  try {
    if (!receiver->waitingPackages().empty()) return code;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// ---- sending

std::vector<fs::path> TindrelPairedCore::sendFiles(const std::string& code,
                                                   const std::vector<fs::path>& files,
                                                   const ProgressCallback& progress,
                                                   const StatusCallback& status,
                                                   std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    if (sending_) throw formats::TransferError::message(kAlreadySending);
  }
  if (files.empty()) throw formats::TransferError::message(kNoFiles);
  BusyFlag busy(mutex_, sending_, kAlreadySending);
  const StagingSweep::Use staging(staging_);

  const formats::PairCode parsed = formats::PairCode::parse(code);
  std::vector<SourceFile> sources;
  for (const auto& file : files) sources.push_back({file, formats::FileStamp::of(file)});

  std::vector<formats::QueuedItem> items;
  std::optional<std::vector<std::int64_t>> networkSizes;
  if (parsed.peer) networkSizes.emplace();
  for (const auto& source : sources) {
    const std::int64_t plain = source.stamp.size;
    const std::int64_t total =
        parsed.isCable() ? plain : saturatingAdd(plain, formats::estimatedPackageSize(plain));
    items.push_back({source.url.filename().string(), total});
    if (networkSizes) networkSizes->push_back(formats::estimatedPackageSize(plain));
  }
  SendProgress list(formats::TindrelTransferFileProgress::queuedList(items, networkSizes),
                    progress);
  list.publish(SendProgress::kPreparingFilesPhase);

  if (parsed.peer) {
    if (currentReceiveCode(CodeKind::wireless) == parsed.full)
      throw formats::TransferError::message(kOwnCode);
    LANSendTarget target{parsed, work_ / kOutgoingFolderName, work_, [this, &parsed] {
                           // Keeps our receiver awake while it is linked to this very peer.
                           if (const auto receiver = localReceiver()) {
                             receiver->touchLink(parsed.full);
                           }
                         }};
    sendOverLAN(target, sources, list, status, stop);
    return {};
  }
  if (parsed.room && parsed.token) {
    const RelaySendTarget target{parsed, platform_, work_ / kOutgoingFolderName, work_, partSize_};
    sendThroughRelay(relay_, store_, pending_, target, sources, list, status, stop);
    return {};
  }
  if (currentReceiveCode(CodeKind::cable) == parsed.full)
    throw formats::TransferError::message(kOwnCode);
  return writeCablePackages(sources, parsed.secret, cable_, work_, list, status, stop);
}

// ---- receiving

std::vector<fs::path> TindrelPairedCore::openPackages(const std::vector<fs::path>& packages,
                                                      const platform::Key256& secret, bool discard,
                                                      const ProgressCallback& progress,
                                                      const StatusCallback& status,
                                                      std::stop_token stop) {
  const StagingSweep::Use staging(staging_);
  return core::openPackages(packages, secret, discard, receivedFolder(), progress, status, stop);
}

std::vector<fs::path> TindrelPairedCore::openCablePackages(const std::vector<fs::path>& packages,
                                                           const platform::Key256& secret,
                                                           const ProgressCallback& progress,
                                                           const StatusCallback& status,
                                                           std::stop_token stop) {
  const StagingSweep::Use staging(staging_);
  std::vector<platform::Key256> known{secret};
  for (const platform::Key256& earlier : codes_.earlierCableSecrets()) known.push_back(earlier);
  std::vector<platform::Key256> secrets;
  for (const fs::path& package : packages) {
    const auto fitting =
        known.size() == 1 ? std::nullopt : formats::PackageFormat::fittingSecret(package, known);
    secrets.push_back(known[fitting.value_or(0)]);
  }
  return core::openPackages(packages, secrets, false, receivedFolder(), progress, status, stop);
}

std::vector<fs::path> TindrelPairedCore::checkForFiles(const std::string& code,
                                                       const ProgressCallback& progress,
                                                       const StatusCallback& status,
                                                       std::stop_token stop) {
  BusyFlag busy(mutex_, receiving_, kAlreadyChecking, &checkEnded_);
  const StagingSweep::Use staging(staging_);
  const formats::PairCode parsed = formats::PairCode::parse(code);
  if (parsed.peer) return checkLocalSpool(parsed, progress, status, stop);
  return checkRelay(parsed, progress, status, stop);
}

KeptSpools::Opened TindrelPairedCore::openLeftSpools() {
  std::lock_guard opening(leftSpoolsMutex_);
  const StagingSweep::Use staging(staging_);
  std::vector<fs::path> left;
  {
    // A receiver made meanwhile either is among this engine's own by now or made its spool
    // after the look: never is a live spool taken for a left one.
    std::lock_guard replacing(replaceMutex_);
    std::set<fs::path> own;
    {
      std::lock_guard lock(mutex_);
      own = ownSpools_;
    }
    left = KeptSpools::spoolsIn(work_, own);
  }
  const KeptSpools::Opened opened = keptSpools_.openSpools(
      left, receivedFolder(), [this](const fs::path& restored) { unrecorded_.add(restored); },
      sync_);
  if (opened.files + opened.refused > 0) {
    platform::log(platform::LogCategory::engine, platform::LogLevel::info,
                  "spool: opened " + std::to_string(opened.files) + " files and refused " +
                      std::to_string(opened.refused) + " packages that an earlier run left");
  }
  return opened;
}

void TindrelPairedCore::removeUnopenableSpools(const std::vector<fs::path>& spools) noexcept {
  std::lock_guard opening(leftSpoolsMutex_);
  keptSpools_.removeSpools(spools);
}

bool TindrelPairedCore::spoolSecretUnkept() {
  std::lock_guard lock(mutex_);
  return localReceiver_ && unkeptSpools_.contains(localReceiver_->spool());
}

std::size_t TindrelPairedCore::openSpoolAtQuit(std::stop_token stop,
                                               const ProgressCallback& progress) noexcept {
  const auto logQuit = [](platform::LogLevel level, const std::string& message) {
    platform::log(platform::LogCategory::engine, level, "spool at quit: " + message);
  };
  try {
    std::shared_ptr<lan::LANReceiver> receiver;
    std::optional<std::string> code;
    {
      std::lock_guard lock(mutex_);
      if (!localReceiver_ || !localReceiveCode_ || !unkeptSpools_.contains(localReceiver_->spool()))
        return 0;
      receiver = localReceiver_;
      code = localReceiveCode_;
    }
    const fs::path spool = receiver->spool();
    // Nothing arrives from here on, so what is listed below is all there is.
    receiver->stop();
    const formats::PairCode parsed = formats::PairCode::parse(*code);
    try {
      // A keychain that refused once may keep it now; the next start then opens the spool and
      // the quit waits for nothing.
      keptSpools_.keep(spool, parsed.secret);
      KeptSpools::clearUnkept(spool);
      std::lock_guard lock(mutex_);
      unkeptSpools_.erase(spool);
      return 0;
    } catch (const std::exception&) {
    }
    // A check stopped by the quit may still be opening the same packages: this waits for it.
    std::optional<BusyFlag> busy;
    while (!busy) {
      {
        std::unique_lock lock(mutex_);
        if (!checkEnded_.wait(lock, stop, [this] { return !receiving_; })) {
          logQuit(platform::LogLevel::warning, "stopped while a check was still running");
          return 0;
        }
      }
      try {
        busy.emplace(mutex_, receiving_, kAlreadyChecking, &checkEnded_);
      } catch (const formats::TransferError&) {
        // Another check began in between: wait for that one too.
      }
    }
    const StagingSweep::Use staging(staging_);
    const std::vector<fs::path> packages = receiver->waitingPackages();
    if (packages.empty() || stop.stop_requested()) return 0;
    std::vector<formats::TransferError> refused;
    const std::size_t opened =
        core::openPackages(
            packages, parsed.secret, true, receivedFolder(), progress, {}, stop,
            [this](const fs::path& file) { unrecorded_.add(file); }, sync_, &refused)
            .size();
    logQuit(platform::LogLevel::info, "opened " + std::to_string(opened) + " of " +
                                          std::to_string(packages.size()) + " packages");
    return opened;
  } catch (const std::exception& failure) {
    logQuit(platform::LogLevel::warning, std::string("not all opened: ") + failure.what());
  } catch (...) {
    logQuit(platform::LogLevel::warning, "not all opened");
  }
  return 0;
}

void TindrelPairedCore::refusalsTold(const std::vector<UntoldRefusal>& refusals) noexcept {
  try {
    // Not beside a running check, which reads and writes the same records: one refused for good
    // meanwhile stays untold and is told once more.
    BusyFlag busy(mutex_, receiving_, kAlreadyChecking, &checkEnded_);
    for (const UntoldRefusal& refusal : refusals) {
      RefusedPackages(store_, refusal.room).markTold(refusal.fileId, refusal.record);
    }
  } catch (...) {
  }
}

std::vector<fs::path> TindrelPairedCore::checkLocalSpool(const formats::PairCode& code,
                                                         const ProgressCallback& progress,
                                                         const StatusCallback& status,
                                                         std::stop_token stop) {
  std::shared_ptr<lan::LANReceiver> receiver;
  {
    std::lock_guard lock(mutex_);
    // A stopped receiver still counts: what it committed before stopping is opened under its
    // code.
    if (localReceiver_ && localReceiveCode_ == code.full) receiver = localReceiver_;
  }
  if (!receiver) throw lan::LANError::expired();
  // Each package is gone once opened, so its file is kept in the list until its entry is written.
  std::vector<formats::TransferError> refused;
  std::vector<fs::path> restored = core::openPackages(
      receiver->waitingPackages(), code.secret, true, receivedFolder(), progress, status, stop,
      [this](const fs::path& file) { unrecorded_.add(file); }, sync_, &refused);
  // A refused package is gone: the user must learn that something sent here did not arrive,
  // as from a relay check.
  if (!refused.empty()) throw RefusedPackageError(refusalsTogether(refused), std::move(restored));
  return restored;
}

std::vector<fs::path> TindrelPairedCore::checkRelay(const formats::PairCode& code,
                                                    const ProgressCallback& progress,
                                                    const StatusCallback& status,
                                                    std::stop_token stop) {
  // A cable code, a relay code made on another device and an earlier code of this one all end
  // here, as does any relay code without a relay.
  auto current = origin_ ? codes_.currentRoom(code) : std::nullopt;
  if (!current) throw formats::TransferError::message(kNoReceiveCode);
  RelayInbox inbox{{std::move(*current)}, receivedFolder(), partSize_, sync_, {}, {}};
  std::optional<formats::TransferError> earlierUnread;
  try {
    for (RelayRoom& room : codes_.earlierRooms(code)) inbox.rooms.push_back(std::move(room));
  } catch (const std::exception&) {
    // The current code's files still arrive; the user learns that the earlier ones did not.
    earlierUnread = formats::TransferError::message(kEarlierCodesUnread);
  }
  std::vector<std::string> goingRooms;
  inbox.roomGone = [&goingRooms](const RelayRoom& room) { goingRooms.push_back(room.room); };
  inbox.roomDone = [&goingRooms](const RelayRoom& room) {
    if (room.leaving) goingRooms.push_back(room.room);
  };
  std::vector<fs::path> restored;
  try {
    restored = checkRelayInbox(relay_, store_, inbox, progress, status, stop);
  } catch (const RefusedPackageError& refused) {
    codes_.letGo(goingRooms, code);
    if (!earlierUnread) throw;
    throw RefusedPackageError(refusalsTogether({refused, *earlierUnread}), refused.restored(),
                              refused.untold());
  } catch (...) {
    codes_.letGo(goingRooms, code);
    throw;
  }
  codes_.letGo(goingRooms, code);
  if (earlierUnread) throw RefusedPackageError(*earlierUnread, std::move(restored));
  return restored;
}

}  // namespace tindrel::core
