#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>

namespace tindrel::lan {

// A failed local-network step, with the sentence the user reads. Thrown by the line protocol
// and shown by the views as a notice; peers never see it, since a refusal on the wire is only
// a closed connection.
class LANError : public std::exception {
 public:
  enum class Kind : std::uint8_t {
    unavailable,
    connection,
    invalid,
    limit,
    expired,
    pending,
    pinUnavailable,
    pinRejected,
  };

  explicit LANError(Kind kind) noexcept : kind_(kind) {}

  static LANError unavailable() noexcept { return LANError(Kind::unavailable); }
  static LANError connection() noexcept { return LANError(Kind::connection); }
  static LANError invalid() noexcept { return LANError(Kind::invalid); }
  static LANError limit() noexcept { return LANError(Kind::limit); }
  static LANError expired() noexcept { return LANError(Kind::expired); }
  static LANError pending() noexcept { return LANError(Kind::pending); }
  static LANError pinUnavailable() noexcept { return LANError(Kind::pinUnavailable); }
  static LANError pinRejected() noexcept { return LANError(Kind::pinRejected); }

  Kind kind() const noexcept { return kind_; }
  std::string_view errorDescription() const noexcept;
  const char* what() const noexcept override;

  friend bool operator==(const LANError& a, const LANError& b) noexcept {
    return a.kind_ == b.kind_;
  }

 private:
  Kind kind_;
};

}  // namespace tindrel::lan

template <>
struct std::hash<tindrel::lan::LANError> {
  std::size_t operator()(const tindrel::lan::LANError& error) const noexcept {
    return std::hash<tindrel::lan::LANError::Kind>{}(error.kind());
  }
};
