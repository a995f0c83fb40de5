#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimeZone>
#include <QtQml/qqmlregistration.h>
#include <functional>

#include "app/pages/CardRules.h"

namespace tindrel::account {
class MacAccount;
}

namespace tindrel::app {

class TransferPort;

// The allowance card for QML: what the allowance store publishes, in the card's rows, and the
// card's two kinds of button. The same card serves Home and Settings; `onSettings` picks the
// header button and whether "Try again" shows.
class AllowanceCardPresenter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made with its window")
  // "linkPrompt", "loading", "disabled", "linkRequired", "unavailable" or "available".
  Q_PROPERTY(QString kind READ kind NOTIFY changed)
  Q_PROPERTY(QString headerButton READ headerButton NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(bool showsTryAgain READ showsTryAgain NOTIFY changed)
  Q_PROPERTY(QString planName READ planName NOTIFY changed)
  Q_PROPERTY(QString balance READ balance NOTIFY changed)
  Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY changed)
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  Q_PROPERTY(QString transfers READ transfersText NOTIFY changed)
  Q_PROPERTY(QString resetsAt READ resetsAt NOTIFY changed)
  Q_PROPERTY(bool showsStarter READ showsStarter NOTIFY changed)
  Q_PROPERTY(bool showsRewards READ showsRewards NOTIFY changed)
  Q_PROPERTY(QString rewardCredits READ rewardCredits NOTIFY changed)

 public:
  // `showSettings` runs the header's "Account and plan".
  AllowanceCardPresenter(TransferPort* transfers, account::MacAccount* account,
                         std::function<void()> showSettings, QObject* parent = nullptr);

  void setOnSettings(bool onSettings);
  void setTimeZone(const QTimeZone& zone);
  const AllowanceCardView& view() const { return view_; }

  QString kind() const;
  QString headerButton() const { return view_.headerButton; }
  QString message() const { return view_.message; }
  bool showsTryAgain() const { return view_.showsTryAgain; }
  QString planName() const { return view_.planName; }
  QString balance() const { return view_.balance; }
  bool showsProgress() const { return view_.progress.has_value(); }
  double progress() const { return view_.progress.value_or(0); }
  QString transfersText() const { return view_.transfers; }
  QString resetsAt() const { return view_.resetsAt; }
  bool showsStarter() const { return view_.showsStarter; }
  bool showsRewards() const { return view_.showsRewards; }
  QString rewardCredits() const { return view_.rewardCredits; }

  // "Refresh", "Try again" and "Refresh balance": a forced allowance refresh.
  Q_INVOKABLE void refresh();
  // The header's button: a refresh on Settings, the Settings page elsewhere.
  Q_INVOKABLE void headerAction();

 signals:
  void changed();

 private:
  void update();

  TransferPort* transfers_;
  QPointer<account::MacAccount> account_;
  std::function<void()> showSettings_;
  bool onSettings_ = false;
  QTimeZone zone_ = QTimeZone::systemTimeZone();
  AllowanceCardView view_;
  bool first_ = true;
};

}  // namespace tindrel::app
