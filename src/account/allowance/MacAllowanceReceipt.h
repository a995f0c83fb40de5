#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>
#include <vector>

namespace tindrel::account {

// One reservation the service may still hold, kept until the service has taken its settlement.
struct MacAllowanceReceipt {
  // A lower-cased random UUID, 8-4-4-4-12.
  QString id;
  // ownerText() of the device secret that made the reservation; the secret itself is never kept.
  QString owner;
  std::chrono::system_clock::time_point created;
  bool completed = false;

  friend bool operator==(const MacAllowanceReceipt&, const MacAllowanceReceipt&) = default;
};

// A fixed rendering of the SHA-256 digest of the secret's UTF-8 bytes: "SHA256 digest: " and 64
// lowercase hexadecimal digits. It only has to match itself.
QString ownerText(const QString& secret);

// A new reservation id: a random UUID in lower case.
QString newReceiptId();

// The receipts file: one compact JSON array of {"id","owner","created","completed"} objects,
// "created" being seconds since 2001-01-01 00:00:00 UTC as a floating-point number.
QByteArray encodeReceipts(const std::vector<MacAllowanceReceipt>& receipts);
// None unless the whole text decodes: every element an object with all four keys of the right
// types. An element whose id is not in the form newReceiptId() gives is left out.
std::optional<std::vector<MacAllowanceReceipt>> decodeReceipts(const QByteArray& bytes);

}  // namespace tindrel::account
