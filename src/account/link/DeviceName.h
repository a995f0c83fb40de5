#pragma once

#include <QByteArray>
#include <QString>

namespace tindrel::account {

// How this computer is named for the account service and its sign-in page: the computer's name
// without invisible or unassigned characters, at most 64 scalars, trimmed, "Mac" when nothing
// is left.
QString deviceNameFrom(const QString& computerName);

// The computer's name as the user set it: the pretty host name of /etc/machine-info when there
// is one, else the host name.
QString computerName();

// The PRETTY_HOSTNAME value of a machine-info file's content, unquoted; empty when absent.
QString prettyHostName(const QByteArray& machineInfo);

}  // namespace tindrel::account
