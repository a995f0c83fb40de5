// The relay and account-service doubles behave as deployed services do across a restart: ids,
// keys and codes are random, never handed out again, and with a state folder everything a kept
// keyring or profile refers to is still there when they start again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "account/double/AccountServiceDouble.h"
#include "formats/PairCode.h"
#include "platform/Clock.h"
#include "platform/http/CurlHttpClient.h"
#include "relay/RelayDouble.h"
#include "support/StateFile.h"
#include "support/TempDir.h"

namespace tindrel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::http::HttpRequest;
using platform::http::Method;

constexpr char kJson[] = "application/json";
constexpr char kOctets[] = "application/octet-stream";

// Keeps the status and the raw body, so a failed expectation can still print what the relay
// answered. The body is parsed anew on each call.
struct Reply {
  int status = 0;
  std::string body;
  // With exceptions turned off, a body that is not JSON gives a discarded value instead of
  // throwing.
  json record() const { return json::parse(body, nullptr, false); }
  // A missing key gives an empty string. The body must be a JSON object, though: value() throws on
  // anything else, and that exception fails the running test.
  std::string text(const char* key) const { return record().value(key, std::string()); }
};

// One relay request as the engine sends it.
Reply send(const RelayDouble& relay, Method method, const std::string& path,
           const std::optional<std::string>& bearer = std::nullopt,
           const std::optional<std::string>& body = std::nullopt, const char* type = kJson,
           const std::optional<std::string>& range = std::nullopt) {
  // Each request gets its own client, built from the options of the relay passed in, so nothing is
  // carried over from a double that has since been destroyed.
  platform::http::CurlHttpClient http(relay.clientOptions());
  HttpRequest request;
  request.method = method;
  request.url = relay.origin() + path;
  if (bearer) request.headers.add("Authorization", "Bearer " + *bearer);
  // Content-Type goes out only together with a body, so `type` has no effect on a request without
  // one.
  if (body) {
    request.headers.add("Content-Type", type);
    request.body.assign(body->begin(), body->end());
  }
  if (range) request.headers.add("Range", *range);
  const auto response = http.send(request, {});
  return {response.status, std::string(response.body.begin(), response.body.end())};
}

// Everything one sender and one receiver were handed: an installation each, a session, the
// sender's access key and one announced file.
struct Handed {
  std::string receiverInstallation;
  std::string senderInstallation;
  std::string room;
  std::string receiverKey;
  std::string joinCode;
  std::string accessKey;
  std::string fileId;
};

// Sent for each session these tests create, before and after a restart, so that only the bearer
// key decides between 201 and 401.
const json kCreate = {{"name", "Tindrel pair"}, {"mode", "paired"}, {"platform", "linux"}};

// The size is the length of the whole file in bytes, not of the part sent next. Announcing the
// same name and size again in a session is how an upload is resumed.
std::string announcement(const std::string& name, std::int64_t size) {
  return json{{"name", name}, {"size", size}}.dump();
}

// The order matters, because each step uses what an earlier one returned: the receiver's
// installation key creates the session, the sender's installation key and the join code give the
// access key, and that key announces the file. No content is uploaded here. Apart from the
// creation's status nothing is checked, so a refused step shows up as an empty field in the
// result.
Handed handOut(const RelayDouble& relay, const std::string& fileName, std::int64_t size) {
  Handed handed;
  handed.receiverInstallation = send(relay, Method::post, "/api/installations").text("key");
  handed.senderInstallation = send(relay, Method::post, "/api/installations").text("key");
  const Reply created =
      send(relay, Method::post, "/api/sessions", handed.receiverInstallation, kCreate.dump());
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns one.
  EXPECT_EQ(created.status, 201) << created.body;
  handed.room = created.text("id");
  handed.receiverKey = created.text("key");
  handed.joinCode = created.text("joinCode");
  handed.accessKey =
      send(relay, Method::post, "/api/sessions/" + handed.room + "/join", handed.senderInstallation,
           json{{"code", handed.joinCode}, {"platform", "linux"}}.dump())
          .text("key");
  handed.fileId = send(relay, Method::post, "/api/sessions/" + handed.room + "/files",
                       handed.accessKey, announcement(fileName, size))
                      .text("id");
  return handed;
}

// The room and the file id are left out because they follow another format and are checked as
// relay identifiers.
std::vector<std::string> keysOf(const Handed& handed) {
  return {handed.receiverInstallation, handed.senderInstallation, handed.receiverKey,
          handed.joinCode, handed.accessKey};
}

