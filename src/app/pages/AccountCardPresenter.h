#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>
#include <functional>

#include "app/pages/BrowserAnswer.h"
#include "app/pages/CardRules.h"
#include "platform/Clock.h"

namespace tindrel::account {
class MacAccount;
}

namespace tindrel::app {

// The account link card for QML: which of its three states shows, the status line (re-read every
// second, so an expiring plan turns "Free" on time), the pending code and its expiry, and the
// card's actions. Every action starts the account's operation and returns; the card shows the
// outcome only through the account's published values. Without an account the card shows the
// not-linked state and its actions do nothing.
class AccountCardPresenter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made with its window")
  // "linked", "pending" or "notLinked".
  Q_PROPERTY(QString state READ stateName NOTIFY changed)
  Q_PROPERTY(bool sandbox READ sandbox NOTIFY changed)
  Q_PROPERTY(QString statusLine READ statusLine NOTIFY statusLineChanged)
  Q_PROPERTY(bool sessionOnly READ sessionOnly NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString code READ code NOTIFY changed)
  Q_PROPERTY(QString validUntil READ validUntil NOTIFY changed)
  // Empty without a notice.
  Q_PROPERTY(QString notice READ notice NOTIFY changed)
  // Said when no browser took the sign-in page of the pending code; empty otherwise, and again
  // once that code ends (linked, expired, cancelled or replaced).
  Q_PROPERTY(QString browserNotice READ browserNotice NOTIFY browserNoticeChanged)

 public:
  // Opens the sign-in page and says what became of it. The address carries the linking code, so
  // an opener never writes it anywhere.
  using Opener = std::function<QCoro::Task<BrowserAnswer>(QUrl)>;
  static constexpr std::chrono::seconds kStatusTick{1};
  static inline const QString kNoBrowser =
      QStringLiteral("No browser could open the sign-in page. Link with your phone instead.");

  // `clock` must outlive the presenter. `openURL` opens the sign-in page (the user's browser
  // unless given).
  AccountCardPresenter(account::MacAccount* account, const platform::Clock& clock,
                       QObject* parent = nullptr, Opener openURL = {});

  void setClock(const platform::Clock& clock);
  void setTimeZone(const QTimeZone& zone);

  AccountFacts facts() const;
  AccountCardState state() const { return accountCardState(facts()); }
  QString stateName() const;
  bool sandbox() const;
  QString statusLine() const { return statusLine_; }
  bool sessionOnly() const;
  bool busy() const;
  QString code() const;
  QString validUntil() const;
  QString notice() const;
  QString browserNotice() const { return browserNotice_; }

  // "Refresh plan": the link's status, then the allowance, both forced.
  Q_INVOKABLE void refreshPlan();
  // "Unlink this computer" and "Cancel linking".
  Q_INVOKABLE void unlink();
  // "Link with iPhone".
  Q_INVOKABLE void startLink();
  // "Sign in with Google": a code first when none is pending, then its page in the browser.
  Q_INVOKABLE void openSignInPage();
  // "Copy code": the clipboard then holds the code and nothing else.
  Q_INVOKABLE void copyCode();
  // Re-reads the status line on the clock.
  Q_INVOKABLE void tick();

 signals:
  void changed();
  void statusLineChanged();
  void browserNoticeChanged();

 private:
  void accountChanged();
  void setBrowserNotice(const QString& text);
  // Drops the browser notice once the code it was about has ended.
  void dropEndedBrowserNotice();
  QCoro::Task<void> signIn();

  QPointer<account::MacAccount> account_;
  const platform::Clock* clock_;
  QTimeZone zone_ = QTimeZone::systemTimeZone();
  Opener openURL_;
  QString statusLine_;
  QString browserNotice_;
  // The code whose sign-in page no browser took.
  QString browserNoticeCode_;
  QTimer ticker_;
};

}  // namespace tindrel::app
