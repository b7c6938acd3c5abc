/*
 * Reads and writes the journal of a file coded in place, names its journals, and judges the
 * sectors a run left in flight. EncodeInPlaceState writes a fixed field order with every checksum
 * masked by a mask from the key's secret and a fresh nonce. DecodeInPlaceState reads that order
 * back into a sealed state, checking every offset against the size, and OpenSums strips the masks
 * before any sum is compared. JudgeSectors (a window in memory) and JudgeWindow (read from the
 * file) sort each sector in flight into before, written or neither, and Conclude derives each
 * window's checksum from its sectors' sums. DescribeDamage turns a "neither" count into the error
 * text.
 */
#include "writing/InPlaceJournal.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/Checksum.h"
#include "base/Paths.h"
#include "base/RecordCodec.h"
#include "base/StreamError.h"

namespace velmora {
namespace {

// The journal's format: 3 held a copy of the block in flight, 4 unkeyed checksums of its sectors
// (neither is read any more), 5 keyed checksums and those of the windows coded.
constexpr std::uint32_t kInPlaceKind = 5;
// These kinds are recognised only so that DecodeInPlaceState can throw OldJournal, which
// DecodeJournalOf answers with its own message, rather than the plain "not a journal" error.
constexpr std::uint32_t kEarlierInPlaceKinds[] = {3, 4};

}  // namespace

// Rounds up, so a trailing part sector counts: 1000 bytes with 512-byte sectors gives 2, and 0
// bytes gives 0.
std::size_t SectorsOf(std::uint64_t length) {
    return static_cast<std::size_t>((length + kJournalSector - 1) / kJournalSector);
}

// Also rounds up, and `window` must not be zero; DecodeInPlaceState refuses a journal whose window
// is 0 before calling this. With a 1 MiB window, 3 MiB gives 3 windows and 3 MiB plus one byte
// gives 4.
std::size_t WindowsOf(std::uint64_t length, std::uint64_t window) {
    return static_cast<std::size_t>((length + window - 1) / window);
}

// One checksum per sector, the last over what is left: 1300 bytes give sums of 512, 512 and 276
// bytes.
std::vector<std::uint64_t> SectorSums(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint64_t> sums;
    sums.reserve(SectorsOf(bytes.size()));
    for (std::size_t at = 0; at < bytes.size(); at += kJournalSector) {
        sums.push_back(
            SectorChecksum(bytes.subspan(at, std::min(kJournalSector, bytes.size() - at))));
    }
    return sums;
}

namespace {

// The sums are written out in order as 64-bit values and that buffer is checksummed, so the result
// depends on each sector sum and on their order.
std::uint64_t SumOfSums(const std::uint64_t* sums, std::size_t n) {
    ByteWriter w;
    for (std::size_t i = 0; i < n; ++i) {
        w.U64(sums[i]);
    }
    return SectorChecksum(w.Result());
}

}  // namespace

// A window's checksum is built from its sectors' sums, not from its bytes, so recovery can derive
// it from the sums it has already taken while judging, with no second read.
std::uint64_t WindowSum(const std::vector<std::uint64_t>& sectors) {
    return SumOfSums(sectors.data(), sectors.size());
}

// Every field is written in the order DecodeInPlaceState reads it, so the two must change
// together. `secret` is dereferenced whenever the state is not sealed, so it must then be
// non-null.
std::vector<std::uint8_t> EncodeInPlaceState(const InPlaceState& state, const KeySecret* secret) {
    // A sealed state keeps the masks it was read with; any other gets new ones.
    const SumNonce nonce = state.sealed ? state.nonce : NewSumNonce();
    const std::optional<SumMask> mask =
        state.sealed ? std::nullopt : std::optional<SumMask>(SumMask(*secret, nonce));
    // Each list is written as its count, then each value XORed with the mask for its kind and its
    // index.
    const auto sums = [&](const std::vector<std::uint64_t>& values, SumMask::Kind kind,
                          ByteWriter& w) {
        w.U64(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            w.U64(mask ? values[i] ^ (*mask)(kind, i) : values[i]);
        }
    };
    ByteWriter w;
    // The kind comes first, so a reader can tell an older format before it reads any other field.
    w.U32(kInPlaceKind);
    w.Text(state.path);
    w.U64(state.id.device);
    w.U64(state.id.inode);
    w.U64(state.size);
    w.I64(state.started);
    WriteKeyCheck(w, state.key);
    w.U64(state.folderRun.device);
    w.U64(state.folderRun.inode);
    w.U8(state.fromCoded ? 1 : 0);
    w.U64(state.stamp.size);
    w.I64(state.stamp.modified);
    w.I64(state.stamp.changed);
    w.U64(state.window);
    w.U64(state.codedUpTo);
    w.U64(state.windowOffset);
    w.U64(state.windowLength);
    w.U64(state.codedAfterWindow);
    w.Bytes(nonce);
    sums(state.sectorsBefore, SumMask::Kind::SectorBefore, w);
    sums(state.codedWindows, SumMask::Kind::CodedWindow, w);
    return w.Result();
}

namespace {

// Thrown for a journal an earlier version of the program left.
class OldJournal : public BadRecord {
public:
    OldJournal() : BadRecord("A journal of an earlier version") {}
};

// The stored count must equal the count the header implies, so a damaged count is refused before
// it can size the vector.
void ReadSums(ByteReader& r, std::vector<std::uint64_t>& sums, std::size_t expected) {
    if (r.U64() != expected) {
        throw BadRecord("The journal of a file coded in place is damaged");
    }
    sums.resize(expected);
    for (std::uint64_t& sum : sums) {
        sum = r.U64();
    }
}

}  // namespace

// The result is sealed: its sums are still masked until OpenSums runs with the secret.
InPlaceState DecodeInPlaceState(std::span<const std::uint8_t> bytes) {
    ByteReader r(bytes);
    const std::uint32_t kind = r.U32();
    if (std::find(std::begin(kEarlierInPlaceKinds), std::end(kEarlierInPlaceKinds), kind) !=
        std::end(kEarlierInPlaceKinds)) {
        throw OldJournal();
    }
    if (kind != kInPlaceKind) {
        throw BadRecord("Not the journal of a file coded in place");
    }
    InPlaceState state;
    state.sealed = true;
    state.path = r.Text();
    state.id.device = r.U64();
    state.id.inode = r.U64();
    state.size = r.U64();
    state.started = r.I64();
    state.key = ReadKeyCheck(r);
    state.folderRun.device = r.U64();
    state.folderRun.inode = r.U64();
    state.fromCoded = r.U8() != 0;
    state.stamp.size = r.U64();
    state.stamp.modified = r.I64();
    state.stamp.changed = r.I64();
    state.window = r.U64();
    state.codedUpTo = r.U64();
    state.windowOffset = r.U64();
    state.windowLength = r.U64();
    state.codedAfterWindow = r.U64();
    const auto nonce = r.Bytes();
    // Bounds are checked before anything is derived from them. The window length is tested as `>
    // size - windowOffset` only after windowOffset <= size is known, so the subtraction cannot
    // wrap. For example, size 1000, offset 900 and length 200 is refused.
    if (nonce.size() != state.nonce.size() || state.window == 0 || state.codedUpTo > state.size ||
        state.windowOffset > state.size || state.windowLength > state.size - state.windowOffset ||
        state.codedAfterWindow > state.size) {
        throw BadRecord("The journal of a file coded in place is damaged");
    }
    std::copy(nonce.begin(), nonce.end(), state.nonce.begin());
    // Both list lengths come from header fields already bounded, not from the record, which
    // ReadSums then holds the stored counts to.
    const std::size_t sectors = SectorsOf(state.windowLength);
    ReadSums(r, state.sectorsBefore, sectors);
    ReadSums(r, state.codedWindows, WindowsOf(state.codedUpTo, state.window));
    // Trailing bytes mean the record is not one this code wrote whole.
    if (!r.AtEnd()) {
        throw BadRecord("The journal of a file coded in place is damaged");
    }
    return state;
}

// XORing with the same masks removes them. A state that is not sealed is left as it is, so calling
// this twice does no harm, and once opened, Encode gives the state a new nonce.
void OpenSums(InPlaceState& state, const KeySecret& secret) {
    if (!state.sealed) {
        return;
    }
    const SumMask mask(secret, state.nonce);
    const auto open = [&](std::vector<std::uint64_t>& values, SumMask::Kind kind) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] ^= mask(kind, i);
        }
    };
    open(state.sectorsBefore, SumMask::Kind::SectorBefore);
    open(state.codedWindows, SumMask::Kind::CodedWindow);
    state.sealed = false;
}

