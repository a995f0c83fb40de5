#pragma once

#include <filesystem>

namespace tindrel::testing {

// Writes a fresh self-signed certificate for 127.0.0.1 into `folder` as cert.pem and key.pem, so
// HTTPS doubles need no certificate checked into the tree. The certificate is its own authority:
// clients trust it by pointing their CA file at cert.pem.
void makeTestCertificate(const std::filesystem::path& folder);

}  // namespace tindrel::testing
