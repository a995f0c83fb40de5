#include "controller/EngineBundle.h"

#include <QStandardPaths>
#include <QString>

#include "platform/http/CurlHttpClient.h"
#include "tindrel/BuildConfig.h"

namespace tindrel::controller {

std::shared_ptr<EngineBundle> makeEngineBundle(
    core::TindrelPairedCoreConfiguration configuration,
    std::shared_ptr<platform::http::HttpClient> http,
    std::shared_ptr<platform::keychain::Keychain> keychain) {
  auto bundle = std::make_shared<EngineBundle>();
  bundle->http = std::move(http);
  bundle->keychain = std::move(keychain);
  bundle->engine = std::make_unique<core::TindrelPairedCore>(std::move(configuration),
                                                             *bundle->http, *bundle->keychain);
  return bundle;
}

std::shared_ptr<EngineBundle> makeEngineBundle(
    std::optional<std::string> origin, const std::filesystem::path& support,
    std::shared_ptr<platform::keychain::Keychain> keychain) {
  platform::http::CurlHttpClientOptions options;
  options.idleTimeout = std::chrono::seconds(60);
  options.transferTimeout = std::chrono::seconds(90);
  core::TindrelPairedCoreConfiguration configuration;
  configuration.origin = std::move(origin);
  configuration.work = support;
  return makeEngineBundle(std::move(configuration),
                          std::make_shared<platform::http::CurlHttpClient>(options),
                          std::move(keychain));
}

std::filesystem::path defaultSupportFolder() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return std::filesystem::path(data.toStdString()) / "Tindrel" / "Native Mac";
}

std::optional<std::string> relayOrigin(const std::string& configured) {
  // Only a setting left empty means the local network. Any other value was meant as a relay,
  // and one the engine cannot use (typed without "https://", say) must tell the user to
  // configure it, not quietly switch to the local network.
  if (QString::fromStdString(configured).trimmed().isEmpty()) return std::nullopt;
  // Kept as written: the engine checks the scheme and the rest when it makes a request.
  return configured;
}

std::optional<std::string> configuredRelayOrigin() { return relayOrigin(build::kRelayOrigin); }

}  // namespace tindrel::controller
