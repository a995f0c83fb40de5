/*
 * Shared byte types: Bytes owns its storage, while the two views only borrow memory that must
 * outlive them.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tindrel::platform {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using MutableByteView = std::span<std::uint8_t>;

inline constexpr std::size_t kKey256Size = 32;
using Key256 = std::array<std::uint8_t, kKey256Size>;

}  // namespace tindrel::platform
