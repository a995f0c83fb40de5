/*
 * Puts the transfer model, the browse of nearby devices and the clipboard behind the
 * LocalNetworkPort interface. The public overrides are what the page reads and triggers, while the
 * protected ones are steps reached through the base class. Results of the asynchronous steps go
 * back to the base with the run number that started them. The order of the data members matters,
 * since the browse is constructed from the DnsSd pointer.
 */
#pragma once

#include <QPointer>
#include <memory>

#include "app/ports/LocalNetworkPort.h"
#include "app/ports/NearbyBrowse.h"
#include "controller/LatestStop.h"
#include "controller/MacTransfer.h"
#include "platform/dnssd/DnsSd.h"

class QClipboard;

namespace tindrel::app {

// The local-network page's view of the real transfer model, with the window's browse of nearby
// devices over `dnssd` (which also resolves a device chosen for PIN pairing).
class MacLocalNetworkPort final : public LocalNetworkPort {
  Q_OBJECT

 public:
  // `clipboard` may be null: pasting then gives nothing.
  MacLocalNetworkPort(controller::MacTransfer* model, std::shared_ptr<platform::dnssd::DnsSd> dnssd,
                      QClipboard* clipboard, QObject* parent = nullptr);
  // Stops the browse and waits for its worker thread to end.
  ~MacLocalNetworkPort() override;

  bool busy() const override;
  QString wirelessPeerCode() const override;
  bool openingPIN() const override;
  bool pinArmed() const override;
  QString wirelessReceiveCode() const override;
  bool wirelessReceiveEnabled() const override;
  bool wirelessCodeExpired() const override;
  QString noticeText() const override;
  bool noticeIsError() const override;
  QStringList selectedFiles() const override;
  QAbstractItemModel* restoredModel() const override;
  QString sendCode() const override;
  // Empty while no file is coming in.
  std::optional<Incoming> incoming() const override;
  bool restoreFailed() const override;
  std::shared_ptr<lan::LANPinPrompt> hostedPrompt() const override;
  std::shared_ptr<lan::LANPinPrompt> outgoingPrompt() const override;
  TimePoint now() const override;
  platform::dnssd::Availability nearbyAvailability() const override;

  void retryOpening() override;
  void chooseFiles() override;
  void sendFiles() override;
  void removeSelectedFile(const QString& path) override;
  void disconnectPeer() override;
  void setSendCode(const QString& code) override;
  void pasteSendCode() override;
  void openFile(const QString& path) override;
  void revealFile(const QString& path) override;
  void saveFileAs(const QString& path) override;

 protected:
  void createWirelessCode() override;
  void armPIN() override;
  void startPINPairing(const Peer& peer) override;
  void cancelPIN() override;
  void cancelIncoming(const QString& receiveCode) override;
  QString clipboardText() const override;
  // `run` is not interpreted here. It goes back unchanged with the result, so the base can match
  // an answer to its request.
  void startLink(const QString& code, std::uint64_t run) override;
  void startCheck(const QString& code, std::uint64_t run) override;
  void startBrowse() override;
  void stopBrowse() override;

 private:
  // Take a weak `self` instead of being members, because they can resume after the port has been
  // destroyed.
  static QCoro::Task<void> link(QPointer<MacLocalNetworkPort> self, QString code,
                                std::uint64_t run);
  static QCoro::Task<void> check(QPointer<MacLocalNetworkPort> self, QString code,
                                 std::uint64_t run);

  // Not owned. It turns null when the model is destroyed, which the getters and actions test
  // before each use.
  QPointer<controller::MacTransfer> model_;
  // Must stay declared before browse_, which is initialised from it. May be null: browsing and PIN
  // pairing then do nothing.
  std::shared_ptr<platform::dnssd::DnsSd> dnssd_;
  // Shown once the model is gone.
  controller::TransferFileListModel* noFiles_;
  // Not owned; a clipboard that is destroyed reads as null, like one that was never given.
  QPointer<QClipboard> clipboard_;
  // Its callback points back into this port, so the destructor stops it before the members are
  // destroyed.
  NearbyBrowse browse_;
  // Renewed by check() for a new request, which stops the previous one.
  controller::LatestStop peerCheckStop_;
};

}  // namespace tindrel::app
