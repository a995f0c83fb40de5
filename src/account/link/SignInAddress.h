#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

#include "account/link/DeviceLinkRecords.h"

namespace tindrel::account {

// The account service's sign-in page for a pending code: the product web page's "sign-in/" (or
// "sandbox-sign-in/") with the code, the platform and the device name in the fragment, so they
// never reach a server log. None when the code has expired or the address cannot be formed.
std::optional<QUrl> signInAddress(const QString& productWebPage, AccountEnvironment environment,
                                  const DeviceLink& link, const QString& deviceName,
                                  std::chrono::system_clock::time_point now);

// A name or value of a URL query item, percent-encoded so that "&", "=" and "+" stay inside it.
QByteArray encodeQueryItemPart(const QString& text);

}  // namespace tindrel::account
