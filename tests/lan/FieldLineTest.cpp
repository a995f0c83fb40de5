/*
 * Checks the lines that carry a word and Base64 fields over a LAN socket. The reading tests push
 * raw text through a socket pair and compare acceptance with a table; the sending tests read back
 * what was written, once as fields and once as the literal line.
 */
#include <gtest/gtest.h>

#include "SocketPair.h"
#include "formats/Base64.h"
#include "lan/FieldLine.h"
#include "lan/LANError.h"
#include "lan/LANSocket.h"

namespace tindrel::lan {
namespace {

using testing::SocketPair;

std::string b64(std::size_t count, std::uint8_t fill = 0xA5) {
  return formats::encodeBase64(platform::Bytes(count, fill));
}

std::optional<std::vector<platform::Bytes>> readFrom(const std::string& line,
                                                     std::vector<FieldSize> sizes) {
  SocketPair pair;
  configureLANSocket(pair.local(), 5);
  pair.peerSends(line);
  // Closing the sending end means a reader that wants more input meets the end of the stream
  // instead of waiting for its time-out.
  pair.closePeer();
  try {
    return readFieldsLine(pair.local(), "PIN2", sizes);
  } catch (const LANError& error) {
    // A refusal must be the invalid error; another LANError, such as a connection failure, is
    // reported even though the result is nullopt as well.
    EXPECT_EQ(error, LANError::invalid()) << line;
    return std::nullopt;
  }
}

TEST(FieldLine, ChecksWordCountAndEveryFieldSize) {
  // The first field may hold 1 to 140 bytes, the second exactly 4. Sizes have to be judged after
  // decoding: 4 and 5 bytes both take eight Base64 characters and differ only in padding.
  const std::vector<FieldSize> openAnd4{kOpenField, 4};
  const struct {
    const char* name;
    std::string line;
    bool accepted;
  } cases[] = {
      {"open 140 bytes", "PIN2 " + b64(140) + " " + b64(4) + "\n", true},
      {"open 1 byte", "PIN2 " + b64(1) + " " + b64(4) + "\n", true},
      {"open 141 bytes", "PIN2 " + b64(141) + " " + b64(4) + "\n", false},
      {"fixed 3 bytes", "PIN2 " + b64(4) + " " + b64(3) + "\n", false},
      {"fixed 5 bytes", "PIN2 " + b64(4) + " " + b64(5) + "\n", false},
      {"empty field", "PIN2  " + b64(4) + "\n", false},
      {"one field too few", "PIN2 " + b64(4) + "\n", false},
      {"one field too many", "PIN2 " + b64(4) + " " + b64(4) + " " + b64(4) + "\n", false},
      {"wrong word", "PIN3 " + b64(4) + " " + b64(4) + "\n", false},
      {"url-safe character", "PIN2 -_-_ " + b64(4) + "\n", false},
      {"character outside the alphabet", "PIN2 YW*j " + b64(4) + "\n", false},
      {"carriage return", "PIN2 " + b64(4) + " " + b64(4) + "\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fields = readFrom(c.line, openAnd4);
    EXPECT_EQ(fields.has_value(), c.accepted);
  }
}

TEST(FieldLine, SentLineReadsBackAsTheSameBytes) {
  SocketPair pair;
  configureLANSocket(pair.peer(), 5);
  // The bytes FB FF encode as "+/8=", which covers the two characters that the URL-safe alphabet
  // replaces.
  const std::vector<platform::Bytes> fields{platform::Bytes{0xFB, 0xFF}, platform::Bytes(32, 7)};
  sendFieldsLine(pair.local(), "PIN4", fields);
  const std::vector<FieldSize> sizes{kOpenField, 32};
  EXPECT_EQ(readFieldsLine(pair.peer(), "PIN4", sizes), fields);
}

TEST(FieldLine, SendsWordFieldsAndLineEnd) {
  SocketPair pair;
  const std::vector<platform::Bytes> fields{platform::Bytes{'a'}, platform::Bytes{'a', 'b'}};
  sendFieldsLine(pair.local(), "PIN1", fields);
  configureLANSocket(pair.peer(), 5);
  // The line comes back without its line end.
  EXPECT_EQ(readLANLine(pair.peer(), 225), "PIN1 YQ== YWI=");
}

}  // namespace
}  // namespace tindrel::lan
