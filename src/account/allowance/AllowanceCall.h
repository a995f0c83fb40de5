#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>

#include "account/allowance/MacAllowance.h"

namespace tindrel::account {

// How the store reaches the service: resumes on the GUI thread; throws what
// MacDeviceAccountAPI::allowance throws (MacAllowanceError, transport errors, decoding errors).
using AllowanceCall =
    std::function<QCoro::Task<MacAllowance>(QString action, MacAllowanceRequest request)>;

}  // namespace tindrel::account
