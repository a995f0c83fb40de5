#pragma once

#include <exception>

namespace tindrel::controller {

// A wireless action without a linked and verified account.
class WirelessPlanRequired : public std::exception {
 public:
  static constexpr char kText[] = "Verify your Tindrel account link to use Wi-Fi transfers.";
  const char* errorDescription() const noexcept { return kText; }
  const char* what() const noexcept override { return kText; }
};

}  // namespace tindrel::controller
