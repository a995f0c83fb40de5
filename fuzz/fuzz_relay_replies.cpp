// Feeds made-up relay replies to the relay client, as each call decodes them: the inbox
// listing, a byte range, the records of a send, and the error body of any other status. The
// first line names the call ("list", "range <first> <last> <file size>", "announce <size>",
// "upload <offset> <part size>", "create", "join", "register"); the rest is the reply.
#include <stdio.h>
#include <stdlib.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CannedHttpClient.h"
#include "core/PairingStore.h"
#include "core/RelayClient.h"
#include "formats/Base64Url.h"
#include "formats/PairCode.h"
#include "formats/TransferError.h"
#include "formats/Unicode.h"
#include "support/InMemoryKeychain.h"
#include "support/WholeTreeInbox.h"

namespace {

namespace fs = std::filesystem;
using namespace tindrel;

// Names the broken promise before stopping, so a crash report says which one it was.
void require(bool holds, int line = __builtin_LINE()) {
  if (holds) return;
  fprintf(stderr, "%s:%d: promise broken\n", __FILE__, line);
  abort();
}

const std::string kRoom = "room0123456789abcdef";
const std::string kFileId = "file0123456789abcdef";

std::string keyText(std::uint8_t seed) {
  platform::Bytes key(32, seed);
  return formats::encodeBase64Url(key);
}

std::vector<std::int64_t> numbersIn(std::string_view line) {
  std::vector<std::int64_t> numbers;
  while (!line.empty()) {
    const std::size_t space = std::min(line.find(' '), line.size());
    std::int64_t number = 0;
    const std::string_view word = line.substr(0, space);
    if (std::from_chars(word.data(), word.data() + word.size(), number).ec == std::errc())
      numbers.push_back(number);
    line.remove_prefix(std::min(space + 1, line.size()));
  }
  return numbers;
}

std::int64_t numberAt(const std::vector<std::int64_t>& numbers, std::size_t at,
                      std::int64_t fallback) {
  return at < numbers.size() ? numbers[at] : fallback;
}

// What reaches the user from the relay is one short sentence of whole characters.
void checkUserText(const formats::TransferError& error) {
  const std::string& text = error.errorDescription();
  require(!text.empty());
  require(text.size() <= core::kLongestRelayText + std::string_view("\u2026").size());
  require(formats::decodeUtf8(text).has_value());
}

// The kept files of a listing read as a whole tree, or none when a tree reader refuses it; not
// comparable when the refusal is one the in-place reader need not share.
std::optional<std::vector<core::RemoteFile>> wholeTreeListing(const platform::Bytes& body,
                                                              bool& comparable) {
  tindrel::testing::WholeTreeInbox inbox = tindrel::testing::decodeWholeTreeInbox(body);
  comparable = inbox.comparable;
  if (!inbox.files) return std::nullopt;
  std::erase_if(*inbox.files, [](const core::RemoteFile& file) {
    return file.complete != true || file.direction != "incoming";
  });
  return inbox.files;
}

void call(core::RelayClient& client, std::string_view command, const std::string& key,
          const platform::http::HttpResponse& reply) {
  const std::size_t space = std::min(command.find(' '), command.size());
  const std::string_view name = command.substr(0, space);
  const auto numbers = numbersIn(command.substr(std::min(space + 1, command.size())));
  const bool success = reply.status >= 200 && reply.status <= 299;

  if (name == "list") {
    bool comparable = true;
    const auto wholeTree = success ? wholeTreeListing(reply.body, comparable) : std::nullopt;
    const core::InboxResponse inbox = client.listSession(kRoom, key, {});
    require(success);
    // What the in-place reader accepts, a whole-tree reader reads alike.
    if (comparable) require(wholeTree && *wholeTree == inbox.files);
    for (const core::RemoteFile& file : inbox.files) {
      require(file.complete == true && file.direction == "incoming");
      require(formats::isRelayIdentifier(file.id) && file.size >= 1);
    }
  } else if (name == "range") {
    // Only ranges a download asks for: inside the file, at most 16 MiB long.
    const std::int64_t first = std::clamp<std::int64_t>(numberAt(numbers, 0, 0), 0, 1 << 24);
    const std::int64_t last =
        std::clamp<std::int64_t>(numberAt(numbers, 1, first + 15), first, first + (1 << 24));
    const std::int64_t fileSize = std::max(numberAt(numbers, 2, last + 1), last + 1);
    const platform::Bytes bytes =
        client.downloadRange(kRoom, key, kFileId, first, last, fileSize, {});
    require(reply.status == 206 && bytes == reply.body);
    require(static_cast<std::int64_t>(bytes.size()) == last - first + 1);
  } else if (name == "announce") {
    const std::int64_t size = numberAt(numbers, 0, 1);
    const core::RemoteFile file = client.announceFile(kRoom, key, "name.tindrel", size, {});
    require(success && formats::isRelayIdentifier(file.id) && file.size == size);
    require(file.uploaded >= 0 && file.uploaded <= file.size);
  } else if (name == "upload") {
    const std::int64_t offset = std::clamp<std::int64_t>(numberAt(numbers, 0, 0), 0, 1 << 30);
    const std::size_t partSize =
        static_cast<std::size_t>(std::clamp<std::int64_t>(numberAt(numbers, 1, 4), 0, 4096));
    core::RemoteFile announced;
    announced.id = kFileId;
    announced.size = offset + static_cast<std::int64_t>(partSize);
    announced.uploaded = offset;
    const platform::Bytes part(partSize, 0x5a);
    try {
      const core::RemoteFile file = client.uploadPart(kRoom, key, announced, offset, part, {});
      require(success && file.id == announced.id && file.uploaded == announced.size);
    } catch (const core::RelayDecodingError& error) {
      // The part upload reports the decoder's own text, cut to a sentence.
      require(success);
      require(std::string_view(error.what()).size() <=
              core::kLongestRelayText + std::string_view("\u2026").size());
    }
  } else if (name == "create") {
    const core::CreateResponse created = client.createSession("mac", {});
    require(success && formats::isRelayIdentifier(created.id));
    require(formats::isKeyText(created.key) && formats::isKeyText(created.joinCode));
  } else if (name == "join") {
    const core::AccessResponse access = client.joinSession(kRoom, keyText(3), "mac", {});
    require(success && formats::isKeyText(access.key));
  } else if (name == "register") {
    require(formats::isKeyText(client.installationKey({})) && success);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "fuzz-relay-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    return fs::path(pattern);
  }();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t end = std::min(text.find('\n'), text.size());
  const std::string_view command = text.substr(0, end);
  text.remove_prefix(std::min(end + 1, text.size()));

  const platform::http::HttpResponse reply = fuzzing::cannedReplyOf(text);
  fuzzing::CannedHttpClient http(reply);
  testing::InMemoryKeychain keychain;
  core::PairingStore store(folder, keychain);
  const std::string key = keyText(1);
  if (!command.starts_with("register"))
    store.write(std::string(core::PairingStore::kInstallation), key);
  core::RelayClient client(http, "https://relay.example", store);
  try {
    call(client, command, key, reply);
  } catch (const formats::TransferError& error) {
    checkUserText(error);
  }
  return 0;
}
