// What the relay double keeps in its state folder: state.json with the installations and the
// sessions (their keys, join code and files without content), and each file's content so far
// under files/ by its id. The content is written where each part lands, so the bytes held are
// the file's length; state.json is replaced whole on every change.
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "relay/RelayDouble.h"
#include "support/StateFile.h"

namespace tindrel::testing {
namespace {

using nlohmann::json;

constexpr char kStateFileName[] = "state.json";
constexpr char kFilesFolderName[] = "files";

}  // namespace

void RelayDouble::loadState() {
  if (!stateFolder_) return;
  ownerOnlyStateFolder(*stateFolder_);
  ownerOnlyStateFolder(*stateFolder_ / kFilesFolderName);
  const std::optional<std::string> text = readStateFile(*stateFolder_ / kStateFileName);
  if (!text) return;
  const auto read = [this](const json& state) {
    for (const json& key : state.at("installations")) installations_.insert(key.get<std::string>());
    for (const auto& [room, saved] : state.at("sessions").items()) {
      Session& session = sessions_[room];
      session.receiverKey = saved.at("receiverKey").get<std::string>();
      session.joinCode = saved.at("joinCode").get<std::string>();
      for (const json& key : saved.at("accessKeys"))
        session.accessKeys.insert(key.get<std::string>());
      for (const json& file : saved.at("files")) {
        StoredFile stored{file.at("id").get<std::string>(),
                          file.at("name").get<std::string>(),
                          file.at("size").get<std::int64_t>(),
                          {}};
        stored.bytes =
            readStateFile(*stateFolder_ / kFilesFolderName / stored.id).value_or(std::string());
        // A part cut short when the double stopped is sent again whole from its offset; bytes past
        // the file's size cannot be its own.
        if (static_cast<std::int64_t>(stored.bytes.size()) > stored.size)
          stored.bytes.resize(static_cast<std::size_t>(stored.size));
        session.files.push_back(std::move(stored));
      }
    }
  };
  try {
    read(json::parse(*text));
  } catch (const json::exception& error) {
    throw std::runtime_error("the relay double cannot read its kept state in " +
                             (*stateFolder_ / kStateFileName).string() + " (" + error.what() +
                             "); remove that folder to start afresh");
  }
}

void RelayDouble::keepState() const {
  if (!stateFolder_) return;
  json sessions = json::object();
  for (const auto& [room, session] : sessions_) {
    json files = json::array();
    for (const StoredFile& file : session.files)
      files.push_back({{"id", file.id}, {"name", file.name}, {"size", file.size}});
    sessions[room] = {{"receiverKey", session.receiverKey},
                      {"joinCode", session.joinCode},
                      {"accessKeys", session.accessKeys},
                      {"files", std::move(files)}};
  }
  const json state = {{"installations", installations_}, {"sessions", std::move(sessions)}};
  writeStateFile(*stateFolder_ / kStateFileName, state.dump());
}

void RelayDouble::keepContent(const StoredFile& file, std::int64_t offset,
                              std::string_view bytes) const {
  if (!stateFolder_) return;
  writeAtOffset(*stateFolder_ / kFilesFolderName / file.id, offset, bytes);
}

}  // namespace tindrel::testing
