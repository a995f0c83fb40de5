#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace tindrel::lan {

// The PAIR line's sealed code: standard base64 of an AES-256-GCM box (12-byte random nonce,
// ciphertext, 16-byte tag) under the receiver's token, bound to one connection by the associated
// data (the shared label, then the connection nonce).
std::string sealPairBlob(std::string_view code, const platform::Key256& token,
                         std::string_view connectionNonce);

// The code inside a blob, or nothing when the blob is not well-formed base64, is too short, or
// does not authenticate under this token and connection.
std::optional<std::string> openPairBlob(std::string_view blob, const platform::Key256& token,
                                        std::string_view connectionNonce);

}  // namespace tindrel::lan
