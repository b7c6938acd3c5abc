#pragma once

// What the journal of a file coded in place holds (InPlaceCoding.h tells how it keeps the file
// from ever being silently half coded): the state of each version, its byte layout with the
// checksums keyed, its name in the state folder, and how the sectors a version names are judged
// after a cut, with the key. A group's journal holds the same for each of its files
// (GroupJournal.h).

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/StreamError.h"
#include "keys/JournalSums.h"
#include "keys/KeyCheck.h"
#include "keys/KeyStream.h"
#include "platform/FileSystem.h"

namespace velmora {

// The largest window coded per step in place on a disk (platform::InPlaceBlockBytes()): each
// step flushes the journal (8 bytes per 512-byte sector) and then the window, so larger windows
// cost fewer flushes; the run holds one window in memory, which keeps it at 16 MiB (64 MiB saved
// about a seventh of the time of a 1 GiB file, for 53 MiB more memory).
inline constexpr std::size_t kInPlaceBlock = 16 << 20;
// The smallest: a step is also what a stop waits for and what the progress shows, so a window is
// at most an eighth of the file, in multiples of this. A journal records its window, and a run
// that goes on with it keeps it.
inline constexpr std::size_t kInPlaceLeastWindow = 8 << 20;
// The window a file of `size` bytes is coded in.
std::size_t InPlaceWindow(std::uint64_t size);

// What the journal of a file coded in place holds.
struct InPlaceState {
    std::string path;  // as the run named the file
    platform::FileId id;
    std::uint64_t size = 0;
    std::int64_t started = 0;  // when the run began, in seconds since 1970
    KeyCheck key;
    // The folder whose run's record holds the file; none for a run over the file alone. A run
    // over the file through another name, in another folder, leaves it to that folder's run.
    platform::FileId folderRun;
    // The file was coded when the journal began (a folder run decoding it), so that a journal
    // coded to its end leaves it plain; false for a file coded on its own.
    bool fromCoded = false;
    // The file as the last step left it: a file that differs was changed by someone else.
    platform::FileStamp stamp;
    std::uint64_t window = 0;     // bytes per step
    std::uint64_t codedUpTo = 0;  // bytes [0, codedUpTo) are coded, the rest is not...
    std::uint64_t windowOffset = 0;
    std::uint64_t windowLength = 0;      // ...but for this window, which may be either (0: none)
    std::uint64_t codedAfterWindow = 0;  // codedUpTo once the window is written
    std::vector<std::uint64_t> sectorsBefore;  // checksums of its 512-byte sectors before
    // A checksum of each window of [0, codedUpTo) as it is there (over its sectors' checksums).
    std::vector<std::uint64_t> codedWindows;
    // As read from a journal the checksums are masked, and tell nothing until OpenSums() opens
    // them with the key's secret.
    bool sealed = false;
    SumNonce nonce{};

    // No part of the file is coded, or all of it is, and nothing is in flight.
    bool Whole() const { return windowLength == 0 && (codedUpTo == 0 || codedUpTo == size); }
    // The file is coded (as the run that kept the journal sees it) when whole.
    bool EndsCoded() const { return (codedUpTo == size) != fromCoded; }
};

// The state of a journal begun for `file`, nothing coded yet and nothing in flight.
InPlaceState NewInPlaceState(const platform::SourceFile& file, std::int64_t started,
                             const KeyCheck& check, bool fromCoded);

// What a journal found for a file says of the file now, found without writing anything.
struct JournalFinding {
    enum class Fit {
        Ours,      // the file is as the journal left it (so far as it was looked at)
        Changed,   // the file is the journal's, but someone changed it since
        Stranger,  // no sector of the window in flight as it was, and most of it not as after
        Damaged,   // a sector of the window in flight holds neither of its two forms
    };
    std::string name;  // the journal's, in the state folder
    Fit fit = Fit::Ours;
    // For Ours: how far the file is coded now (a window in flight that was written whole counts;
    // one written in part counts as put back).
    InPlaceState state;
    // The file's content was checked with the key: every sector the journal has checksums of.
    // Without the key only its size and times were looked at, and a window in flight is not
    // known to be written or not (state.windowLength is then kept).
    bool judged = false;
    // For Ours, judged: what was in flight was written only in part. The windows written whole
    // from where the coding stood count as coded; what was written of [repairFrom, repairTo)
    // is put back before anything else.
    bool torn = false;
    std::uint64_t repairFrom = 0;
    std::uint64_t repairTo = 0;
    // For Changed and Damaged: what is wrong, for the message.
    std::string what;

    // Ours, and judged to be whole: coded nowhere, or to the end, nothing in flight.
    bool Whole() const { return fit == Fit::Ours && !torn && state.Whole(); }
    // Without the key: nothing is left to finish or undo. The file is whole, nothing in flight,
    // and as the run counts it not coded: where the run that kept the journal began (for a file
    // coded on its own, nothing coded), or, for a run that was decoding a folder's file, decoded
    // to its end.
    bool AsFound() const { return fit == Fit::Ours && state.Whole() && !state.EndsCoded(); }
};

// What the name of a file's journal says of the file: its identity, and a digest of its full
// path. The path finds the journal again where the file system gives a file another identity
// after it is mounted anew (a USB stick).
struct JournalKey {
    platform::FileId id;
    std::uint64_t pathDigest = 0;