// The state a journal's newest version holds; an old journal is refused, naming the file.
InPlaceState DecodeJournalOf(std::span<const std::uint8_t> bytes,
                             const platform::SourceFile& file) {
    // OldJournal derives from BadRecord, so it must be caught first or old journals would get the
    // generic message.
    try {
        return DecodeInPlaceState(bytes);
    } catch (const OldJournal&) {
        throw OpenError(file.Path(),
                        "A run cut short while coding it in place left a journal that an earlier "
                        "version of Velmora wrote, which this version does not read; it is left "
                        "as it is (that version can finish or undo the run; forgetting the run, "
                        "velmora-cli --forget, leaves the file as it is)");
    } catch (const BadRecord& error) {
        throw OpenError(file.Path(), std::string("Its journal cannot be read: ") + error.what());
    }
}

// The window is about an eighth of the file, rounded down to a multiple of `least` and clamped to
// [least, most]. `least` is held at or below `most`, as std::clamp requires. If least were 1 MiB
// and most 16 MiB, a 100 MiB file would give 12 MiB, and a 2 MiB file would give 1 MiB.
std::size_t InPlaceWindow(std::uint64_t size) {
    const std::uint64_t most = platform::InPlaceBlockBytes(kInPlaceBlock);
    const std::uint64_t least = std::min<std::uint64_t>(kInPlaceLeastWindow, most);
    return static_cast<std::size_t>(std::clamp(size / 8 / least * least, least, most));
}

