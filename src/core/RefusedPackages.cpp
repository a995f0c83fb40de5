/*
 * Turns refusals into small text markers in the pairing store and reads them back. encode writes a
 * fixed form and decode gives nothing for text that strays from it, so find and markTold treat an
 * unreadable marker as no record. The methods that change the marker of one file swallow
 * exceptions, while find lets those of the store through.
 */
#include "core/RefusedPackages.h"

#include <charconv>
#include <utility>

namespace tindrel::core {

namespace {

// The next line of `text` from `position` on, without its line end; nothing past the end.
std::optional<std::string_view> nextLine(std::string_view text, std::size_t& position) {
  if (position >= text.size()) return std::nullopt;
  const std::size_t end = text.find('\n', position);
  const std::size_t stop = end == std::string_view::npos ? text.size() : end;
  const std::string_view line = text.substr(position, stop - position);
  // Steps past the line end, so "a\nb" yields "a" with position 2, then "b" with position 3, then
  // nothing. An empty line yields an empty view, which is not the same as nothing.
  position = end == std::string_view::npos ? text.size() : end + 1;
  return line;
}

std::optional<std::string_view> field(std::string_view text, std::size_t& position,
                                      std::string_view name) {
  const auto line = nextLine(text, position);
  if (!line || !line->starts_with(name)) return std::nullopt;
  return line->substr(name.size());
}

template <typename Number>
std::optional<Number> decimal(std::string_view text) {
  Number number{};
  const char* end = text.data() + text.size();
  // from_chars would take a leading minus for a signed type, so signs are turned away first.
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  const auto [stopped, error] = std::from_chars(text.data(), end, number);
  // Both tests are needed: "12x" parses as 12 but stops early, and a number too large for the type
  // sets the error.
  if (error != std::errc() || stopped != end) return std::nullopt;
  return number;
}

}  // namespace

// The store is held by reference and must outlive this object.
RefusedPackages::RefusedPackages(PairingStore& store, std::string room)
    : store_(store), room_(std::move(room)) {}

std::optional<PackageRefusal> RefusedPackages::find(const RemoteFile& file) const {
  const std::optional<std::string> marker = store_.read(PairingStore::refusedName(room_, file.id));
  if (!marker) return std::nullopt;
  std::optional<PackageRefusal> refusal = decode(*marker);
  if (!refusal || refusal->size != file.size) return std::nullopt;
  return refusal;
}

void RefusedPackages::remember(const std::string& fileId, const PackageRefusal& refusal) noexcept {
  try {
    store_.write(PairingStore::refusedName(room_, fileId), encode(refusal));
  } catch (...) {
  }
}

void RefusedPackages::forget(const std::string& fileId) noexcept {
  try {
    store_.removeMarker(PairingStore::refusedName(room_, fileId));
  } catch (...) {
  }
}

void RefusedPackages::markTold(const std::string& fileId, const PackageRefusal& record) noexcept {
  try {
    const auto marker = store_.read(PairingStore::refusedName(room_, fileId));
    // The whole record is compared, so if another check has raised the count from 2 to 3
    // meanwhile, the marker stays untold. An unreadable marker decodes to nothing, which differs
    // as well.
    if (!marker || decode(*marker) != record) return;
    PackageRefusal told = record;
    told.told = true;
    remember(fileId, told);
  } catch (...) {
    // Untold, it is told once more by the next check: more than once, never not at all.
  }
}

void RefusedPackages::forgetAll(PairingStore& store) noexcept {
  store.removeMarkers(PairingStore::kRefusedPrefix);
}

std::string RefusedPackages::encode(const PackageRefusal& refusal) {
  std::string text = refusal.text;
  // One line: the reader's sentences have no line ends, and a record must not gain fields.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  // The fields must go out in the order decode reads them: a size of 500 refused twice and not yet
  // told gives size=500, refused=2, told=no and then the text, each on its own line.
  std::string out(kFormLine);
  out += '\n';
  out += kSizeField;
  out += std::to_string(refusal.size);
  out += '\n';
  out += kRefusedField;
  out += std::to_string(refusal.wholeFetchesRefused);
  out += '\n';
  out += kToldField;
  out += refusal.told ? kYes : kNo;
  out += '\n';
  out += kTextField;
  out += text;
  out += '\n';
  return out;
}

std::optional<PackageRefusal> RefusedPackages::decode(std::string_view text) {
  std::size_t position = 0;
  if (nextLine(text, position) != kFormLine) return std::nullopt;
  const auto size = field(text, position, kSizeField);
  const auto refused = field(text, position, kRefusedField);
  const auto told = field(text, position, kToldField);
  const auto said = field(text, position, kTextField);
  // Each call above moves position on by one line, so anything after the text field voids the
  // record. A missing final line end does not, because position then stops at the end too.
  if (!size || !refused || !told || !said || said->empty() || position != text.size())
    return std::nullopt;

  PackageRefusal refusal;
  const auto sizeNumber = decimal<std::int64_t>(*size);
  const auto refusedNumber = decimal<int>(*refused);
  if (!sizeNumber || *sizeNumber < 1 || !refusedNumber || *refusedNumber < 1) return std::nullopt;
  if (*told != kYes && *told != kNo) return std::nullopt;
  refusal.size = *sizeNumber;
  refusal.wholeFetchesRefused = *refusedNumber;
  refusal.told = *told == kYes;
  refusal.text = std::string(*said);
  return refusal;
}

}  // namespace tindrel::core
