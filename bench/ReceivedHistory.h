#pragma once

#include <cstddef>
#include <string>

#include "controller/ActivityHistory.h"
#include "formats/Uuid.h"

namespace tindrel::bench {

// 100 entries that name `count` received files between them, each at the path a restore makes in
// a user's support folder, as the model writes them; made as text, so what is measured is the
// reading.
inline std::string historyNamingReceivedFiles(std::size_t count) {
  constexpr int kEntries = controller::ActivityHistory::kLimit;
  std::string text = "[";
  std::size_t file = 0;
  for (int entry = 0; entry < kEntries; ++entry) {
    const std::size_t end = count * std::size_t(entry + 1) / kEntries;
    std::string names;
    std::string files;
    for (; file < end; ++file) {
      const std::string name = "IMG_" + std::to_string(100000 + file) + ".jpg";
      if (!names.empty()) {
        names += ",";
        files += ",";
      }
      names += "\"" + name + "\"";
      files += "\"file:///home/tindrel-user/.local/share/Tindrel/Native%20Mac/received/.tindrel-" +
               formats::newUuidText() + "/" + name + "\"";
    }
    text += std::string(entry ? "," : "") + "{\"id\":\"" + formats::newUuidText() +
            "\",\"date\":" + std::to_string(780000000 - entry * 60) +
            ",\"method\":\"Wireless\",\"direction\":\"Receive\",\"names\":[" + names +
            "],\"files\":[" + files + "]}";
  }
  return text + "]";
}

}  // namespace tindrel::bench
