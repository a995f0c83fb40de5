/*
 * Stores, looks up and clears text secrets through libsecret's blocking password calls, keyed by a
 * service and an account. The three methods share one schema and one error path: each passes
 * libsecret the address of a null GError pointer, then hands the result to throwIfFailed, which
 * turns a reported failure into a KeychainError. The object itself holds no state between calls.
 */
#include "platform/keychain/SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <memory>
#include <stdexcept>

namespace tindrel::platform::keychain {

namespace {

struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
// Secrets are wiped before their memory is returned.
struct SecretDeleter {
  void operator()(gchar* secret) const { secret_password_free(secret); }
};
using ErrorHandle = std::unique_ptr<GError, ErrorDeleter>;
using SecretHandle = std::unique_ptr<gchar, SecretDeleter>;

// Both attributes are declared as strings, which is the type libsecret reads for their values in
// the variadic calls below. The entry with a null name ends the list.
const SecretSchema& schema() {
  static const SecretSchema kSchema = {
      "com.harrowmead.tindrel.GenericPassword",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return kSchema;
}

// Takes ownership of the error. The handle frees it during unwinding, after KeychainError has
// copied the message.
void throwIfFailed(GError* raw) {
  if (raw == nullptr) return;
  const ErrorHandle error(raw);
  throw KeychainError(error->message, error->code);
}

}  // namespace

std::optional<std::string> SecretServiceKeychain::read(const std::string& service,
                                                       const std::string& account) {
  GError* error = nullptr;
  const SecretHandle secret(secret_password_lookup_sync(
      &schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(), nullptr));
  // A null secret can mean either a failure or no such item, so the error has to be checked first.
  throwIfFailed(error);
  if (!secret) return std::nullopt;
  return std::string(secret.get());
}

void SecretServiceKeychain::write(const std::string& service, const std::string& account,
                                  const std::string& secret) {
  // libsecret takes the secret as a C string; an embedded NUL would silently cut it short.
  if (secret.find('\0') != std::string::npos) {
    throw std::invalid_argument("a keychain secret cannot contain a NUL character");
  }
  // The label is display text only; the attributes alone decide which item is replaced.
  const std::string label = service + " (" + account + ")";
  GError* error = nullptr;
  // The Secret Service replaces an item with the same attributes, so this both adds and updates.
  secret_password_store_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                             nullptr, &error, "service", service.c_str(), "account",
                             account.c_str(), nullptr);
  throwIfFailed(error);
}

void SecretServiceKeychain::remove(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  secret_password_clear_sync(&schema(), nullptr, &error, "service", service.c_str(), "account",
                             account.c_str(), nullptr);
  // Clearing an item that does not exist sets no error, so this returns normally then.
  throwIfFailed(error);
}

}  // namespace tindrel::platform::keychain
