#pragma once

// The engine's platform layer (platform/FileSystem.h, StateStore.h, Crypto.h) over a simulated
// disk: the crash simulator links the engine's portable core with this instead of the system's
// layer, so the engine runs over the simulation unmodified.
//
// One disk is mounted at a time. Every call of the layer holds one lock, so the engine's threads
// take turns; the layer tells the engine to make one copy at a time (CopyWriters), which makes
// the order of the calls, and so every crash point, the same from run to run. Randomness (the
// key check's salt) comes from a seed, and the clock moves with the calls.

#include <cstdint>
#include <string>

#include "SimDisk.h"

namespace velmora::sim {

// Where the simulated user's records of runs in progress live.
inline constexpr char kStateFolder[] = "/state/velmora";
// The user every file belongs to unless made otherwise.
inline constexpr std::uint32_t kUser = 1000;
// Bytes a file coded in place is coded in per step: two sectors, so that the files here, of up
// to 3 KB, take several steps, as files over 8 MiB do on a disk.
inline constexpr std::size_t kInPlaceStep = 1024;
// Bytes of the whole disk.
inline constexpr std::uint64_t kCapacity = 1ULL << 30;

// Puts `disk` behind the platform layer until destroyed.
class Mount {
public:
    Mount(Disk& disk, std::uint64_t randomSeed);
    ~Mount();
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
};

}  // namespace velmora::sim
