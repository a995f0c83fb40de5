/*
 * Turns facts about the models and the view state into the window's title, routed view, back
 * button and plan card, and decides whether an opened link is acted on. Nothing is kept between
 * calls, so an answer depends on its arguments alone. An active transfer outranks the page in both
 * the title and the route, so the two stay in step.
 */
#include "app/window/WindowRules.h"

#include <string>

#include "formats/PairCode.h"

namespace tindrel::app {

// The first match wins: on the Transfer page a linked peer gives "Connected" even while a PIN is
// being entered, and an armed PIN counts only when neither applies.
QString headerTitle(const HeaderFacts& facts) {
  if (facts.activeTransfer) {
    return QStringLiteral("Transfer");
  }
  if (facts.page != MacPage::transfer) {
    return rawValue(facts.page);
  }
  if (facts.peerLinked) {
    return QStringLiteral("Connected");
  }
  if (facts.enteringPIN || facts.outgoingPIN) {
    return QStringLiteral("Enter PIN");
  }
  if (facts.pinArmed) {
    return QStringLiteral("My pairing code");
  }
  return QStringLiteral("Connect");
}

bool showsBackButton(MacPage page, bool activeTransfer) {
  return page != MacPage::home && !activeTransfer;
}

RoutedView routedView(const RouteFacts& facts) {
  if (facts.activeTransfer) {
    return RoutedView::activeTransfer;
  }
  switch (facts.page) {
    case MacPage::home:
      return RoutedView::home;
    case MacPage::transfer:
      // All three facts must hold; wireless without local-network mode, or with a plan required,
      // goes to the setup view.
      return facts.wireless && facts.localNetworkMode && !facts.wirelessRequiresPlan
                 ? RoutedView::localNetwork
                 : RoutedView::transferSetup;
    case MacPage::activity:
      return RoutedView::activity;
    case MacPage::settings:
      return RoutedView::settings;
  }
  return RoutedView::home;
}

QString routedViewName(RoutedView view) {
  switch (view) {
    case RoutedView::activeTransfer:
      return QStringLiteral("activeTransfer");
    case RoutedView::home:
      return QStringLiteral("home");
    case RoutedView::transferSetup:
      return QStringLiteral("transferSetup");
    case RoutedView::localNetwork:
      return QStringLiteral("localNetwork");
    case RoutedView::activity:
      return QStringLiteral("activity");
    case RoutedView::settings:
      return QStringLiteral("settings");
  }
  return {};
}

std::optional<OpenedLinkAction> openedURLAction(bool busy, bool activeTransfer, QStringView url) {
  // Refused before the text is parsed, with the same empty result as for text that is not a
  // pairing link.
  if (busy || activeTransfer) {
    return std::nullopt;
  }
  const std::string text = url.toString().toStdString();
  const auto link = formats::PairCode::fromOpenedURL(text);
  if (!link) {
    return std::nullopt;
  }
  return OpenedLinkAction{link->wireless, QString::fromStdString(link->code)};
}

QString linkPromptTitle(bool linked) {
  return linked ? QStringLiteral("Verify your account link")
                : QStringLiteral("Link your account for Wi-Fi");
}

QString planName(account::MacAllowance::Plan plan) {
  switch (plan) {
    case account::MacAllowance::Plan::free:
      return QStringLiteral("Free");
    case account::MacAllowance::Plan::fiveGB:
      return QStringLiteral("5 GB per day");
    case account::MacAllowance::Plan::unlimited:
      return QStringLiteral("Unlimited");
  }
  return {};
}

PlanCard planCard(const account::MacAllowanceState& state, const QString& balanceText) {
  // The allowance is dereferenced below, so the kind alone is not enough. The default card has
  // showsPlan false and empty texts.
  if (state.kind != account::MacAllowanceState::Kind::available || !state.allowance) {
    return {};
  }
  return PlanCard{true, planName(state.allowance->plan), balanceText};
}

QString noticeSymbol(bool isError) {
  return isError ? QStringLiteral("error_outline") : QStringLiteral("info_outline");
}

}  // namespace tindrel::app
