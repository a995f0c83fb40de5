#include "account/link/SignInAddress.h"

namespace tindrel::account {

QByteArray encodeQueryItemPart(const QString& text) {
  // The characters a URL query allows, less "&" and "=", which separate items, and "+", which
  // form decoders read as a space. Letters, digits and "-._~" are always kept.
  static const QByteArray kKept = "!$'()*,;:@/?";
  return text.toUtf8().toPercentEncoding(kKept);
}

std::optional<QUrl> signInAddress(const QString& productWebPage, AccountEnvironment environment,
                                  const DeviceLink& link, const QString& deviceName,
                                  std::chrono::system_clock::time_point now) {
  if (!isUnexpired(link, now)) return std::nullopt;
  const QString page = productWebPage + (environment == AccountEnvironment::sandbox
                                             ? QStringLiteral("sandbox-sign-in/")
                                             : QStringLiteral("sign-in/"));
  const QUrl pageURL(page, QUrl::StrictMode);
  if (!pageURL.isValid() || pageURL.isRelative() || pageURL.host().isEmpty()) return std::nullopt;

  const QByteArray fragment = "code=" + encodeQueryItemPart(link.userCode) +
                              "&platform=macos&name=" + encodeQueryItemPart(deviceName);
  const QUrl url =
      QUrl::fromEncoded(pageURL.toEncoded(QUrl::RemoveFragment) + '#' + fragment, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

}  // namespace tindrel::account
