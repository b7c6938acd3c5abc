// Bytes per second of each key stream applied to one engine block (1 MiB) held in memory: the
// CPU side of coding, without any file reading or writing. The offset moves on by a block each
// iteration, so every phase of the key is met as in a real run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "keys/KeyFile.h"
#include "keys/KeyStream.h"
#include "keys/XorKernel.h"
#include "writing/SafeRewrite.h"

namespace {

using velmora::kBlockSize;

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

// Applies `key` to a 1 MiB block again and again.
void RunBlocks(benchmark::State& state, velmora::KeyStream& key) {
    std::vector<std::uint8_t> block = RandomBytes(kBlockSize, 1);
    std::uint64_t offset = 0;
    for (auto _ : state) {
        key.Apply(block.data(), block.size(), offset);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
        offset += block.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(block.size()));
}

// The plain kernel with a key as long as the block: the ceiling for every key stream.
void BM_XorInto(benchmark::State& state) {
    std::vector<std::uint8_t> block = RandomBytes(kBlockSize, 1);
    const std::vector<std::uint8_t> key = RandomBytes(kBlockSize, 2);
    for (auto _ : state) {
        velmora::XorInto(block.data(), key.data(), block.size());
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(block.size()));
}
BENCHMARK(BM_XorInto);

void BM_PasswordKey(benchmark::State& state) {
    velmora::RepeatingKey key = velmora::PasswordKey("correct horse battery");
    RunBlocks(state, key);
}
BENCHMARK(BM_PasswordKey);

// A password text of `range(0)` lines of different lengths (6, 7, 8, ... bytes): lines of equal
// length are merged into one key, so distinct lengths are the costly case.
void BM_PasswordTextKey(benchmark::State& state) {
    std::vector<std::string> lines;
    for (int i = 0; i < state.range(0); ++i) {
        lines.emplace_back(static_cast<std::size_t>(6 + i), static_cast<char>('a' + i % 26));
    }
    velmora::CombinedKey key = velmora::PasswordTextKey(lines);
    RunBlocks(state, key);
}
BENCHMARK(BM_PasswordTextKey)->Arg(1)->Arg(4)->Arg(16);

// A key file held in memory, of `range(0)` bytes.
void BM_KeyFileKey(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes =
        RandomBytes(static_cast<std::size_t>(state.range(0)), 3);
    velmora::RepeatingKey key = velmora::KeyFileKey(bytes);
    RunBlocks(state, key);
}
BENCHMARK(BM_KeyFileKey)->Arg(4096)->Arg(1 << 20);

// A key file larger than the in-memory limit, read alongside the data (from the page cache
// here, since the file was just written).
void BM_StreamedKeyFile(benchmark::State& state) {
    const char* folder = std::getenv("TMPDIR");
    const std::string path = std::string(folder != nullptr ? folder : "/tmp") +
                             "/velmora-kernel-bench-key-" + std::to_string(::getpid());
    {
        const std::vector<std::uint8_t> bytes =
            RandomBytes(static_cast<std::size_t>(velmora::kKeyFileInMemory) * 2, 4);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            state.SkipWithError("cannot write the key file");
            return;
        }
    }
    {
        velmora::KeyFile key(path);
        RunBlocks(state, key.Stream());
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_StreamedKeyFile);

}  // namespace

BENCHMARK_MAIN();
