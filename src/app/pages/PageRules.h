#pragma once

#include <QList>
#include <QString>

#include "controller/MacTransferRecord.h"

namespace tindrel::app {

// The Home and Settings pages' rules as plain functions, checked by tables without a display.

// The Home hero's radar width for the width the page offers and the hero texts' own width: the
// first of 430, 240 and 0 (texts alone) whose row fits.
int heroRadarWidth(double available, double textsWidth);
// The lower block's wide form (activity and side columns side by side) fits.
bool lowerBlockWide(double available);
// The side column's width in the wide form: ideally 330, within 256…390, leaving the activity
// column at least 265.
double sideColumnWidth(double available);
// The first name of the newest record, or "No transfers yet".
QString recentActivityTitle(const QList<controller::MacTransferRecord>& records);
// What the pages say of the history while it is still being read at start, rather than claim
// there are no transfers.
QString historyLoadingText();

// "Available to receive" may be switched only in local-network mode, while no operation runs,
// with a linked and verified account.
bool receiveSwitchEnabled(bool relayConfigured, bool busy, bool wirelessRequiresPlan);
// "Version x.y.z"; empty without a version.
QString versionText(const QString& version);

}  // namespace tindrel::app
