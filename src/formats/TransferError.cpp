/*
 * Builds the errors of the transfer functions through named factories, the constructor being
 * private, so each kind except message carries one fixed sentence and two errors of such a kind
 * compare equal.
 */
#include "formats/TransferError.h"

#include <utility>

namespace tindrel::formats {

TransferError::TransferError(Kind kind, std::string description)
    : kind_(kind), description_(std::move(description)) {}

// The caller's text is carried unchanged, and two errors of this kind are equal only when their
// texts match.
TransferError TransferError::message(std::string text) {
  return TransferError(Kind::message, std::move(text));
}

TransferError TransferError::invalidPackage() {
  return TransferError(Kind::invalidPackage,
                       "The package was altered or created for a different pairing code.");
}

TransferError TransferError::incomplete() {
  return TransferError(Kind::incomplete,
                       "The package or source is incomplete. Finish copying it, then try again.");
}

TransferError TransferError::filename() {
  // The apostrophe is U+2019, as every peer shows it.
  return TransferError(Kind::filename,
                       "This file name can\u2019t be shared across devices. Rename it and try again.");
}

TransferError TransferError::unsupportedPackage() {
  return TransferError(Kind::unsupportedPackage, "Choose a supported .tindrel transfer package.");
}

}  // namespace tindrel::formats
