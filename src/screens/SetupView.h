/*
 * Declares a QML type whose inputs are writable member properties and whose outputs are read-only
 * getters computed on demand. Inputs and outputs share one signal, so a changed input makes QML
 * read the bound outputs again, with no record of which input feeds which output. The price is
 * some needless evaluation, which stays cheap because the getters only apply simple rules.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "screens/ReceiverCheck.h"
#include "screens/SetupRules.h"

namespace tindrel::screens {

// The Transfer set-up page's presenter: the page binds the window's and the model's values to the
// inputs and shows the outputs, which the rules compute.
class SetupView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // Inputs. "Wireless" or "Cable"; "Send" or "Receive".
  Q_PROPERTY(QString method MEMBER method_ NOTIFY changed)
  Q_PROPERTY(QString direction MEMBER direction_ NOTIFY changed)
  Q_PROPERTY(bool hasRelay MEMBER hasRelay_ NOTIFY changed)
  Q_PROPERTY(bool wirelessRequiresPlan MEMBER requiresPlan_ NOTIFY changed)
  Q_PROPERTY(bool wirelessRestoreFailed MEMBER restoreFailed_ NOTIFY changed)
  Q_PROPERTY(bool busy MEMBER busy_ NOTIFY changed)
  Q_PROPERTY(bool stopping MEMBER stopping_ NOTIFY changed)
  Q_PROPERTY(QString progressText MEMBER progressText_ NOTIFY changed)
  Q_PROPERTY(bool hasSelection MEMBER hasSelection_ NOTIFY changed)
  Q_PROPERTY(QString sendCode MEMBER sendCode_ NOTIFY changed)
  Q_PROPERTY(bool accountLinked MEMBER accountLinked_ NOTIFY changed)
  Q_PROPERTY(bool allowanceNeedsLink MEMBER allowanceNeedsLink_ NOTIFY changed)
  Q_PROPERTY(bool hasPackages MEMBER hasPackages_ NOTIFY changed)
  // "checking", "verified", "unverified" or "" (no status).
  Q_PROPERTY(QString receiverStatus MEMBER receiverStatus_ NOTIFY changed)
  // Outputs.
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(bool showsDirectionPicker READ showsDirectionPicker NOTIFY changed)
  // "linkAccountPrompt", "receiveCard" or "sendPane".
  Q_PROPERTY(QString body READ body NOTIFY changed)
  Q_PROPERTY(bool showsRetry READ showsRetry NOTIFY changed)
  Q_PROPERTY(int sideCardWidth READ sideCardWidth NOTIFY changed)
  Q_PROPERTY(QString progressRowText READ progressRowText NOTIFY changed)
  Q_PROPERTY(bool sendGate READ sendGate NOTIFY changed)
  Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY changed)
  Q_PROPERTY(QString sendButtonText READ sendButtonText NOTIFY changed)
  Q_PROPERTY(QString chooseButtonText READ chooseButtonText NOTIFY changed)
  Q_PROPERTY(QString instruction READ instruction NOTIFY changed)
  Q_PROPERTY(bool showsLocalNetworkParts READ showsLocalNetworkParts NOTIFY changed)
  Q_PROPERTY(bool showsReadyPackages READ showsReadyPackages NOTIFY changed)
  Q_PROPERTY(QString wirelessGuideLine READ wirelessGuideLine NOTIFY changed)
  Q_PROPERTY(QString cableGuideLine READ cableGuideLine NOTIFY changed)

 public:
  using QObject::QObject;

  // A getter may depend only on members whose change emits the signal; a value from elsewhere
  // would leave the bindings showing an old answer.
  QString title() const;
  bool showsDirectionPicker() const;
  QString body() const;
  bool showsRetry() const;
  int sideCardWidth() const;
  QString progressRowText() const;
  // The gate and the enabled state are computed separately. With an unlinked account that needs
  // linking, a selection and a code, both can be true, so sendEnabled alone does not tell that the
  // button is shown.
  bool sendGate() const;
  bool sendEnabled() const;
  QString sendButtonText() const;
  QString chooseButtonText() const;
  QString instruction() const;
  bool showsLocalNetworkParts() const;
  bool showsReadyPackages() const;
  QString wirelessGuideLine() const;
  QString cableGuideLine() const;

 signals:
  // The setters Qt generates for MEMBER properties emit this only when the value differs. C++ code
  // that assigns a member directly has to emit it itself.
  void changed();

 private:
  // Both build a fresh struct on each call, and send() starts from setup().
  SetupInputs setup() const;
  SendInputs send() const;

  // The defaults describe a wireless send without a relay: until the page binds its values, body
  // is "sendPane", the direction picker is hidden and sendEnabled is false for want of a
  // selection.
  QString method_ = QStringLiteral("Wireless");
  QString direction_ = QStringLiteral("Send");
  bool hasRelay_ = false;
  bool requiresPlan_ = false;
  bool restoreFailed_ = false;
  bool busy_ = false;
  bool stopping_ = false;
  QString progressText_;
  bool hasSelection_ = false;
  QString sendCode_;
  // Starts as true, so the account gate stays hidden until the page reports an unlinked account.
  bool accountLinked_ = true;
  bool allowanceNeedsLink_ = false;
  bool hasPackages_ = false;
  QString receiverStatus_;
};

}  // namespace tindrel::screens
