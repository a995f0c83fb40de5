// Feeds arbitrary bytes to the package reader. Inputs that start with the magic get a real
// sealed header in front of the fuzzed tail half the time, so the fuzzer reaches the body and
// final records instead of stopping at the first tag.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "formats/Cancellation.h"
#include "formats/PackageFormat.h"
#include "formats/PackageRecords.h"
#include "formats/TransferError.h"

namespace {

namespace fs = std::filesystem;
using namespace tindrel;

const platform::Key256 kSecret = {1, 2, 3, 4, 5, 6, 7, 8};

const fs::path& workFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "fuzz-package-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    return fs::path(pattern);
  }();
  return folder;
}

// A valid head and header record for a small file, followed by the fuzzer's bytes.
platform::Bytes withSealedHeader(const std::uint8_t* data, std::size_t size) {
  formats::PackageRecords::Head head{};
  std::copy(formats::package::kMagic.begin(), formats::package::kMagic.end(), head.begin());
  formats::PackageRecords records(kSecret, head);
  platform::Bytes header(formats::package::kHeaderPlaintextSize, 0);
  header[7] = size > 0 ? data[0] : 0;  // a small carried size the tail may or may not match
  header[9] = 1;
  header[10] = 'f';
  platform::Bytes out(head.begin(), head.end());
  const platform::Bytes sealed = records.seal(formats::package::RecordKind::header, header);
  out.insert(out.end(), sealed.begin(), sealed.end());
  out.insert(out.end(), data, data + size);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path input = workFolder() / "input.tindrel";
  const fs::path destination = workFolder() / "received";
  {
    platform::Bytes bytes = (size > 0 && data[0] & 1) ? withSealedHeader(data + 1, size - 1)
                                                      : platform::Bytes(data, data + size);
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  try {
    const fs::path restored = formats::PackageFormat::unpack(input, destination, kSecret, nullptr);
    // Whatever the reader accepts must be a file it restored under the destination.
    if (restored.parent_path().parent_path() != destination || !fs::is_regular_file(restored)) {
      abort();
    }
  } catch (const formats::TransferError&) {
    // A refusal must not leave a staging folder behind.
    std::error_code ec;
    if (fs::exists(destination, ec) && !fs::is_empty(destination, ec)) abort();
  } catch (const std::system_error&) {
  }
  std::error_code ignored;
  fs::remove_all(destination, ignored);
  return 0;
}
