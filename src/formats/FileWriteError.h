#pragma once

#include "platform/FileWriteError.h"

namespace tindrel::formats {

// Raised by the file utilities here and by a file handle's writes alike.
using FileWriteError = platform::FileWriteError;

}  // namespace tindrel::formats
