#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "formats/DurableFiles.h"

namespace tindrel::core {

// Stands for the disk's DurableFiles: records the root of each step, every file it was told of
// and each wait, and runs `onWait` (which may throw, as a failed flush would) where the real one
// waits for the disk. Outlives the engines it is given to.
struct RecordedDurableFiles {
  std::vector<std::filesystem::path> roots;
  std::vector<std::filesystem::path> added;
  int waits = 0;
  std::function<void()> onWait;

  formats::DurableSync sync() {
    return [this](const std::filesystem::path& root) -> std::unique_ptr<formats::DurableFiles> {
      roots.push_back(root);
      return std::make_unique<Step>(*this);
    };
  }

 private:
  class Step final : public formats::DurableFiles {
   public:
    explicit Step(RecordedDurableFiles& record) : record_(record) {}
    void add(const std::filesystem::path& file) override { record_.added.push_back(file); }
    void wait() override {
      ++record_.waits;
      if (record_.onWait) record_.onWait();
    }

   private:
    RecordedDurableFiles& record_;
  };
};

}  // namespace tindrel::core
