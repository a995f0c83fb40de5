#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tindrel::lan {

// The local-network line protocol as every peer speaks it: words, limits, lengths and the
// texts that the MACs cover. Nothing else in this layer spells a protocol word or length.

inline constexpr char kLineEnd = '\n';
inline constexpr char kFieldSeparator = ' ';

inline constexpr std::string_view kGreetingWord = "TDLAN1";
inline constexpr std::string_view kSendWord = "SEND";
inline constexpr std::string_view kReadyWord = "READY";
inline constexpr std::string_view kOkWord = "OK";
inline constexpr std::string_view kCheckWord = "CHECK";
inline constexpr std::string_view kCheckedWord = "CHECKED";
inline constexpr std::string_view kPairWord = "PAIR";
inline constexpr std::string_view kPairedWord = "PAIRED";
inline constexpr std::string_view kUnpairWord = "UNPAIR";
inline constexpr std::string_view kUnpairedWord = "UNPAIRED";
inline constexpr std::string_view kPin1Word = "PIN1";
inline constexpr std::string_view kPin2Word = "PIN2";
inline constexpr std::string_view kPin3Word = "PIN3";
inline constexpr std::string_view kPin4Word = "PIN4";
inline constexpr std::string_view kPin5Word = "PIN5";
inline constexpr std::string_view kPin6Word = "PIN6";

// Limits count every byte of a line, its "\n" included.
inline constexpr std::size_t kCommandLineLimit = 225;  // what a receiver reads from a sender
inline constexpr std::size_t kReplyLineLimit = 128;    // greeting and replies, read by a sender
inline constexpr std::size_t kPinLineLimit = 225;      // both sides
// A line that trickles in is cut off here even when every byte beats the socket time-out.
inline constexpr std::chrono::seconds kLineDeadline{20};

inline constexpr std::size_t kNonceLength = 32;
inline constexpr std::size_t kPackageIDLength = 32;
inline constexpr std::size_t kMACSize = 32;
inline constexpr std::size_t kMACHexLength = 2 * kMACSize;
// 2^32 itself is allowed: peers announce sizes up to and including it.
inline constexpr std::uint64_t kMaxPackageSize = 4294967296ULL;
inline constexpr std::size_t kMaxPackageSizeDigits = 10;
// A base64 field of a PIN line whose size is not fixed decodes to at most this many bytes.
inline constexpr std::size_t kOpenFieldMaxBytes = 140;
inline constexpr std::size_t kPackageChunkSize = 128 * 1024;

// The PAIR blob's associated data: this label, then the connection nonce. Every peer uses
// the same 14 bytes.
inline constexpr std::string_view kPairBlobLabel = "TDLAN1-PAIR-V1";
static_assert(kPairBlobLabel.size() == 14);
inline constexpr std::size_t kPairBlobAADSize = kPairBlobLabel.size() + kNonceLength;

// PIN pairing. The three labels are shared by every peer: the first opens the transcript that
// both sides authenticate, the others are the associated data of the two sealed codes, so a
// box made for one direction never opens as the other.
inline constexpr std::string_view kPinTranscriptLabel = "TDLAN1-PIN-SAS";
inline constexpr std::string_view kPinClientLabel = "TDLAN1-PIN5-CLIENT-V1";
inline constexpr std::string_view kPinHostLabel = "TDLAN1-PIN6-HOST-V1";
static_assert(kPinTranscriptLabel.size() == 14);
static_assert(kPinClientLabel.size() == 21);
static_assert(kPinHostLabel.size() == 19);

inline constexpr std::size_t kPinPublicKeySize = 65;  // uncompressed P-256 point
inline constexpr std::size_t kPinCommitmentSize = 32;
inline constexpr std::size_t kPinNonceSize = 16;
inline constexpr std::size_t kPinBoxNonceSize = 12;
inline constexpr std::size_t kPinBoxTagSize = 16;
inline constexpr std::size_t kPinBoxOverhead = kPinBoxNonceSize + kPinBoxTagSize;
inline constexpr std::size_t kPinTranscriptSize =
    kPinTranscriptLabel.size() + 2 * kPinPublicKeySize + 2 * kPinNonceSize;
inline constexpr std::size_t kPinDigits = 6;
inline constexpr std::uint32_t kPinModulus = 1000000;
// The longest code the host accepts from the entering side, checked before it is parsed.
inline constexpr std::size_t kMaxPinPeerCodeLength = 110;
// How long the entering side's user has to type the PIN once it has been derived.
inline constexpr std::chrono::seconds kPinEntryWindow{60};