// The folder's real path is used, so the same name reached through another path to that folder
// gives the same key.
JournalKey KeyOf(const platform::Folder& folder, const std::string& name,
                 const platform::FileId& id) {
    return KeyOf(folder.RealPath(), name, id);
}

JournalKey KeyOf(const std::string& folderRealPath, const std::string& name,
                 const platform::FileId& id) {
    // Two names of one file share its id but not their path digest, so each name gets its own
    // journal.
    const std::string path = JoinPath(folderRealPath, name);
    return {id, Checksum64({reinterpret_cast<const std::uint8_t*>(path.data()), path.size()})};
}

// Device and inode are unpadded hex and the digest is 16-digit zero-padded hex, all lowercase.
std::string InPlaceRecordName(const JournalKey& key) {
    char name[96];
    std::snprintf(name, sizeof name, "in-place-%llx-%llx-%016llx.journal",
                  static_cast<unsigned long long>(key.id.device),
                  static_cast<unsigned long long>(key.id.inode),
                  static_cast<unsigned long long>(key.pathDigest));
    return name;
}

bool ParseInPlaceRecordName(const std::string& name, JournalKey& key) {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    unsigned long long digest = 0;
    if (std::sscanf(name.c_str(), "in-place-%llx-%llx-%llx.journal", &device, &inode, &digest) !=
        3) {
        return false;
    }
    key = {{device, inode}, digest};
    return InPlaceRecordName(key) == name;
}

// The journals of files of their own, by their names.
std::vector<std::pair<std::string, JournalKey>> OwnInPlaceJournals(
    const platform::Folder& stateFolder) {
    // Entries whose names do not parse are skipped, not reported.
    std::vector<std::pair<std::string, JournalKey>> journals;
    for (const platform::FolderEntry& entry : stateFolder.List()) {
        JournalKey key;
        if (ParseInPlaceRecordName(entry.name, key)) {
            journals.emplace_back(entry.name, key);
        }
    }
    return journals;
}

