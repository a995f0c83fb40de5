/*
 * Checks the order in which receiveStatusText picks its one line of text from a set of flags,
 * where several may hold at once.
 */
#include <gtest/gtest.h>

#include "app/ports/MacTransferPort.h"

namespace tindrel::app {
namespace {

TEST(ReceiveStatusTest, FirstMatchingLineWins) {
  struct Case {
    const char* name;
    ReceiveStatusFacts facts;
    const char* text;
  };
  // Neighbouring rows isolate single flags: "receiving" and "code expired" differ only in the
  // last, "code expired" and "off" only in the fifth.
  const std::vector<Case> cases{
      {"failed restore beats all",
       {true, true, true, true, true, true},
       "Received files need attention"},
      {"unverified link", {false, true, true, true, true, false}, "Verifying account link"},
      {"no link", {false, true, false, false, false, false}, "Link an account for Wi-Fi"},
      {"incoming package", {false, false, true, true, true, false}, "Receiving an encrypted file…"},
      {"receiving", {false, false, true, false, true, false}, "Ready to receive files"},
      {"code expired", {false, false, true, false, true, true}, "Renewing the receive code…"},
      {"off", {false, false, true, false, false, true}, "Receiving is off"},
  };
  // The case name is printed on failure, as all rows share one assertion.
  for (const auto& c : cases) {
    EXPECT_EQ(receiveStatusText(c.facts), QString::fromUtf8(c.text)) << c.name;
  }
}

}  // namespace
}  // namespace tindrel::app