static_assert(kPinTranscriptSize == 176);
static_assert(kOpenFieldMaxBytes >= kMaxPinPeerCodeLength + kPinBoxOverhead);

// Characters of standard base64 with padding for `bytes` bytes.
inline constexpr std::size_t base64Length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }
inline constexpr std::size_t kPinKeyLineLength =
    4 + 1 + base64Length(kPinPublicKeySize) + 1 + base64Length(kPinCommitmentSize);
inline constexpr std::size_t kPinNonceLineLength = 4 + 1 + base64Length(kPinNonceSize);
inline constexpr std::size_t kLongestLANCodeLength = 107;
inline constexpr std::size_t kLongestPinBoxLineLength =
    4 + 1 + base64Length(kLongestLANCodeLength + kPinBoxOverhead);
static_assert(kPin1Word.size() == 4 && kPin6Word.size() == 4);
static_assert(kPinKeyLineLength == 138 && kPinKeyLineLength < kPinLineLimit);
static_assert(kPinNonceLineLength == 29);
static_assert(kLongestPinBoxLineLength == 185 && kLongestPinBoxLineLength < kPinLineLimit);
static_assert(base64Length(kOpenFieldMaxBytes) + 5 < kPinLineLimit);

// Connect and socket time-outs of the exchanges.
inline constexpr int kSendConnectTimeoutMs = 12000;
inline constexpr int kSendSocketTimeoutSeconds = 20;
inline constexpr int kReceiverSocketTimeoutSeconds = 20;
inline constexpr int kLinkConnectTimeoutMs = 4000;
inline constexpr int kLinkSocketTimeoutSeconds = 4;
inline constexpr int kUnlinkConnectTimeoutMs = 2000;
inline constexpr int kUnlinkSocketTimeoutSeconds = 2;
inline constexpr int kPinSocketTimeoutSeconds = 60;

// Line lengths without the "\n"; each must stay below the limit it is read with.
inline constexpr std::size_t kGreetingLength = kGreetingWord.size() + 1 + kNonceLength;
inline constexpr std::size_t kMaxSendLineLength =
    kSendWord.size() + 1 + kMaxPackageSizeDigits + 1 + kPackageIDLength + 1 + kMACHexLength;
inline constexpr std::size_t macLineLength(std::string_view word) {
  return word.size() + 1 + kMACHexLength;
}
static_assert(kGreetingLength == 39 && kGreetingLength < kReplyLineLimit);
static_assert(kMaxSendLineLength == 113 && kMaxSendLineLength < kCommandLineLimit);
static_assert(macLineLength(kReadyWord) == 70 && macLineLength(kOkWord) == 67);
static_assert(macLineLength(kCheckWord) == 70 && macLineLength(kCheckedWord) == 72);
static_assert(macLineLength(kUnpairWord) == 71 && macLineLength(kUnpairedWord) == 73);
static_assert(macLineLength(kPairedWord) == 71);
static_assert(macLineLength(kUnpairedWord) < kReplyLineLimit);

// Splits at every space; empty fields count, so a doubled, leading or trailing space changes
// the field count and an empty line is one empty field.
std::vector<std::string_view> splitLANLine(std::string_view line);

// The greeting a receiver sends on every accepted connection, "\n" included.
std::string greetingLine(std::string_view nonce);
// The connection nonce of a greeting, when the line has exactly that shape.
std::optional<std::string> parseGreeting(std::string_view line);

// Exactly `length` characters of lowercase hex: the form of nonces and package ids.
bool isHexToken(std::string_view text, std::size_t length);

// A package size in canonical decimal (digits only, no leading zero) from 1 to 2^32.
std::optional<std::uint64_t> parsePackageSize(std::string_view text);

// The texts that the MACs of the lines cover.
std::string sendMACInput(std::string_view nonce, std::string_view size, std::string_view id);
std::string readyMACInput(std::string_view nonce, std::string_view size, std::string_view id);
std::string okMACInput(std::string_view nonce, std::string_view size, std::string_view id);
std::string checkMACInput(std::string_view nonce);
std::string checkedMACInput(std::string_view nonce);
std::string pairedMACInput(std::string_view nonce, std::string_view blob);
std::string unpairMACInput(std::string_view nonce);
std::string unpairedMACInput(std::string_view nonce);

}  // namespace tindrel::lan
