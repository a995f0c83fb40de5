#pragma once

#include <string>

namespace tindrel::testing {

// Moves the calling thread into the network lab's far namespace for its lifetime: sockets it
// opens meanwhile belong there, so their traffic crosses the lab's veth link instead of being
// looped back inside one namespace. Threads started before keep their namespace.
class InFarNamespace {
 public:
  explicit InFarNamespace(const std::string& name);
  ~InFarNamespace();
  InFarNamespace(const InFarNamespace&) = delete;
  InFarNamespace& operator=(const InFarNamespace&) = delete;

 private:
  int home_;
};

}  // namespace tindrel::testing
