#include "account/allowance/MacAllowanceReceipt.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "formats/Uuid.h"
#include "platform/crypto/Sha256.h"

namespace tindrel::account {

namespace {

using nlohmann::json;
using Seconds = std::chrono::duration<double>;

// 2001-01-01 00:00:00 UTC in seconds since 1970, the reference date of the stored times.
constexpr double kReferenceDateOffset = 978307200.0;
// Stored times are clamped to about ±250 years around the reference date, inside what the
// system clock's nanoseconds can hold, so that a damaged number can neither overflow nor throw
// the whole file away.
constexpr double kLimitSeconds = 8.0e9;

double referenceSeconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<Seconds>(time.time_since_epoch()).count() -
         kReferenceDateOffset;
}

std::chrono::system_clock::time_point timeFromReferenceSeconds(double seconds) {
  const double clamped = std::clamp(seconds, -kLimitSeconds, kLimitSeconds);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          Seconds(clamped + kReferenceDateOffset)));
}

// The form newReceiptId() writes: 36 characters, lowercase hexadecimal digits in groups of
// 8-4-4-4-12 joined by hyphens. Ids are sent to the account service, so an id the file was
// edited to hold (a path, a long text) must never get that far.
bool isReceiptId(const std::string& text) {
  static constexpr std::size_t kLength = 36;
  if (text.size() != kLength) return false;
  for (std::size_t i = 0; i < kLength; ++i) {
    const char c = text[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<MacAllowanceReceipt> decodeReceipt(const json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto id = object.find("id");
  const auto owner = object.find("owner");
  const auto created = object.find("created");
  const auto completed = object.find("completed");
  if (id == object.end() || !id->is_string() || owner == object.end() || !owner->is_string() ||
      created == object.end() || !created->is_number() || completed == object.end() ||
      !completed->is_boolean()) {
    return std::nullopt;
  }
  return MacAllowanceReceipt{
      .id = QString::fromStdString(id->get<std::string>()),
      .owner = QString::fromStdString(owner->get<std::string>()),
      .created = timeFromReferenceSeconds(created->get<double>()),
      .completed = completed->get<bool>(),
  };
}

}  // namespace

QString ownerText(const QString& secret) {
  const QByteArray utf8 = secret.toUtf8();
  const auto digest =
      platform::sha256(platform::ByteView(reinterpret_cast<const std::uint8_t*>(utf8.constData()),
                                          static_cast<std::size_t>(utf8.size())));
  const QByteArray hex = QByteArray(reinterpret_cast<const char*>(digest.data()),
                                    static_cast<qsizetype>(digest.size()))
                             .toHex();
  return QStringLiteral("SHA256 digest: ") + QString::fromLatin1(hex);
}

QString newReceiptId() { return QString::fromStdString(formats::newUuidText()).toLower(); }

QByteArray encodeReceipts(const std::vector<MacAllowanceReceipt>& receipts) {
  // Keys stay in their documented order; an ordered object keeps them so.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& receipt : receipts) {
    nlohmann::ordered_json object;
    object["id"] = receipt.id.toStdString();
    object["owner"] = receipt.owner.toStdString();
    object["created"] = referenceSeconds(receipt.created);
    object["completed"] = receipt.completed;
    list.push_back(std::move(object));
  }
  return QByteArray::fromStdString(list.dump());
}

std::optional<std::vector<MacAllowanceReceipt>> decodeReceipts(const QByteArray& bytes) {
  const json document = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (document.is_discarded() || !document.is_array()) return std::nullopt;
  std::vector<MacAllowanceReceipt> receipts;
  receipts.reserve(document.size());
  for (const auto& element : document) {
    auto receipt = decodeReceipt(element);
    if (!receipt) return std::nullopt;
    // Only this entry is dropped: the others still stand for reservations the service holds.
    if (!isReceiptId(element.find("id")->get_ref<const std::string&>())) continue;
    receipts.push_back(std::move(*receipt));
  }
  return receipts;
}

}  // namespace tindrel::account
