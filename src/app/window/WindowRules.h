#pragma once

#include <QString>
#include <QStringView>
#include <optional>

#include "account/allowance/MacAllowanceState.h"
#include "app/window/MacPage.h"

namespace tindrel::app {

// The window's rules as plain functions of what the models and the view state hold, so each can
// be checked by a table without a display.

struct HeaderFacts {
  bool activeTransfer = false;
  MacPage page = MacPage::home;
  bool peerLinked = false;  // a local-network peer code is set
  bool enteringPIN = false;
  bool outgoingPIN = false;
  bool pinArmed = false;
};
QString headerTitle(const HeaderFacts& facts);

// The back button shows on every page but Home, and never over an active transfer.
bool showsBackButton(MacPage page, bool activeTransfer);

enum class RoutedView { activeTransfer, home, transferSetup, localNetwork, activity, settings };
struct RouteFacts {
  bool activeTransfer = false;
  MacPage page = MacPage::home;
  bool wireless = true;
  bool localNetworkMode = false;  // no relay is configured
  bool wirelessRequiresPlan = true;
};
RoutedView routedView(const RouteFacts& facts);
// The view's name as QML picks its file by it ("home", "transferSetup", …).
QString routedViewName(RoutedView view);

// What opening a URL with the application does: nothing, or show the Transfer page for sending
// with this code and method.
struct OpenedLinkAction {
  bool wireless = false;
  QString code;

  friend bool operator==(const OpenedLinkAction&, const OpenedLinkAction&) = default;
};
std::optional<OpenedLinkAction> openedURLAction(bool busy, bool activeTransfer, QStringView url);

// The headline of the link-account prompt: a stored but unverified link asks to be verified.
QString linkPromptTitle(bool linked);

// The sidebar's plan card: the plan's name and balance when an allowance is known, otherwise the
// "Account and plan" button.
struct PlanCard {
  bool showsPlan = false;
  QString planName;
  QString balance;

  friend bool operator==(const PlanCard&, const PlanCard&) = default;
};
QString planName(account::MacAllowance::Plan plan);
PlanCard planCard(const account::MacAllowanceState& state, const QString& balanceText);

// The notice label's icon name (Icons.h).
QString noticeSymbol(bool isError);

}  // namespace tindrel::app
