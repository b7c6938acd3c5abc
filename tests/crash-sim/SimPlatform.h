#pragma once

// The engine's platform layer (platform/FileSystem.h, StateStore.h, Crypto.h) over a simulated
// disk: the crash simulator links the engine's portable core with this instead of the system's
// layer, so the engine runs over the simulation unmodified.
//
// One disk is mounted at a time. Every call of the layer holds one lock. While a folder run makes
// its copies on two writer threads (CopyWriters), the threads also take turns in an order drawn
// from the seed (SimPlatform.cpp, Turns), which makes the order of the calls, and so every crash
// point, the same from run to run whatever the machine's load. Randomness (the key check's salt)
// comes from the seed, and the clock, which TickCount() reads, moves with the calls: a folder
// run's progress ticks, and so how its copies are grouped, follow its own steps.

#include <cstddef>
#include <cstdint>
#include <string>

#include "SimDisk.h"

namespace velmora::sim {

// Where the simulated user's records of runs in progress live.
inline constexpr char kStateFolder[] = "/state/velmora";
// The user every file belongs to unless made otherwise.
inline constexpr std::uint32_t kUser = 1000;
// Another user (root), whose records live elsewhere.
inline constexpr std::uint32_t kOtherUser = 0;
inline constexpr char kOtherStateFolder[] = "/root-state/velmora";
inline std::string StateFolderOf(std::uint32_t user) {
    return user == kUser ? kStateFolder : kOtherStateFolder;
}
// Bytes a file coded in place is coded in per step: two sectors, so that the files here, of up
// to 3 KB, take several steps, as files over 8 MiB do on a disk.
inline constexpr std::size_t kInPlaceStep = 1024;
// Bytes of the whole disk.
inline constexpr std::uint64_t kCapacity = 1ULL << 30;

// The most files and bytes of a group of a folder run (0: the engine's own).
struct Limit {
    std::size_t files = 0;
    std::uint64_t bytes = 0;
};

// How the layer behaves while a disk is mounted.
struct Setup {
    Limit copies;                // groups of copies made durable by one flush
    Limit inPlace;               // groups of small files coded in place under one journal
    std::uint32_t user = kUser;  // who runs
};

// Puts `disk` behind the platform layer until destroyed.
class Mount {
public:
    Mount(Disk& disk, std::uint64_t randomSeed, const Setup& setup = {});
    ~Mount();
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
};

}  // namespace velmora::sim
