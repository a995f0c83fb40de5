#pragma once

#include <QByteArray>
#include <optional>
#include <string_view>

namespace tindrel::controller {

// Whether `text` is a file address ("file:///...") already in the form QUrl writes it fully
// encoded, judged byte by byte without a parser: unreserved characters and the delimiters a path
// keeps as they are, and upper-case escapes of everything else. Errs on the side of no: a text
// it refuses may still be an address, and goes to the parser.
bool isWrittenFileAddress(std::string_view text);

// The form the history keeps an address in: `text` as QUrl reads it strictly and writes it fully
// encoded. None when it is empty or no address.
std::optional<QByteArray> writtenAddress(std::string_view text);

}  // namespace tindrel::controller
