#pragma once

// The invariants a crash must never break, checked on a disk after recovery:
// - each file is exactly as before the run or exactly as after it, or the record of the run that
//   was cut short names it and says how far it got;
// - a run that reported success left nothing else: no copy, no record, no journal;
// - no plain content survives outside the files: not in a copy, a journal or a record;
// - the counts the record gives match the files.
//
// Each problem found is one line, "CLASS: details", so that failures can be grouped by class.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "SimDisk.h"

namespace velmora::sim {

// One file of a run, under all its names.
struct TrackedFile {
    std::vector<std::string> paths;
    std::vector<std::uint8_t> from;  // its content before the run the record is of
    std::vector<std::uint8_t> to;    // and after it
};

// Partly: coded up to the end of a step in place, its first bytes as after the run and the rest
// as before. Torn: each 512-byte sector as before or as after the run, but not so: a block in
// flight written in part, which recovery puts back once the key is checked.
enum class FileState { From, To, Both, Partly, Torn, Other, Missing, NamesDiffer };
const char* Describe(FileState state);
FileState Classify(const Disk& disk, const TrackedFile& file);
// `content` is `file` coded up to byte `upTo`: as after the run before it, as before from it.
bool CodedUpTo(const std::vector<std::uint8_t>& content, const TrackedFile& file,
               std::uint64_t upTo);

// What a recovery saw and did, as the invariants need it.
struct Recovery {
    enum class Result { Done, NothingToResolve, Refused, Stopped, Failed, Threw };
    Result result = Result::Done;
    std::string interrupted;  // what the run cut short was described as; empty when nothing
    std::string shown;        // every message and error, one per line
    int filesCoded = 0;       // as the run reported
    std::string tidyError;    // what tidying up after finished runs threw
    // The files' states once the target was looked at, before anything was written: a block in
    // flight written in part is still torn then.
    std::vector<FileState> before;
    std::vector<std::vector<std::uint8_t>> beforeContent;  // and their content then
};
const char* Describe(Recovery::Result result);

struct Expectation {
    std::vector<TrackedFile> files;
    std::vector<std::vector<std::uint8_t>> plain;  // content that must stay inside the files
    // Every run of 16 bytes of `plain`, by digest; made once by IndexPlain().
    std::shared_ptr<const std::unordered_set<std::uint64_t>> plainWindows;
    std::vector<std::string> folders;  // where the files live
    bool towardsTo = true;             // the recovery finishes (else undoes)
    // Files that must be left exactly as they are, by their index: changed by the user since the
    // run, damaged by the disk, or forgotten. A recovery that left a changed or damaged file of
    // the run says so and does not report success; a forgotten one is no longer the run's.
    struct Left {
        std::vector<std::uint8_t> content;
        // An edit the journal cannot see (outside the part coded, while a window was in flight)
        // may also be brought exactly to either side, with the user's bytes in it: as before the
        // run, and as after it.
        std::vector<std::vector<std::uint8_t>> sides;
    };
    std::map<std::size_t, Left> leftAsIs;
    bool forgotten = false;  // leftAsIs holds a forgotten file, which may let the run succeed
};

// Indexes the plain content, for CheckNoPlainCopies.
void IndexPlain(Expectation& expected);

// The counts a description of a run cut short gives, against the files.
std::vector<std::string> CheckDescription(const Recovery& recovery, const Expectation& expected);
// The disk after a recovery.
std::vector<std::string> CheckAfterRecovery(const Disk& disk, const Recovery& recovery,
                                            const Expectation& expected);
// No plain content outside the files.
std::vector<std::string> CheckNoPlainCopies(const Disk& disk, const Expectation& expected);
// Nothing left but the files: no copy in their folders, nothing in the state folder.
std::vector<std::string> CheckNothingLeft(const Disk& disk, const Expectation& expected);
// Every file on the disk, by path, with its content: what a command that does nothing leaves as
// it was.
std::map<std::string, std::vector<std::uint8_t>> Contents(const Disk& disk);

}  // namespace velmora::sim
