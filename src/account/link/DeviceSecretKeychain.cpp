#include "account/link/DeviceSecretKeychain.h"

#include <QStringDecoder>
#include <exception>
#include <string>
#include <utility>

#include "account/AccountWorker.h"

namespace tindrel::account {
namespace {

std::optional<QString> decodedUtf8(const std::string& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (decoder.hasError()) return std::nullopt;
  return text;
}

}  // namespace

DeviceSecretKeychain::DeviceSecretKeychain(std::shared_ptr<platform::keychain::Keychain> keychain,
                                           AccountEnvironment environment)
    : keychain_(std::move(keychain)), account_(rawValue(environment).toStdString()) {}

QCoro::Task<std::optional<QString>> DeviceSecretKeychain::read() const {
  // Every lambda below is named before it is awaited: GCC 12 destroys a lambda written inside a
  // co_await expression twice.
  auto lookup = [keychain = keychain_, account = account_] {
    return keychain->read(kService, account);
  };
  std::optional<std::string> stored;
  try {
    stored = co_await onAccountWorker(std::move(lookup));
  } catch (const std::exception&) {
    // A keychain that cannot be read counts as one without the item: the computer starts
    // unlinked rather than failing.
    co_return std::nullopt;
  }
  if (!stored) co_return std::nullopt;
  co_return decodedUtf8(*stored);
}

QCoro::Task<bool> DeviceSecretKeychain::save(QString secret) const {
  auto write = [keychain = keychain_, account = account_, bytes = secret.toStdString()] {
    keychain->write(kService, account, bytes);
  };
  try {
    co_await onAccountWorker(std::move(write));
    co_return true;
  } catch (const std::exception&) {
    co_return false;
  }
}

QCoro::Task<void> DeviceSecretKeychain::remove() const {
  auto erase = [keychain = keychain_, account = account_] { keychain->remove(kService, account); };
  try {
    co_await onAccountWorker(std::move(erase));
  } catch (const std::exception&) {
    // The link is forgotten all the same. An item left behind is refused by the service at the
    // next launch's first status check and forgotten then.
  }
}

}  // namespace tindrel::account
