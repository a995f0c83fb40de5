// Sealing and opening packages next to raw AES-256-GCM over the same bytes and next to a plain
// file copy of them, so the cost of the format (key derivation, framing, crypto) shows as a
// ratio to both the cipher and the disk on the machine at hand.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "PeakMemory.h"
#include "formats/FileStamp.h"
#include "formats/FileUtilities.h"
#include "formats/PackageFormat.h"
#include "platform/crypto/Aes256Gcm.h"
#include "platform/crypto/SecureRandom.h"
#include "support/TempDir.h"

namespace tindrel::bench {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kMiB = 1 << 20;

fs::path makeSource(const fs::path& folder, std::int64_t size) {
  const fs::path path = folder / "source.bin";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const platform::Bytes chunk = platform::randomBytes(kMiB);
  for (std::int64_t done = 0; done < size; done += kMiB) {
    out.write(reinterpret_cast<const char*>(chunk.data()), kMiB);
  }
  return path;
}

void reportBytesAndMemory(benchmark::State& state, std::int64_t perIteration) {
  state.SetBytesProcessed(state.iterations() * perIteration);
  state.counters["peak_rss_MiB"] =
      static_cast<double>(peakResidentMemoryBytes()) / static_cast<double>(kMiB);
}

void RawAesGcm(benchmark::State& state) {
  const std::int64_t size = state.range(0) * kMiB;
  platform::Aes256Gcm cipher(platform::randomKey256());
  platform::Bytes buffer(kMiB + platform::Aes256Gcm::kTagSize);
  std::array<std::uint8_t, platform::Aes256Gcm::kNonceSize> nonce{};
  for (auto _ : state) {
    for (std::int64_t done = 0; done < size; done += kMiB) {
      ++nonce[11];
      cipher.seal(nonce, {}, platform::ByteView(buffer).first(kMiB), buffer);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// The I/O limit: the same bytes read and written through the same file calls and the same
// chunk-sized buffer as sealing, into a new file in a folder of its own, with no crypto.
void PlainCopy(benchmark::State& state) {
  testing::TempDir dir;
  const std::int64_t size = state.range(0) * kMiB;
  const fs::path source = makeSource(dir.path(), size);
  const auto stamp = formats::FileStamp::of(source);
  fs::create_directory(dir / "out");
  resetPeakResidentMemory();
  for (auto _ : state) {
    const fs::path copy = dir / "out" / "copy.bin";
    formats::createEmptyFile(copy);
    platform::FileHandle input = formats::openFileHandle(source, formats::FileAccess::reading);
    platform::FileHandle output = formats::openFileHandleForWriting(copy);
    platform::Bytes buffer(kMiB + platform::Aes256Gcm::kTagSize);
    for (std::int64_t remaining = stamp.size; remaining > 0;) {
      const auto length = static_cast<std::size_t>(std::min(remaining, kMiB));
      const auto chunk = platform::MutableByteView(buffer).first(length);
      formats::readExactlyInto(input, chunk);
      output.writeAll(chunk);
      remaining -= static_cast<std::int64_t>(length);
    }
    output.close();
    input.close();
    state.PauseTiming();
    fs::remove(copy);
    state.ResumeTiming();
  }
  reportBytesAndMemory(state, size);
}

void SealPackage(benchmark::State& state) {
  testing::TempDir dir;
  const std::int64_t size = state.range(0) * kMiB;
  const fs::path source = makeSource(dir.path(), size);
  const auto stamp = formats::FileStamp::of(source);
  const auto secret = platform::randomKey256();
  resetPeakResidentMemory();
  for (auto _ : state) {
    const fs::path package = formats::PackageFormat::write(source, stamp, dir / "out", dir.path(),
                                                           secret, nullptr);
    state.PauseTiming();
    fs::remove(package);
    state.ResumeTiming();
  }
  reportBytesAndMemory(state, size);
}

void OpenPackage(benchmark::State& state) {
  testing::TempDir dir;
  const std::int64_t size = state.range(0) * kMiB;
  const fs::path source = makeSource(dir.path(), size);
  const auto secret = platform::randomKey256();
  const fs::path package = formats::PackageFormat::write(
      source, formats::FileStamp::of(source), dir / "out", dir.path(), secret, nullptr);
  fs::remove(source);
  resetPeakResidentMemory();
  for (auto _ : state) {
    const fs::path restored = formats::PackageFormat::unpack(package, dir / "in", secret, nullptr);
    state.PauseTiming();
    fs::remove_all(restored.parent_path());
    state.ResumeTiming();
  }
  reportBytesAndMemory(state, size);
}

// 64 MiB next to 256 MiB shows whether peak memory follows the file size.
BENCHMARK(RawAesGcm)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainCopy)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SealPackage)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OpenPackage)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tindrel::bench

BENCHMARK_MAIN();
