/*
 * Maps a failure kind to the fixed sentence the user reads, with both accessors giving the same
 * text. The sentences are string literals, so a returned pointer or view stays valid after the
 * error object is gone.
 */
#include "lan/LANError.h"

namespace tindrel::lan {

const char* LANError::what() const noexcept {
  // Without a default label, compilers that check enum switches can point out a new kind that has
  // no sentence.
  switch (kind_) {
    case Kind::unavailable:
      return "Connect this device to Wi-Fi or Ethernet, then create a new pairing code.";
    case Kind::connection:
      return "Keep Tindrel open on both devices and connect them to the same network. Try a "
             "different Wi-Fi network.";
    case Kind::invalid:
      return "The receiver could not verify this pairing code. Create a new code on the receiving "
             "device.";
    case Kind::limit:
      return "The receiving device cannot accept this package. Save its waiting files, then try "
             "again.";
    case Kind::expired:
      return "This Wi-Fi pairing has expired. Create a new code on the receiving device.";
    case Kind::pending:
      return "Wait for Tindrel to finish receiving and restoring your files before creating a new "
             "code.";
    case Kind::pinUnavailable:
      return "Turn on Pair with PIN on the other device and try again.";
    case Kind::pinRejected:
      return "PIN pairing was cancelled or timed out.";
  }
  // Reached only by a value outside the listed kinds.
  return "";
}

std::string_view LANError::errorDescription() const noexcept { return what(); }

}  // namespace tindrel::lan
