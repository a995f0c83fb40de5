#include "lan/SocketAddress.h"

#include <arpa/inet.h>

#include <string>

#include "lan/LANError.h"

namespace tindrel::lan {

sockaddr_in makeSocketAddress(std::string_view dotted, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // inet_pton reads the text up to a NUL, so an embedded NUL must not cut the text short.
  const std::string text(dotted);
  if (text.find('\0') != std::string::npos ||
      ::inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1) {
    throw LANError::invalid();
  }
  return address;
}

}  // namespace tindrel::lan