// Both ends are printed as given. DescribeDamage passes an inclusive end.
std::string ByteRangeText(std::uint64_t from, std::uint64_t to) {
    return "bytes " + std::to_string(from) + " to " + std::to_string(to);
}

namespace {

// The checksum of each window of what is in flight, from those of its sectors as they stand.
void Conclude(WindowJudgement& judgement, const std::vector<std::uint64_t>& sums,
              const InPlaceState& state) {
    // For each window in flight, its sectors are those from (from - windowOffset) / 512, rounded
    // down, up to (to - windowOffset) / 512, rounded up. A window from offset+4096 to offset+8192
    // takes sums 8 to 15.
    ForEachWindow(
        state.windowOffset, state.windowOffset + state.windowLength, state.window,
        [&](std::uint64_t from, std::uint64_t to) {
            const auto first =
                static_cast<std::ptrdiff_t>((from - state.windowOffset) / kJournalSector);
            const auto last = static_cast<std::ptrdiff_t>(SectorsOf(to - state.windowOffset));
            judgement.windowSums.push_back(WindowSum({sums.begin() + first, sums.begin() + last}));
        });
}

}  // namespace

namespace {

// What one sector in flight holds: its bytes as they stand at `at` in the file, judged against
// its checksum from `before` with the key.
struct SectorFinding {
    SectorForm form = SectorForm::Before;
    std::uint64_t sum = 0;  // its checksum as it stands
    bool alike = false;     // as before, and the key leaves it as it is: written or not, alike
};

// `sector` must be at most one sector long, as it is copied into a one-sector array. Coding is its
// own inverse, so coding the bytes once more gives the other form. If its checksum matches
// `before` it is as before, and "alike" when coding does not change its checksum either. If
// instead its coded form matches, it was written. Otherwise it is neither.
SectorFinding JudgeSector(std::span<const std::uint8_t> sector, std::uint64_t at,
                          std::uint64_t before, KeyStream& key) {
    std::array<std::uint8_t, kJournalSector> coded{};
    std::copy(sector.begin(), sector.end(), coded.begin());
    key.Apply(coded.data(), sector.size(), at);
    SectorFinding finding;
    finding.sum = SectorChecksum(sector);
    const std::uint64_t other = SectorChecksum({coded.data(), sector.size()});
    if (finding.sum == before) {
        finding.alike = other == finding.sum;
    } else {
        finding.form = other == before ? SectorForm::Written : SectorForm::Neither;
    }
    return finding;
}

// Only the offset of the first "neither" sector is kept; later ones only raise the count.
void Count(WindowJudgement& judgement, const SectorFinding& finding, std::uint64_t at) {
    switch (finding.form) {
        case SectorForm::Before:
            ++judgement.asBefore;
            judgement.alike += finding.alike ? 1 : 0;
            break;
        case SectorForm::Written:
            ++judgement.written;
            break;
        case SectorForm::Neither:
            if (judgement.neither++ == 0) {
                judgement.firstNeither = at;
            }
            break;
    }
}

}  // namespace

// The window must start at state.windowOffset: sector i is judged against sectorsBefore[i] and
// coded at windowOffset plus its offset. `forms`, when given, is cleared first and gets one form
// per sector.
WindowJudgement JudgeSectors(std::span<const std::uint8_t> window, const InPlaceState& state,
                             KeyStream& key, std::vector<SectorForm>* forms) {
    WindowJudgement judgement;
    std::vector<std::uint64_t> sums;
    sums.reserve(state.sectorsBefore.size());
    if (forms != nullptr) {
        forms->clear();
    }
    for (std::size_t at = 0; at < window.size(); at += kJournalSector) {
        const SectorFinding finding =
            JudgeSector(window.subspan(at, std::min(kJournalSector, window.size() - at)),
                        state.windowOffset + at, state.sectorsBefore[at / kJournalSector], key);
        sums.push_back(finding.sum);
        Count(judgement, finding, state.windowOffset + at);
        if (forms != nullptr) {
            forms->push_back(finding.form);
        }
    }
    Conclude(judgement, sums, state);
    return judgement;
}

