#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "app/pages/AccountCardPresenter.h"
#include "app/pages/ActivityPresenter.h"
#include "app/pages/AllowanceCardPresenter.h"
#include "app/pages/WebLinks.h"
#include "platform/Clock.h"

namespace tindrel::account {
class MacAccount;
}

namespace tindrel::app {

class TindrelWindow;
class TransferPort;

// What the Home, Activity and Settings pages read beyond the window's own state, made with each
// window: the Activity page's presenter, the two cards, the web links, and the Home and Settings
// rules. QML
// binds to it; the rules live in PageRules, ActivityRules and CardRules.
class PagesPresenter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made with its window")
  Q_PROPERTY(tindrel::app::ActivityPresenter* activity READ activity CONSTANT)
  Q_PROPERTY(tindrel::app::AccountCardPresenter* accountCard READ accountCard CONSTANT)
  Q_PROPERTY(tindrel::app::AllowanceCardPresenter* allowanceCard READ allowanceCard CONSTANT)
  Q_PROPERTY(tindrel::app::WebLinks* webLinks READ webLinks CONSTANT)
  Q_PROPERTY(QString recentActivityTitle READ recentActivityTitle NOTIFY transfersChanged)
  Q_PROPERTY(bool receiveSwitchEnabled READ receiveSwitchEnabled NOTIFY transfersChanged)
  Q_PROPERTY(bool receiveOn READ receiveOn NOTIFY transfersChanged)
  Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY transfersChanged)
  Q_PROPERTY(QString loginError READ loginError NOTIFY transfersChanged)
  Q_PROPERTY(QString versionText READ versionText CONSTANT)

 public:
  PagesPresenter(TindrelWindow* window, TransferPort* transfers, account::MacAccount* account,
                 QObject* parent = nullptr);

  // Tests move time on a clock of their own; it must outlive the presenter.
  void setClock(const platform::Clock& clock);

  ActivityPresenter* activity() const { return activity_; }
  AccountCardPresenter* accountCard() const { return accountCard_; }
  AllowanceCardPresenter* allowanceCard() const { return allowanceCard_; }
  WebLinks* webLinks() const { return webLinks_; }

  QString recentActivityTitle() const;
  bool receiveSwitchEnabled() const;
  bool receiveOn() const;
  bool launchAtLogin() const;
  QString loginError() const;
  QString versionText() const;

  Q_INVOKABLE int heroRadarWidth(double available, double textsWidth) const;
  Q_INVOKABLE bool lowerBlockWide(double available) const;
  Q_INVOKABLE double sideColumnWidth(double available) const;

  // The "Available to receive" switch: asks the model; the switch then shows the model's value.
  Q_INVOKABLE void setReceive(bool on);
  Q_INVOKABLE void setLaunchAtLogin(bool on);

 signals:
  void transfersChanged();

 private:
  TransferPort* transfers_;
  ActivityPresenter* activity_;
  AccountCardPresenter* accountCard_;
  AllowanceCardPresenter* allowanceCard_;
  WebLinks* webLinks_;
};

}  // namespace tindrel::app
