#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Clock.h"

namespace tindrel::lan {

// The byte count a field must decode to; an open field (no value) takes 1 to 140 bytes.
using FieldSize = std::optional<std::size_t>;
inline constexpr FieldSize kOpenField = std::nullopt;

// Reads a line (PIN limit) of `word` followed by exactly sizes.size() standard-base64 fields,
// and returns the decoded fields. Any mismatch, an empty field included, is LANError::invalid.
std::vector<platform::Bytes> readFieldsLine(int socket, std::string_view word,
                                            std::span<const FieldSize> sizes,
                                            const platform::Clock& clock = platform::systemClock());

// Sends `word`, then each field in standard base64 with padding, separated by single spaces,
// then "\n".
void sendFieldsLine(int socket, std::string_view word, std::span<const platform::Bytes> fields);

}  // namespace tindrel::lan
