#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "app/ports/LocalNetworkPort.h"
#include "controller/TransferFileListModel.h"
#include "platform/Clock.h"

namespace tindrel::app {

// A LocalNetworkPort that holds the model's values as given and records the operations asked of
// it: the page's state for tests and screenshots. Its prompts are real ones, on the given clock,
// so answering them behaves as in the application.
class PlainLocalNetworkPort final : public LocalNetworkPort {
  Q_OBJECT

 public:
  struct Values {
    bool busy = false;
    QString wirelessPeerCode;
    bool openingPIN = false;
    bool pinArmed = false;
    QString wirelessReceiveCode;
    bool wirelessReceiveEnabled = false;
    bool wirelessCodeExpired = false;
    QString noticeText;
    bool noticeIsError = false;
    QStringList selectedFiles;
    QStringList restoredFiles;
    QString sendCode;
    std::optional<Incoming> incoming;
    bool restoreFailed = false;
    std::shared_ptr<lan::LANPinPrompt> hostedPrompt;
    std::shared_ptr<lan::LANPinPrompt> outgoingPrompt;
    QString clipboard;
    platform::dnssd::Availability nearbyAvailability = platform::dnssd::Availability::available;
  };

  // What the page asked of the model, in order: "createWirelessCode", "armPIN",
  // "startPINPairing:<peer id>", "cancelPIN", "cancelIncoming", "chooseFiles", "sendFiles",
  // "disconnect", "startBrowse", "stopBrowse", "linkPeer:<code>", "checkPeer:<code>", …
  QStringList calls;

  explicit PlainLocalNetworkPort(const platform::Clock& clock = platform::systemClock(),
                                 QObject* parent = nullptr);

  const Values& values() const { return values_; }
  void setValues(Values values);
  // Ends the receiver check's exchange in flight, as the model would.
  void finishLink(bool linked);
  void finishCheck(bool holdsToken);
  // Changes some values in place.
  void update(const std::function<void(Values&)>& change);

  bool busy() const override { return values_.busy; }
  QString wirelessPeerCode() const override { return values_.wirelessPeerCode; }
  bool openingPIN() const override { return values_.openingPIN; }
  bool pinArmed() const override { return values_.pinArmed; }
  QString wirelessReceiveCode() const override { return values_.wirelessReceiveCode; }
  bool wirelessReceiveEnabled() const override { return values_.wirelessReceiveEnabled; }
  bool wirelessCodeExpired() const override { return values_.wirelessCodeExpired; }
  QString noticeText() const override { return values_.noticeText; }
  bool noticeIsError() const override { return values_.noticeIsError; }
  QStringList selectedFiles() const override { return values_.selectedFiles; }
  QAbstractItemModel* restoredModel() const override { return restored_; }
  QString sendCode() const override { return values_.sendCode; }
  std::optional<Incoming> incoming() const override { return values_.incoming; }
  bool restoreFailed() const override { return values_.restoreFailed; }
  std::shared_ptr<lan::LANPinPrompt> hostedPrompt() const override { return values_.hostedPrompt; }
  std::shared_ptr<lan::LANPinPrompt> outgoingPrompt() const override {
    return values_.outgoingPrompt;
  }
  TimePoint now() const override { return clock_.now(); }
  platform::dnssd::Availability nearbyAvailability() const override {
    return values_.nearbyAvailability;
  }

  void retryOpening() override { calls << QStringLiteral("checkForFiles"); }
  void chooseFiles() override { calls << QStringLiteral("chooseFiles"); }
  void sendFiles() override { calls << QStringLiteral("sendFiles"); }
  void removeSelectedFile(const QString& path) override;
  void disconnectPeer() override { calls << QStringLiteral("disconnect"); }
  void setSendCode(const QString& code) override;
  // As the model pastes: the clipboard's text trimmed, nothing without text.
  void pasteSendCode() override;
  void openFile(const QString& path) override { calls << QStringLiteral("openFile:") + path; }
  void revealFile(const QString& path) override { calls << QStringLiteral("revealFile:") + path; }
  void saveFileAs(const QString& path) override { calls << QStringLiteral("saveFileAs:") + path; }

 protected:
  // As the model's runner, which starts the operation that makes the code at once.
  void createWirelessCode() override {
    calls << QStringLiteral("createWirelessCode");
    update([](Values& v) { v.busy = true; });
  }
  void armPIN() override { calls << QStringLiteral("armPIN"); }
  void startPINPairing(const Peer& peer) override;
  void cancelPIN() override { calls << QStringLiteral("cancelPIN"); }
  void cancelIncoming(const QString& code) override {
    calls << QStringLiteral("cancelIncoming:") + code;
  }
  QString clipboardText() const override { return values_.clipboard; }
  void startLink(const QString& code, std::uint64_t run) override;
  void startCheck(const QString& code, std::uint64_t run) override;
  void startBrowse() override { calls << QStringLiteral("startBrowse"); }
  void stopBrowse() override { calls << QStringLiteral("stopBrowse"); }

 private:
  const platform::Clock& clock_;
  Values values_;
  // values_.restoredFiles as rows, for QML.
  controller::TransferFileListModel* restored_;
  std::uint64_t linkRun_ = 0;
  std::uint64_t checkRun_ = 0;
};

}  // namespace tindrel::app