// The path for uploading a part. The offset is the position in the file where the part's first
// byte lands: after 8 bytes have been sent, the next part uses offset=8.
std::string contentPath(const Handed& handed, std::int64_t offset) {
  return "/api/sessions/" + handed.room + "/files/" + handed.fileId +
         "/content?offset=" + std::to_string(offset);
}

TEST(RelayDoubleState, IdsAndKeysHaveTheRelayFormatsAndAreNeverHandedOutAgainAfterARestart) {
  TempDir state;
  // Declared outside the loop so that it outlives both doubles. Each run adds five keys and two
  // ids, and a value repeated within a run or across the restart makes insert() return false.
  std::set<std::string> seen;
  for (int run = 0; run < 2; ++run) {
    // The fault this pins: serial ids ("R_2…", "F_7…") came again after a restart, so a kept
    // profile's markers matched new files.
    RelayDouble relay(state.path());
    // Both runs ask for the same file name and size, so a difference between the ids cannot come
    // from the request.
    const Handed handed = handOut(relay, "a.tindrel", 10);
    for (const std::string& key : keysOf(handed)) {
      EXPECT_TRUE(formats::isKeyText(key)) << key;
      EXPECT_TRUE(seen.insert(key).second) << key << " handed out twice";
    }
    for (const std::string& id : {handed.room, handed.fileId}) {
      EXPECT_TRUE(formats::isRelayIdentifier(id)) << id;
      EXPECT_TRUE(seen.insert(id).second) << id << " handed out twice";
    }
  }
}

TEST(RelayDoubleState, RestartedFromItsFolderKeepsInstallationsSessionsFilesAndContent) {
  TempDir state;
  const std::string bytes = "0123456789abcdefghij";
  Handed handed;
  {
    // This double lives only in the inner block. It must be gone before the next one opens the
    // same folder, as that is what makes this a restart.
    RelayDouble relay(state.path());
    handed = handOut(relay, "a.tindrel", static_cast<std::int64_t>(bytes.size()));
    // Leaves the upload unfinished with 8 of 20 bytes, "01234567". ASSERT, because the resuming
    // below makes no sense if this part was not stored.
    ASSERT_EQ(send(relay, Method::put, contentPath(handed, 0), handed.accessKey, bytes.substr(0, 8),
                   kOctets)
                  .status,
              200);
  }
  // Loading happens during construction, so the requests below already meet the kept state.
  RelayDouble relay(state.path());
  // The installations: a kept keyring's key still creates and joins sessions.
  EXPECT_EQ(send(relay, Method::post, "/api/sessions", handed.receiverInstallation, kCreate.dump())
                .status,
            201);
  // The sender had joined before the restart; joining again with the same code must still be
  // accepted.
  EXPECT_EQ(
      send(relay, Method::post, "/api/sessions/" + handed.room + "/join", handed.senderInstallation,
           json{{"code", handed.joinCode}, {"platform", "linux"}}.dump())
          .status,
      200);
  // The file: announced again, it resumes where its upload stopped, with the same id.
  const Reply again = send(relay, Method::post, "/api/sessions/" + handed.room + "/files",
                           handed.accessKey, announcement("a.tindrel", 20));
  EXPECT_EQ(again.text("id"), handed.fileId);
  // The count is not stored in state.json but follows from the length of the kept content file,
  // here 8. The default of -1 keeps a missing field from passing for a real count.
  EXPECT_EQ(again.record().value("uploaded", -1), 8);
  // Sends the remaining 12 bytes from offset 8, which brings the file to its announced 20.
  ASSERT_EQ(
      send(relay, Method::put, contentPath(handed, 8), handed.accessKey, bytes.substr(8), kOctets)
          .status,
      200);
  // The session: listed and downloaded with the kept receiver key.
  const Reply listing =
      send(relay, Method::get, "/api/sessions/" + handed.room, handed.receiverKey);
  ASSERT_EQ(listing.status, 200) << listing.body;
  // record() returns a non-const value, so a missing "files" turns into null with size 0 and stops
  // the test here, before the next line reads element 0.
  ASSERT_EQ(listing.record()["files"].size(), 1u);
  EXPECT_EQ(listing.record()["files"][0].value("uploaded", -1), 20);
  // Both ends of a byte range count, so 0-19 asks for all 20 bytes, and a range is answered with
  // 206 rather than 200. The joined content shows that the part from before the restart and the
  // one after it fit together.
  const Reply download = send(
      relay, Method::get, "/api/sessions/" + handed.room + "/files/" + handed.fileId + "/content",
      handed.receiverKey, std::nullopt, kJson, "bytes=0-19");
  EXPECT_EQ(download.status, 206);
  EXPECT_EQ(download.body, bytes);
}

