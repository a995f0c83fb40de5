#pragma once

#include <QString>
#include <QtGlobal>

namespace tindrel::account {

// A byte count as a person reads it, in decimal units (1 KB = 1000 bytes): "Zero KB",
// "1 byte", "532 bytes", "12 KB", "1.5 MB", "2.34 GB". Kilobytes are whole, megabytes carry one
// decimal, larger units two, trailing zeros dropped; a negative count keeps its sign.
QString byteCountText(qint64 bytes);

}  // namespace tindrel::account
