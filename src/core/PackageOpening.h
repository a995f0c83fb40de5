#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

#include "core/TransferCallbacks.h"
#include "formats/TransferError.h"
#include "platform/Bytes.h"

namespace tindrel::core {

// Failures without a text of their own (altered, cut short, unportable name, unknown version)
// are about the package, not about this device: such a package is dropped and the rest go on.
bool isDiscardable(const std::exception_ptr& failure);

// Opens packages sealed with one secret into their own folders under `receivedFolder` and
// returns the restored files in package order.
//
// With `discard` off (packages the user chose, e.g. from a cable): every package must open, or
// nothing restored by this call remains; the packages are never touched. With `discard` on (the
// local receiver's spool): restored packages are deleted, a package that fails verification is
// deleted and marked "Could not verify", and its failure is reported only when nothing could be
// restored. `beforeDiscard`, when given, is told each restored file before its package is
// deleted; when it throws, that package is kept and its restore undone, as when the deletion
// fails. `refused`, when given, gets the failure of every package deleted as "Could not verify",
// and then a call that restored something and refused something ends on a "Could not verify"
// snapshot, so what was refused is never read as a success.
std::vector<std::filesystem::path> openPackages(
    const std::vector<std::filesystem::path>& packages, const platform::Key256& secret,
    bool discard, const std::filesystem::path& receivedFolder, const ProgressCallback& progress,
    const StatusCallback& status, std::stop_token stop = {},
    const std::function<void(const std::filesystem::path&)>& beforeDiscard = {},
    std::vector<formats::TransferError>* refused = nullptr);

}  // namespace tindrel::core
