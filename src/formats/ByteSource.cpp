/*
 * Repeats short reads until the buffer is full; an empty buffer returns at once without touching
 * the source.
 */
#include "formats/ByteSource.h"

#include "formats/TransferError.h"

namespace tindrel::formats {

void readExactlyInto(ByteSource& source, platform::MutableByteView out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t n = source.readSome(out.subspan(done));
    if (n == 0) throw TransferError::incomplete();
    done += n;
  }
}

}  // namespace tindrel::formats