// A window counts as whole only if each of its sectors is written or alike, and as touched if any
// is written. Its index is counted on the file's window grid: with 4096-byte windows and from =
// 8192, a sector at 12800 falls in window 3 - 2 = 1.
WindowJudgement JudgeWindow(const platform::SourceFile& file, const InPlaceState& state,
                            KeyStream& key) {
    // Read a piece at a time: what is in flight may be several windows.
    WindowJudgement judgement;
    std::vector<std::uint64_t> sums;
    sums.reserve(state.sectorsBefore.size());
    const std::uint64_t from = state.windowOffset;
    ForEachWindow(from, from + state.windowLength, state.window, [&](std::uint64_t, std::uint64_t) {
        judgement.windowWhole.push_back(true);
        judgement.windowTouched.push_back(false);
    });
    judgement.complete = ForEachSector(
        file, from, state.windowLength, [&](std::span<std::uint8_t> sector, std::uint64_t at) {
            const SectorFinding finding =
                JudgeSector(sector, at, state.sectorsBefore[sums.size()], key);
            sums.push_back(finding.sum);
            Count(judgement, finding, at);
            const auto window = static_cast<std::size_t>(at / state.window - from / state.window);
            judgement.windowTouched[window] =
                judgement.windowTouched[window] || finding.form == SectorForm::Written;
            judgement.windowWhole[window] = judgement.windowWhole[window] &&
                                            (finding.form == SectorForm::Written || finding.alike);
        });
    // After a short read, windowSums stays empty and `complete` is false, so callers cannot
    // compare window sums from part of the data.
    if (judgement.complete) {
        Conclude(judgement, sums, state);
    }
    return judgement;
}

// The sector number counts from the start of the file, and the range is cut at the end of what was
// in flight. A first bad sector at 1536 reads "sector 3 (bytes 1536 to 2047)". With three bad
// sectors, ", nor do 2 other sectors" is added.
std::string DescribeDamage(const InPlaceState& state, const WindowJudgement& window) {
    const std::uint64_t first = window.firstNeither;
    const std::uint64_t end =
        std::min<std::uint64_t>(first + kJournalSector, state.windowOffset + state.windowLength);
    std::string text = "Its sector " + std::to_string(first / kJournalSector) + " (" +
                       ByteRangeText(first, end - 1) +
                       ") holds neither what it held before a run cut short coded it in place "
                       "nor that coded";
    if (window.neither > 1) {
        text += ", nor do " + std::to_string(window.neither - 1) + " other sector" +
                (window.neither > 2 ? "s" : "") + " of that run's last window";
    }
    // A sector being written as the power went may be left so by a disk that breaks its promise;
    // only the key's run can tell it from a write by someone else, and it cannot.
    return text + ": it changed since, or the disk did not write it whole";
}

// Only the fields that hold for the whole run are set, with the window sized from the file's
// current size; the offsets in flight and the sum lists keep their defaults.
InPlaceState NewInPlaceState(const platform::SourceFile& file, std::int64_t started,
                             const KeyCheck& check, bool fromCoded) {
    InPlaceState state;
    state.path = file.Path();
    state.id = file.Id();
    state.size = file.Size();
    state.started = started;
    state.key = check;
    state.fromCoded = fromCoded;
    state.window = InPlaceWindow(file.Size());
    return state;
}
// True only when the whole range was read and each sector's plain checksum equals its entry in
// `before`. `before` needs one opened sum per sector, in order.
bool SectorsAsBefore(const platform::SourceFile& file, std::uint64_t offset, std::size_t length,
                     const std::vector<std::uint64_t>& before) {
    std::size_t index = 0;
    bool same = true;
    const bool read = ForEachSector(file, offset, length, [&](auto sector, std::uint64_t) {
        same = same && SectorChecksum(sector) == before[index];
        ++index;
    });
    return read && same;
}

}  // namespace velmora