TEST(RelayDoubleState, WithoutAFolderARestartedDoubleKnowsNothing) {
  Handed handed;
  {
    RelayDouble relay;
    handed = handOut(relay, "a.tindrel", 10);
  }
  RelayDouble relay;
  // The key was valid for the first double, but without a folder nothing was written or loaded, so
  // the second has no such installation.
  EXPECT_EQ(send(relay, Method::post, "/api/sessions", handed.receiverInstallation, kCreate.dump())
                .status,
            401);
}

// The two halves of a device link: the service approves by userCode, while the device asks for its
// state with the secret.
struct Link {
  std::string userCode;
  std::string secret;
};

Link startLink(const AccountServiceDouble& service) {
  platform::http::CurlHttpClient http(service.clientOptions());
  HttpRequest request;
  request.method = Method::post;
  request.url = service.deviceLinkBase() + "start";
  request.headers.add("Content-Type", kJson);
  const std::string body = json{{"name", "Desk"}, {"platform", "macos"}}.dump();
  request.body.assign(body.begin(), body.end());
  const auto response = http.send(request, {});
  // Unlike Reply::record(), this throws on a reply that is not JSON. A JSON object without the
  // expected fields gives empty strings.
  const json reply = json::parse(std::string(response.body.begin(), response.body.end()));
  return {reply.value("userCode", std::string()), reply.value("deviceSecret", std::string())};
}

// Returns the link's state, or for example "status 404" when the request is refused, so that a
// failed comparison shows the HTTP status.
std::string linkState(const AccountServiceDouble& service, const std::string& secret) {
  platform::http::CurlHttpClient http(service.clientOptions());
  HttpRequest request;
  request.method = Method::post;
  request.url = service.deviceLinkBase() + "status";
  request.headers.add("Content-Type", kJson);
  const std::string body = json{{"deviceSecret", secret}}.dump();
  request.body.assign(body.begin(), body.end());
  const auto response = http.send(request, {});
  if (response.status != 200) return "status " + std::to_string(response.status);
  return json::parse(std::string(response.body.begin(), response.body.end())).value("state", "");
}

TEST(AccountServiceDoubleState, RestartedFromItsFolderKeepsLinksAndHandsOutNewCodes) {
  TempDir state;
  std::vector<Link> links;
  {
    AccountServiceDouble service(platform::systemClock(), state.path());
    links.push_back(startLink(service));
    links.push_back(startLink(service));
    // Approves both links started so far. The third is started afterwards and stays pending, so
    // the folder holds links in both states when the service stops.
    EXPECT_EQ(service.approvePending(), 2);
    links.push_back(startLink(service));
  }
  AccountServiceDouble service(platform::systemClock(), state.path());
  EXPECT_EQ(linkState(service, links[0].secret), "linked");
  EXPECT_EQ(linkState(service, links[1].secret), "linked");
  EXPECT_EQ(linkState(service, links[2].secret), "pending");
  // The fourth link is the only one from the restarted service; comparing it with the three kept
  // ones shows that codes and secrets do not start over.
  links.push_back(startLink(service));
  std::set<std::string> codes;
  std::set<std::string> secrets;
  for (const Link& link : links) {
    EXPECT_TRUE(formats::isKeyText(link.secret)) << link.secret;
    EXPECT_TRUE(codes.insert(link.userCode).second) << link.userCode << " handed out twice";
    EXPECT_TRUE(secrets.insert(link.secret).second) << link.secret << " handed out twice";
  }
  // A code issued after the restart must also work for approval, not merely differ from the
  // others.
  EXPECT_TRUE(service.approve(links[3].userCode));
  EXPECT_EQ(linkState(service, links[3].secret), "linked");
}

