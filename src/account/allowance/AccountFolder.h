#pragma once

#include <QString>

namespace tindrel::account {

// The folder under the XDG data home where the account link keeps its files. Nothing is created
// here: whoever writes into it creates it.
QString accountFolder();

}  // namespace tindrel::account
