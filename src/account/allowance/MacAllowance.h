#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QtGlobal>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace tindrel::account {

// The wireless data allowance the account service grants this device.
struct MacAllowance {
  enum class Plan { free, fiveGB, unlimited };

  Plan plan = Plan::free;
  std::optional<qint64> remainingBytes;
  std::optional<qint64> limitBytes;
  std::optional<qint64> remainingTransfers;
  // Shown as the service wrote it; never parsed here.
  std::optional<QString> resetsAt;
  bool starterAvailable = false;
  qint64 rewardCredits = 0;

  friend bool operator==(const MacAllowance&, const MacAllowance&) = default;

  QString balanceText() const;
  std::optional<QString> transfersText() const;
};

// The wire text of a plan ("free", "5gb", "unlimited") and back; an unknown text gives none.
QString planRawValue(MacAllowance::Plan plan);
std::optional<MacAllowance::Plan> planFromRawValue(const QString& text);

// A refusal of an allowance call, with the fixed text the user sees.
class MacAllowanceError : public std::exception {
 public:
  enum class Kind {
    disabled,
    legacy,
    linkRequired,
    limit,
    unavailable,
    settlementPending,
    reservationEnded,
  };

  explicit MacAllowanceError(Kind kind) noexcept : kind_(kind) {}

  Kind kind() const noexcept { return kind_; }
  QString errorDescription() const;
  const char* what() const noexcept override;

  friend bool operator==(const MacAllowanceError& a, const MacAllowanceError& b) noexcept {
    return a.kind_ == b.kind_;
  }

 private:
  Kind kind_;
};

// A successful reply whose body is not a valid allowance answer. It is no refusal of the
// service, so it stays apart from MacAllowanceError.
class AllowanceDecodingError : public std::runtime_error {
 public:
  explicit AllowanceDecodingError(const std::string& detail) : std::runtime_error(detail) {}
};

// The body of every allowance call; absent values leave their keys out.
struct MacAllowanceRequest {
  std::optional<QString> deviceSecret = std::nullopt;
  std::optional<QString> transferId = std::nullopt;
  std::optional<qint64> bytes = std::nullopt;
  std::optional<bool> completed = std::nullopt;

  friend bool operator==(const MacAllowanceRequest&, const MacAllowanceRequest&) = default;

  // Compact JSON, e.g. {} or {"deviceSecret":"…","transferId":"…","bytes":12}.
  QByteArray toJson() const;
};

// The endpoint beside the device-link base: base path ".../device/" -> ".../allowance/<action>".
QUrl allowanceEndpoint(const QUrl& deviceLinkBase, const QString& action);

// Maps one reply of the allowance service: the decoded allowance of a 2xx reply, a thrown
// MacAllowanceError for every refusal, a thrown AllowanceDecodingError for an undecodable 2xx
// body. A reply whose body was too large to read (`bodyTooLarge`, `body` then empty) is still
// classified by its status; as a 2xx it is no answer (unavailable).
MacAllowance allowanceFromReply(const QString& action, int status, const QByteArray& body,
                                bool bodyTooLarge = false);

}  // namespace tindrel::account
