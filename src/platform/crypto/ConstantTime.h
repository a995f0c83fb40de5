#pragma once

#include "platform/Bytes.h"

namespace tindrel::platform {

// Compares two byte strings without an early exit on the first difference. Only the lengths
// may leak, which are public wherever we compare secrets.
bool constantTimeEqual(ByteView a, ByteView b);

}  // namespace tindrel::platform
