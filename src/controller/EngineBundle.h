#pragma once

#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/TindrelPairedCore.h"
#include "platform/http/HttpClient.h"
#include "platform/keychain/Keychain.h"

namespace tindrel::controller {

// The engine together with the HTTP client and keychain it points into. Shared by the model and
// every worker that runs an engine call, so a worker that ends after the model is gone still
// finds all three alive.
struct EngineBundle {
  std::shared_ptr<platform::http::HttpClient> http;
  std::shared_ptr<platform::keychain::Keychain> keychain;
  // Last, so it goes first.
  std::unique_ptr<core::TindrelPairedCore> engine;

  core::TindrelPairedCore& core() const { return *engine; }
};

// The application's engine: the relay origin or none, `support` as its work folder, its own
// HTTP client with 60 s request and 90 s whole-request time-outs (which never follows a redirect).
std::shared_ptr<EngineBundle> makeEngineBundle(
    std::optional<std::string> origin, const std::filesystem::path& support,
    std::shared_ptr<platform::keychain::Keychain> keychain);

// Assembles a bundle from parts, for callers that bring their own client or engine settings.
std::shared_ptr<EngineBundle> makeEngineBundle(
    core::TindrelPairedCoreConfiguration configuration,
    std::shared_ptr<platform::http::HttpClient> http,
    std::shared_ptr<platform::keychain::Keychain> keychain);

// The support folder: "Tindrel/Native Mac" under the user's data folder ($XDG_DATA_HOME).
std::filesystem::path defaultSupportFolder();

// The relay origin this build was configured with, as written; none (local-network mode) only
// when the setting is empty or blank.
std::optional<std::string> relayOrigin(const std::string& configured);
std::optional<std::string> configuredRelayOrigin();

}  // namespace tindrel::controller
