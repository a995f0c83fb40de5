#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace tindrel::lan {

// An AES-256-GCM box in the "combined" layout that peers exchange in PAIR and PIN lines: the
// 12-byte random nonce, the ciphertext (as long as the text) and the 16-byte tag.

platform::Bytes sealCombinedBox(std::string_view text, const platform::Key256& key,
                                platform::ByteView associatedData);
// The text inside; nothing when the box is too short or does not authenticate.
std::optional<std::string> openCombinedBox(platform::ByteView box, const platform::Key256& key,
                                           platform::ByteView associatedData);

}  // namespace tindrel::lan
