// What the account-service double keeps in its state folder: state.json with the device links
// (secret, code, approved) and the reservations (bytes, closed), replaced whole on every change.
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "account/double/AccountServiceDouble.h"
#include "support/StateFile.h"

namespace tindrel::testing {
namespace {

using nlohmann::json;

constexpr char kStateFileName[] = "state.json";

}  // namespace

// The constructor calls this before the server exists, so the maps are filled without taking
// mutex_. When there is no file yet, they stay empty.
void AccountServiceDouble::loadState() {
  if (!stateFolder_) return;
  ownerOnlyStateFolder(*stateFolder_);
  const std::optional<std::string> text = readStateFile(*stateFolder_ / kStateFileName);
  if (!text) return;
  // at and get throw on a missing key or a wrong type, so an incomplete file ends in the catch
  // below instead of loading with defaults.
  const auto read = [this](const json& state) {
    for (const auto& [secret, link] : state.at("links").items())
      links_[secret] =
          DeviceLink{link.at("userCode").get<std::string>(), link.at("approved").get<bool>()};
    for (const auto& [id, reservation] : state.at("reservations").items())
      reservations_[id] = Reservation{reservation.at("bytes").get<std::int64_t>(),
                                      reservation.at("closed").get<bool>()};
  };
  try {
    read(json::parse(*text));
  } catch (const json::exception& error) {
    // This leaves through the constructor, so no double comes into being with half-read state.
    throw std::runtime_error("the account service double cannot read its kept state in " +
                             (*stateFolder_ / kStateFileName).string() + " (" + error.what() +
                             "); remove that folder to start afresh");
  }
}

void AccountServiceDouble::keepState() const {
  if (!stateFolder_) return;
  // Starting from an explicit object writes an empty map as {} instead of null. One approved link
  // "s" with code "AB" and no reservations gives
  // {"links":{"s":{"approved":true,"userCode":"AB"}},"reservations":{}}.
  json links = json::object();
  for (const auto& [secret, link] : links_)
    links[secret] = {{"userCode", link.userCode}, {"approved", link.approved}};
  json reservations = json::object();
  for (const auto& [id, reservation] : reservations_)
    reservations[id] = {{"bytes", reservation.bytes}, {"closed", reservation.closed}};
  const json state = {{"links", std::move(links)}, {"reservations", std::move(reservations)}};
  writeStateFile(*stateFolder_ / kStateFileName, state.dump());
}

}  // namespace tindrel::testing