    // The journal named by `other` is this file's.
    bool Matches(const JournalKey& other) const {
        return id == other.id || pathDigest == other.pathDigest;
    }
};
JournalKey KeyOf(const platform::Folder& folder, const std::string& name,
                 const platform::FileId& id);
// The same, for many files of a folder whose full name (Folder::RealPath) was read once.
JournalKey KeyOf(const std::string& folderRealPath, const std::string& name,
                 const platform::FileId& id);

// A version of a journal's content, as its record holds it: its checksums masked with `secret`
// under a new nonce, or for a sealed state as they were read (`secret` may then be null).
// DecodeInPlaceState throws BadRecord for bytes that are not one (and for one an earlier version
// wrote), and gives the state sealed.
std::vector<std::uint8_t> EncodeInPlaceState(const InPlaceState& state, const KeySecret* secret);
InPlaceState DecodeInPlaceState(std::span<const std::uint8_t> bytes);
// Opens the checksums of a sealed state with its key's secret.
void OpenSums(InPlaceState& state, const KeySecret& secret);
// The checksum of each 512-byte sector of `bytes`, and of a window made of such sectors (over
// their checksums).
std::vector<std::uint64_t> SectorSums(std::span<const std::uint8_t> bytes);
std::uint64_t WindowSum(const std::vector<std::uint64_t>& sectors);
// The bytes [offset, offset + length) of `file` still have the checksums `before` (one a sector).
bool SectorsAsBefore(const platform::SourceFile& file, std::uint64_t offset, std::size_t length,
                     const std::vector<std::uint64_t>& before);

// How the sectors in flight (one window or several) stand, told with the key.
struct WindowJudgement {
    bool complete = true;            // every byte of it could be read
    std::size_t asBefore = 0;        // sectors as they were before
    std::size_t written = 0;         // sectors as coded (coding them once more gives before)
    std::size_t neither = 0;         // sectors of neither form
    std::uint64_t firstNeither = 0;  // where the first of them lies, in the file
    std::size_t alike = 0;           // sectors as before that the key leaves as they are
    // All of it is as once written: every sector coded, or alike coded or not.
    bool AsAfter(std::size_t sectors) const { return written + alike == sectors; }
    // The checksum (WindowSum) of each window of what is in flight, as it stands; whether each is
    // written whole (every sector coded, or alike coded or not), and whether any of its sectors
    // was written.
    std::vector<std::uint64_t> windowSums;
    std::vector<bool> windowWhole;
    std::vector<bool> windowTouched;
};
WindowJudgement JudgeWindow(const platform::SourceFile& file, const InPlaceState& state,
                            KeyStream& key);
// The same for the window's bytes as read, with the form of each sector where `forms` is given.
enum class SectorForm : std::uint8_t { Before, Written, Neither };
WindowJudgement JudgeSectors(std::span<const std::uint8_t> window, const InPlaceState& state,
                             KeyStream& key, std::vector<SectorForm>* forms = nullptr);
// "Its sector N (bytes A to B) holds neither ...", for a window with sectors of neither form.
std::string DescribeDamage(const InPlaceState& state, const WindowJudgement& window);

std::string InPlaceRecordName(const JournalKey& key);
// The key a journal's name stands for; false for other names.
bool ParseInPlaceRecordName(const std::string& name, JournalKey& key);

// The key a run holds, as recovery needs it: its stream, and what opens the checks that earlier
// runs made with it (nothing for a check of another key).
struct RecoveryKey {
    KeyStream& stream;
    std::function<std::optional<KeySecret>(const KeyCheck&)> secretFor;
};

// A journal or record kept for another key than the run's: nothing was read with it or written.
class KeyNotTheRuns : public StreamError {
public:
    KeyNotTheRuns() : StreamError("This is not the key that the run cut short used") {}
};

// The unit the sectors in flight are checked in: a power cut may leave any of them written, and
// a disk writes a sector whole.
inline constexpr std::size_t kJournalSector = 512;
// The sectors, and the windows of `window` bytes, that `length` bytes span.
std::size_t SectorsOf(std::uint64_t length);
std::size_t WindowsOf(std::uint64_t length, std::uint64_t window);

// The windows of [from, to): pieces that begin and end at multiples of `window`, but for `from`
// and `to` themselves.
template <typename Each>
void ForEachWindow(std::uint64_t from, std::uint64_t to, std::uint64_t window, Each each) {
    for (std::uint64_t at = from; at < to;) {
        const std::uint64_t end = std::min(to, (at / window + 1) * window);
        each(at, end);
        at = end;
    }
}

// Bytes read at a time when a file is checked.
constexpr std::size_t kCheckPiece = 1 << 20;

// Reads [offset, offset + length) of `file` a piece at a time and calls `each` with every sector
// and where it lies; false when the file ends before.
template <typename Each>
bool ForEachSector(const platform::SourceFile& file, std::uint64_t offset, std::uint64_t length,
                   Each each) {
    std::vector<std::uint8_t> piece(
        static_cast<std::size_t>(std::min<std::uint64_t>(kCheckPiece, length)));
    for (std::uint64_t done = 0; done < length;) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kCheckPiece, length - done));
        if (file.ReadAt(offset + done, piece.data(), want) != want) {
            return false;
        }
        for (std::size_t at = 0; at < want; at += kJournalSector) {
            each(std::span<std::uint8_t>(piece.data() + at, std::min(kJournalSector, want - at)),
                 offset + done + at);
        }
        done += want;
    }
    return true;
}

// The state a journal's newest version holds; an old journal is refused, naming the file.
InPlaceState DecodeJournalOf(std::span<const std::uint8_t> bytes, const platform::SourceFile& file);
// "bytes FROM to TO", for messages.
std::string ByteRangeText(std::uint64_t from, std::uint64_t to);
// The journals of files of their own in the state folder, by their names.
std::vector<std::pair<std::string, JournalKey>> OwnInPlaceJournals(
    const platform::Folder& stateFolder);

}  // namespace velmora
