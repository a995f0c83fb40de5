#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/TransferCallbacks.h"
#include "formats/TransferProgress.h"

namespace tindrel::core {

// The per-file list of a send: one file's progress runs through encryption and then through
// the network in one total. An entry never moves backwards or past its total, and a snapshot is
// published only when a phase, a completion or a whole percent changes.
class SendProgress {
 public:
  static constexpr std::string_view kPreparingFilesPhase = "Preparing files";
  static constexpr std::string_view kEncryptingPhase = "Encrypting";
  static constexpr std::string_view kSendingPhase = "Sending";
  static constexpr std::string_view kSentPhase = "Sent";
  static constexpr std::string_view kPreparedPhase = "Prepared";
  static constexpr std::string_view kFinishingFilePhase = "Finishing file";

  SendProgress(std::vector<formats::TindrelTransferFileProgress> files, ProgressCallback progress);

  const std::vector<formats::TindrelTransferFileProgress>& files() const { return files_; }
  void publish(std::string_view phase) const;

  void update(std::size_t index, std::string_view phase, std::int64_t candidate);
  // The same, for a local-network exchange that also reports the package bytes it has written.
  void updateNetwork(std::size_t index, std::string_view phase, std::int64_t candidate,
                     std::int64_t networkBytes);
  // Completes the file in the carrier's final phase ("Sent" or "Prepared").
  void complete(std::size_t index, std::string_view phase);

  static std::string preparingSentence(std::size_t index, std::size_t count);

 private:
  void apply(std::size_t index, std::string_view phase, std::int64_t candidate,
             std::optional<std::int64_t> networkBytes);

  std::vector<formats::TindrelTransferFileProgress> files_;
  ProgressCallback progress_;
};

}  // namespace tindrel::core
