/*
 * Pins the wording, kind and equality of transfer errors. The texts are shown to users, so a
 * change of wording must be made here as well.
 */
#include "formats/TransferError.h"

#include <gtest/gtest.h>

namespace tindrel::formats {
namespace {

TEST(TransferError, CarriesTheFixedUserTexts) {
  // The apostrophe is written as its three UTF-8 bytes; the "t" after it is not a hex digit, so
  // the escape ends there. An empty message stays empty and is not replaced by a default.
  const struct {
    TransferError error;
    TransferError::Kind kind;
    const char* text;
  } cases[] = {
      {TransferError::invalidPackage(), TransferError::Kind::invalidPackage,
       "The package was altered or created for a different pairing code."},
      {TransferError::incomplete(), TransferError::Kind::incomplete,
       "The package or source is incomplete. Finish copying it, then try again."},
      {TransferError::filename(), TransferError::Kind::filename,
       "This file name can\xE2\x80\x99t be shared across devices. Rename it and try again."},
      {TransferError::unsupportedPackage(), TransferError::Kind::unsupportedPackage,
       "Choose a supported .tindrel transfer package."},
      {TransferError::message(""), TransferError::Kind::message, ""},
      {TransferError::message("Relay says no."), TransferError::Kind::message, "Relay says no."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.errorDescription(), c.text);
    // Compares characters, since what() returns a pointer.
    EXPECT_STREQ(c.error.what(), c.text);
  }
  // Equality looks at the text as well as the kind.
  EXPECT_EQ(TransferError::message("a"), TransferError::message("a"));
  EXPECT_NE(TransferError::message("a"), TransferError::message("b"));
  // A message that happens to read like a fixed text is still a different error.
  EXPECT_NE(TransferError::message(TransferError::incomplete().errorDescription()),
            TransferError::incomplete());
}

}  // namespace
}  // namespace tindrel::formats
