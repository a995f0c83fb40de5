/*
 * Turns DNS-SD browse results into a list of receivers and a chosen receiver into an address that
 * accepts connections. Browsing pushes whole lists through a channel that the returned stream
 * reads, so no list is kept here between updates. Name, type and domain identify a peer, while the
 * TXT record adds a session id and PIN support only after its values are checked. resolve() starts
 * from the endpoint stored in the peer and spends one time budget on both the lookup and the trial
 * connection.
 */
#include "lan/LANDiscoveredPeer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "formats/PairCode.h"
#include "lan/BonjourService.h"
#include "lan/HexMAC.h"
#include "lan/LANError.h"
#include "lan/PeerNames.h"
#include "lan/SocketAddress.h"
#include "platform/UniqueFd.h"

namespace tindrel::lan {
namespace {

namespace dnssd = platform::dnssd;

std::optional<std::string> validSessionID(const dnssd::TxtRecord& txt) {
  const auto sid = txt.find(std::string(kTxtSessionIDKey));
  if (sid == txt.end() || sid->second.size() != kSessionIDLength || !isLowercaseHex(sid->second)) {
    return std::nullopt;
  }
  return sid->second;
}

LANDiscoveredPeer peerOf(const dnssd::BrowseResult& result) {
  LANDiscoveredPeer peer;
  peer.id = result.name + "|" + result.type + "|" + result.domain;
  peer.name = displayNameOfService(result.name);
  if (result.txt) {
    peer.sessionID = validSessionID(*result.txt);
    // The pin flag counts only beside a valid session id: a record with pin=1 but a sid of 63
    // digits shows no PIN support.
    if (peer.sessionID) {
      const auto pin = result.txt->find(std::string(kTxtPinKey));
      peer.supportsPIN = pin != result.txt->end() && pin->second == kTxtPinArmed;
    }
  }
  peer.endpoint = result;
  return peer;
}

std::optional<std::string> privateDotted(std::uint32_t ipv4) {
  // Highest byte first, so 0xC0A80105 becomes c0a80105, the hex form of 192.168.1.5.
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(ipv4 >> 24), static_cast<std::uint8_t>(ipv4 >> 16),
      static_cast<std::uint8_t>(ipv4 >> 8), static_cast<std::uint8_t>(ipv4)};
  return formats::privateIPv4FromHex(lowercaseHex(bytes));
}

// A receiver that no longer listens must not be offered: the address counts only once a
// connection to it becomes ready. The connection is closed at once; the receiver sees a
// client come and go without a command.
bool connects(const LANAddress& address, std::chrono::milliseconds timeout) {
  // The lookup may have used up the time, and a negative time-out would make poll wait without
  // limit.
  if (timeout <= std::chrono::milliseconds(0)) return false;
  platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.isOpen()) return false;
  const sockaddr_in to = makeSocketAddress(address.host, address.port);
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd writable{socket.fd(), POLLOUT, 0};
  if (::poll(&writable, 1, static_cast<int>(timeout.count())) != 1) return false;
  int error = 0;
  socklen_t length = sizeof error;
  // A refused attempt also ends the poll, so the socket's pending error decides.
  return ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace

LANDiscoveredPeer::List LANDiscoveredPeer::fromBrowseResults(
    const std::vector<dnssd::BrowseResult>& results) {
  std::map<std::string, LANDiscoveredPeer> byID;
  for (const auto& result : results) {
    LANDiscoveredPeer peer = peerOf(result);
    const auto known = byID.find(peer.id);
    // The first result with a session id is kept; until one comes, a later result replaces the
    // earlier one.
    if (known != byID.end() && known->second.sessionID) continue;
    byID.insert_or_assign(peer.id, std::move(peer));
  }
  List peers;
  for (auto& [id, peer] : byID) peers.push_back(std::move(peer));
  // The map hands the peers over in id order and the stable sort keeps it for equal names, so
  // peers with the same name do not swap places between updates.
  std::stable_sort(peers.begin(), peers.end(), [](const auto& a, const auto& b) {
    return localizedStandardLess(a.name, b.name);
  });
  return peers;
}

LANDiscoveredPeer::Stream LANDiscoveredPeer::discover(dnssd::DnsSd& dnssd) {
  // Both callbacks hold a share of the channel, so it stays valid for as long as the browse may
  // call them.
  auto channel = std::make_shared<LatestValueChannel<List>>();
  auto browse = std::shared_ptr<dnssd::Browse>(dnssd.browse(
      std::string(kBonjourServiceType), std::string(kBonjourDomain),
      [channel](const std::vector<dnssd::BrowseResult>& results) {
        channel->yield(fromBrowseResults(results));
      },
      [channel] { channel->finish(); }));
  // Leaving the stream ends the browse.
  return Stream(channel, [browse]() mutable { browse.reset(); });
}

LANAddress LANDiscoveredPeer::resolve(dnssd::DnsSd& dnssd,
                                      std::chrono::milliseconds timeout) const {
  // One deadline covers both steps: with the default 4 s, a lookup of 3 s leaves about 1 s for the
  // connection.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto resolved = dnssd.resolve(endpoint, timeout);
  if (!resolved) throw LANError::connection();
  const auto host = privateDotted(resolved->ipv4);
  if (!host) throw LANError::connection();
  const LANAddress address{*host, resolved->port};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (!connects(address, left)) throw LANError::connection();
  return address;
}

}  // namespace tindrel::lan