// Neither double starts on a kept state it cannot read, nor quietly forgets it: the refusal
// names the file.
TEST(ServiceDoublesState, AKeptStateThatCannotBeReadStopsTheStartAndNamesTheFile) {
  // Three ways to be unreadable: JSON cut short fails in the parser, an object without its entries
  // fails on the missing key, and an array fails because it has no keys at all.
  for (const std::string kept : {"{\"installations\": 1", "{}", "[]"}) {
    TempDir state;
    fs::create_directories(state / "relay");
    fs::create_directories(state / "account");
    writeStateFile(state / "relay" / "state.json", kept);
    writeStateFile(state / "account" / "state.json", kept);
    try {
      RelayDouble relay(state / "relay");
      // Reached only if the constructor returned, which means the unreadable state was accepted.
      ADD_FAILURE() << "the relay double started on " << kept;
    } catch (const std::runtime_error& error) {
      // The JSON library's exceptions do not derive from std::runtime_error, so one that escaped
      // unconverted would miss this catch and fail the test.
      EXPECT_THAT(error.what(), ::testing::HasSubstr((state / "relay" / "state.json").string()));
    }
    try {
      AccountServiceDouble service(platform::systemClock(), state / "account");
      ADD_FAILURE() << "the account double started on " << kept;
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr((state / "account" / "state.json").string()));
    }
  }
}

// Every entry under `folder`, the folder itself among them, that others than its owner may
// read, write or enter.
std::vector<std::string> openToOthers(const fs::path& folder) {
  std::vector<std::string> open;
  const auto check = [&open](const fs::path& path) {
    // The rights must match exactly, 0700 for a folder and 0600 for a file, so an entry that its
    // owner lacks rights to is listed as well.
    const fs::perms wanted = fs::is_directory(path) ? fs::perms::owner_all
                                                    : fs::perms::owner_read | fs::perms::owner_write;
    if ((fs::status(path).permissions() & fs::perms::all) != wanted) open.push_back(path.string());
  };
  // The recursive iterator does not yield its starting folder, so that one is checked separately.
  check(folder);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
    check(entry.path());
  return open;
}

// The doubles keep installation keys, session keys and device secrets: whatever the umask, and
// even in folders that were there before with wider rights (moved from an older place), only
// their owner may read them.
TEST(ServiceDoublesState, KeepTheirKeysReadableByTheirOwnerAlone) {
  for (const bool foldersWereThere : {false, true}) {
    SCOPED_TRACE(foldersWereThere ? "folders there before, open to all" : "new folders");
    TempDir state;
    const fs::path relayFolder = state / "kept" / "relay";
    const fs::path accountFolder = state / "kept" / "account";
    if (foldersWereThere) {
      for (const fs::path& folder : {relayFolder / "files", accountFolder}) {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::all);
      }
      // Creating "files" also created this parent, but the loop set the rights of the innermost
      // folder only.
      fs::permissions(relayFolder, fs::perms::all);
    }
    // With a umask of 0 the system removes no rights from new files, so narrow rights can only
    // come from the doubles themselves. The umask belongs to the whole process and is put back
    // once both doubles are gone.
    const mode_t umaskBefore = ::umask(0);
    {
      RelayDouble relay(relayFolder);
      const Handed handed = handOut(relay, "a.tindrel", 4);
      EXPECT_EQ(send(relay, Method::put, contentPath(handed, 0), handed.accessKey, "abcd", kOctets)
                    .status,
                200);
      AccountServiceDouble service(platform::systemClock(), accountFolder);
      startLink(service);
      EXPECT_EQ(service.approvePending(), 1);
    }
    ::umask(umaskBefore);
    // These checks make sure that keys and content were really written; otherwise the empty lists
    // below would prove nothing.
    ASSERT_TRUE(fs::exists(relayFolder / "state.json"));
    ASSERT_FALSE(fs::is_empty(relayFolder / "files"));
    ASSERT_TRUE(fs::exists(accountFolder / "state.json"));
    EXPECT_THAT(openToOthers(relayFolder), ::testing::IsEmpty());
    EXPECT_THAT(openToOthers(accountFolder), ::testing::IsEmpty());
  }
}

TEST(StateFile, IsReplacedWholeAndLeavesNoTemporaryFileBehind) {
  TempDir dir;
  const fs::path file = dir / "state.json";
  // An absent file reads as nullopt and not as an error, which is how the relay double recognises
  // a first start.
  EXPECT_EQ(readStateFile(file), std::nullopt);
  // The first text is longer on purpose: writing "second" over it in place would leave "second and
  // longer".
  writeStateFile(file, "first, and longer");
  writeStateFile(file, "second");
  EXPECT_EQ(readStateFile(file), "second");
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"state.json"});
}

}  // namespace
}  // namespace tindrel::testing
