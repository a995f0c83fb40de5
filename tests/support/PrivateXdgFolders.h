#pragma once

#include <cstdlib>
#include <string>

#include "support/TempDir.h"

namespace tindrel::testing {

// Points the XDG data and config folders at a fresh folder of this run's own, for as long as it
// lives, so a test program never reads or changes the developer's preferences and files. Made
// before the Qt application, which reads the folders once.
class PrivateXdgFolders {
 public:
  PrivateXdgFolders() {
    const std::string data = (home_ / "data").string();
    const std::string config = (home_ / "config").string();
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }

 private:
  TempDir home_;
};

}  // namespace tindrel::testing
