#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

#include "core/TransferCallbacks.h"
#include "formats/DurableFiles.h"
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
//
// A restored package is the only other copy of its file, so with `discard` on the packages go
// only after every file of the call is durable, with the folder entries that name it: `sync`
// gives the call's DurableFiles under `receivedFolder`, told of each restored file (never of a
// package, whose bytes need not reach the disk before it goes), and waited for once before the
// first package goes. When that wait fails, every package stays for a later check, the files
// restored from them are removed again, and the wait's failure is thrown.
std::vector<std::filesystem::path> openPackages(
    const std::vector<std::filesystem::path>& packages, const platform::Key256& secret,
    bool discard, const std::filesystem::path& receivedFolder, const ProgressCallback& progress,
    const StatusCallback& status, std::stop_token stop = {},
    const std::function<void(const std::filesystem::path&)>& beforeDiscard = {},
    const formats::DurableSync& sync = formats::durableFilesUnder,
    std::vector<formats::TransferError>* refused = nullptr);
// The same with a secret of its own for each package, as many as there are packages.
std::vector<std::filesystem::path> openPackages(
    const std::vector<std::filesystem::path>& packages,
    const std::vector<platform::Key256>& secrets, bool discard,
    const std::filesystem::path& receivedFolder, const ProgressCallback& progress,
    const StatusCallback& status, std::stop_token stop = {},
    const std::function<void(const std::filesystem::path&)>& beforeDiscard = {},
    const formats::DurableSync& sync = formats::durableFilesUnder,
    std::vector<formats::TransferError>* refused = nullptr);

}  // namespace tindrel::core
