#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Bytes.h"

namespace tindrel::formats {

// Folds the bytes, most significant first; at most eight of them are meaningful.
inline std::uint64_t bigEndianValue(platform::ByteView bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

// Writes the low out.size() bytes of `value`, most significant first.
inline void storeBigEndian(std::uint64_t value, platform::MutableByteView out) {
  for (std::size_t i = out.size(); i-- > 0;) {
    out[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

}  // namespace tindrel::formats
