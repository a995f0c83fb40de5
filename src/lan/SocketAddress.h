#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string_view>

namespace tindrel::lan {

// An IPv4 socket address from dotted decimal text ("10.0.0.7") and a port. Any other text,
// shorthand forms such as "10.7" included, gives LANError::invalid.
sockaddr_in makeSocketAddress(std::string_view dotted, std::uint16_t port);

}  // namespace tindrel::lan
