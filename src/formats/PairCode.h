#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace tindrel::formats {

// The pairing-code grammar. Peers on every platform write and read these codes, so every
// value here is part of an external format.
inline constexpr char kPairCodeSeparator = '.';
inline constexpr std::string_view kCableKind = "TD1C";
inline constexpr std::string_view kRelayKind = "TD1W";
inline constexpr std::string_view kLANKind = "TD2L";
inline constexpr std::size_t kCablePartCount = 2;  // kind, secret
inline constexpr std::size_t kRelayPartCount = 4;  // kind, room, join token, secret
inline constexpr std::size_t kLANPartCount = 5;    // kind, address, port, peer token, secret
inline constexpr std::size_t kMaxPairCodePartCount = kLANPartCount;
inline constexpr std::size_t kRelayIdentifierMinLength = 16;
inline constexpr std::size_t kRelayIdentifierMaxLength = 64;
inline constexpr std::size_t kKeyTextLength = 43;
inline constexpr std::size_t kHexIPv4Length = 8;
inline constexpr std::size_t kMaxPortDigits = 5;

// A receiver on the local network, as a "TD2L" code names it.
struct LANPeer {
  std::string address;  // dotted decimal, always a private IPv4 address
  std::uint16_t port = 0;
  platform::Key256 token{};  // key of the local-network line protocol

  friend bool operator==(const LANPeer&, const LANPeer&) = default;
};

// What a pairing link handed to the application carries.
struct OpenedLink {
  bool wireless = false;
  std::string code;

  friend bool operator==(const OpenedLink&, const OpenedLink&) = default;
};

// A parsed pairing code. A cable code has neither `room` nor `peer`; a relay code has `room`
// and `token`; a local-network code has `peer`.
struct PairCode {
  std::string full;  // trimmed, without a link prefix
  std::optional<std::string> room;
  std::optional<std::string> token;  // relay join token, kept as text: the relay reads it
  platform::Key256 secret{};         // every package key derives from it
  std::optional<LANPeer> peer;

  bool isCable() const { return !room && !peer; }
  bool isWireless() const { return !isCable(); }

  // Strips the text, then reads it by the grammar of its kind word. Every failure throws
  // TransferError::message(TransferError::kBadPairCode), so no detail of a mistyped code (or of
  // its secret) reaches the user.
  static PairCode parse(std::string_view text);

  // Trims Unicode whitespace and newlines, then removes one pairing-link prefix (web form
  // first, then the app's scheme), compared exactly. Nothing is trimmed after the prefix.
  static std::string strip(std::string_view text);

  // A secret or token in canonical base64url: exactly 43 characters that encode 32 bytes.
  static std::optional<platform::Key256> decodeSecret(std::string_view text);

  // For a URL the application is asked to open: nothing unless the text starts with a pairing-
  // link prefix and the rest parses; the parse failure is swallowed, since the link came from
  // outside and the user did not type it.
  static std::optional<OpenedLink> fromOpenedURL(std::string_view urlText);

  // Value equality, for callers comparing parsed codes. It is not a check of a presented
  // secret, which would need a constant-time compare.
  friend bool operator==(const PairCode&, const PairCode&) = default;
};

// A relay session, file id or similar: 16 to 64 characters of [A-Za-z0-9_-].
// The texts of the codes this device hands out; PairCode::parse reads them back.
std::string relayCodeText(std::string_view room, std::string_view joinToken,
                          const platform::Key256& secret);
std::string lanCodeText(std::string_view addressHex, std::uint16_t port,
                        const platform::Key256& token, const platform::Key256& secret);

bool isRelayIdentifier(std::string_view text);

// Exactly 43 characters of [A-Za-z0-9_-]: the shape of a base64url key, not decoded.
bool isKeyText(std::string_view text);

// The dotted decimal text of 8 lowercase hex digits (most significant byte first) when the
// address lies in 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16; nothing otherwise. Local-network
// codes may only point into the sender's own network, never at loopback or the internet.
std::optional<std::string> privateIPv4FromHex(std::string_view text);

}  // namespace tindrel::formats
