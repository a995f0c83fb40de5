#pragma once

#include <QMetaType>
#include <optional>

#include "account/allowance/MacAllowance.h"

namespace tindrel::account {

// What the user interface shows of the allowance. The allowance is present exactly when the
// kind is `available`, so two available states are equal when their allowances are.
struct MacAllowanceState {
  enum class Kind { available, loading, disabled, linkRequired, unavailable };

  Kind kind = Kind::loading;
  std::optional<MacAllowance> allowance;

  static MacAllowanceState available(MacAllowance allowance) {
    return {Kind::available, std::move(allowance)};
  }
  static MacAllowanceState loading() { return {Kind::loading, std::nullopt}; }
  static MacAllowanceState disabled() { return {Kind::disabled, std::nullopt}; }
  static MacAllowanceState linkRequired() { return {Kind::linkRequired, std::nullopt}; }
  static MacAllowanceState unavailable() { return {Kind::unavailable, std::nullopt}; }

  friend bool operator==(const MacAllowanceState&, const MacAllowanceState&) = default;
};

}  // namespace tindrel::account

Q_DECLARE_METATYPE(tindrel::account::MacAllowanceState)
