#include "writing/InPlaceCoding.h"

#include <algorithm>
#include <cstdio>

#include "base/Checksum.h"
#include "base/Paths.h"
#include "base/RecordCodec.h"
#include "base/StreamError.h"
#include "writing/GroupJournal.h"

namespace velmora {
namespace {

// The journal's format: 3 held a copy of the block in flight, 4 unkeyed checksums of its sectors
// (neither is read any more), 5 keyed checksums and those of the windows coded.
constexpr std::uint32_t kInPlaceKind = 5;
constexpr std::uint32_t kEarlierInPlaceKinds[] = {3, 4};
// The unit the window in flight is checked in: a power cut may leave any of its sectors written,
// and a disk writes a sector whole.
constexpr std::size_t kSector = 512;

std::size_t SectorsOf(std::uint64_t length) {
    return static_cast<std::size_t>((length + kSector - 1) / kSector);
}

std::size_t WindowsOf(std::uint64_t length, std::uint64_t window) {
    return static_cast<std::size_t>((length + window - 1) / window);
}

// How many windows a step keeps in flight: the journal holds the checksums of all of them, and
// they are written one after the other, so that the journal and the file are flushed once for
// them all. A run holds one window in memory whatever this is.
constexpr std::size_t kWindowsInFlight = 8;

// What is in flight, taken as written up to `upTo` (forwards) or down to it (backwards): the
// file is coded up to there, and `sums` are the checksums, as they now stand, of the windows of
// what is in flight from its start.
void SettleWindow(InPlaceState& state, std::uint64_t upTo, const std::vector<std::uint64_t>& sums) {
    if (upTo > state.codedUpTo) {
        const std::size_t written = WindowsOf(upTo - state.windowOffset, state.window);
        state.codedWindows.insert(state.codedWindows.end(), sums.begin(),
                                  sums.begin() + static_cast<std::ptrdiff_t>(written));
    } else {
        state.codedWindows.resize(WindowsOf(upTo, state.window));
    }
    state.codedUpTo = upTo;
}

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

void ClearWindow(InPlaceState& state) {
    state.windowOffset = 0;
    state.windowLength = 0;
    state.codedAfterWindow = 0;
    state.sectorsBefore.clear();
}

}  // namespace

std::vector<std::uint64_t> SectorSums(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint64_t> sums;
    sums.reserve(SectorsOf(bytes.size()));
    for (std::size_t at = 0; at < bytes.size(); at += kSector) {
        sums.push_back(SectorChecksum(bytes.subspan(at, std::min(kSector, bytes.size() - at))));
    }
    return sums;
}

namespace {

std::uint64_t SumOfSums(const std::uint64_t* sums, std::size_t n) {
    ByteWriter w;
    for (std::size_t i = 0; i < n; ++i) {
        w.U64(sums[i]);
    }
    return SectorChecksum(w.Result());
}

}  // namespace

std::uint64_t WindowSum(const std::vector<std::uint64_t>& sectors) {
    return SumOfSums(sectors.data(), sectors.size());
}

std::vector<std::uint8_t> EncodeInPlaceState(const InPlaceState& state, const KeySecret* secret) {
    // A sealed state keeps the masks it was read with; any other gets new ones.
    const SumNonce nonce = state.sealed ? state.nonce : NewSumNonce();
    const std::optional<SumMask> mask =
        state.sealed ? std::nullopt : std::optional<SumMask>(SumMask(*secret, nonce));
    const auto sums = [&](const std::vector<std::uint64_t>& values, SumMask::Kind kind,
                          ByteWriter& w) {
        w.U64(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            w.U64(mask ? values[i] ^ (*mask)(kind, i) : values[i]);
        }
    };
    ByteWriter w;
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
    if (nonce.size() != state.nonce.size() || state.window == 0 || state.codedUpTo > state.size ||
        state.windowOffset > state.size || state.windowLength > state.size - state.windowOffset ||
        state.codedAfterWindow > state.size) {
        throw BadRecord("The journal of a file coded in place is damaged");
    }
    std::copy(nonce.begin(), nonce.end(), state.nonce.begin());
    const std::size_t sectors = SectorsOf(state.windowLength);
    ReadSums(r, state.sectorsBefore, sectors);
    ReadSums(r, state.codedWindows, WindowsOf(state.codedUpTo, state.window));
    if (!r.AtEnd()) {
        throw BadRecord("The journal of a file coded in place is damaged");
    }
    return state;
}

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

namespace {

// The state a journal's newest version holds; an old journal is refused, naming the file.
InPlaceState DecodeFor(std::span<const std::uint8_t> bytes, const platform::SourceFile& file) {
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

}  // namespace

std::size_t InPlaceWindow(std::uint64_t size) {
    const std::uint64_t most = platform::InPlaceBlockBytes();
    const std::uint64_t least = std::min<std::uint64_t>(kInPlaceLeastWindow, most);
    return static_cast<std::size_t>(std::clamp(size / 8 / least * least, least, most));
}

JournalKey KeyOf(const platform::Folder& folder, const std::string& name,
                 const platform::FileId& id) {
    return KeyOf(folder.RealPath(), name, id);
}

JournalKey KeyOf(const std::string& folderRealPath, const std::string& name,
                 const platform::FileId& id) {
    const std::string path = JoinPath(folderRealPath, name);
    return {id, Checksum64({reinterpret_cast<const std::uint8_t*>(path.data()), path.size()})};
}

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

namespace {

// The journals of files of their own, by their names.
std::vector<std::pair<std::string, JournalKey>> OwnJournals(const platform::Folder& stateFolder) {
    std::vector<std::pair<std::string, JournalKey>> journals;
    for (const platform::FolderEntry& entry : stateFolder.List()) {
        JournalKey key;
        if (ParseInPlaceRecordName(entry.name, key)) {
            journals.emplace_back(entry.name, key);
        }
    }
    return journals;
}

}  // namespace

std::vector<std::pair<std::string, JournalKey>> InPlaceJournals(
    const platform::Folder& stateFolder) {
    std::vector<std::pair<std::string, JournalKey>> journals = OwnJournals(stateFolder);
    for (GroupMember& member : GroupMembers(stateFolder)) {
        journals.emplace_back(std::move(member.journal), member.key);
    }
    return journals;
}

namespace {

// The journal of the file `key` names, with its newest whole version; null when none. `name`
// is set to its name. A journal made by a run cut short before it held anything is removed
// where `tidy` allows.
std::unique_ptr<DurableRecord> OpenJournal(const platform::Folder& stateFolder,
                                           const JournalKey& key, std::string& name, bool tidy) {
    for (const auto& [found, journal] : OwnJournals(stateFolder)) {
        if (journal.Matches(key)) {
            name = found;
            try {
                return DurableRecord::Open(stateFolder, found, tidy);
            } catch (const StreamError&) {
                return nullptr;
            }
        }
    }
    return nullptr;
}

// Bytes read at a time when a file is checked.
constexpr std::size_t kPiece = 1 << 20;

// Reads [offset, offset + length) of `file` a piece at a time and calls `each` with every sector
// and where it lies; false when the file ends before.
template <typename Each>
bool ForEachSector(const platform::SourceFile& file, std::uint64_t offset, std::uint64_t length,
                   Each each) {
    std::vector<std::uint8_t> piece(
        static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length)));
    for (std::uint64_t done = 0; done < length;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length - done));
        if (file.ReadAt(offset + done, piece.data(), want) != want) {
            return false;
        }
        for (std::size_t at = 0; at < want; at += kSector) {
            each(std::span<std::uint8_t>(piece.data() + at, std::min(kSector, want - at)),
                 offset + done + at);
        }
        done += want;
    }
    return true;
}

// Where the first window of [0, end) that is not as `state` says it was coded begins; `end` when
// every one is.
std::uint64_t FirstChangedWindow(const platform::SourceFile& file, const InPlaceState& state,
                                 std::uint64_t end) {
    std::vector<std::uint64_t> sums;
    for (std::size_t k = 0; k * state.window < end; ++k) {
        const std::uint64_t offset = k * state.window;
        const std::uint64_t length = std::min<std::uint64_t>(state.window, end - offset);
        sums.clear();
        const bool read = ForEachSector(file, offset, length, [&](auto sector, std::uint64_t) {
            sums.push_back(SectorChecksum(sector));
        });
        if (!read || k >= state.codedWindows.size() || WindowSum(sums) != state.codedWindows[k]) {
            return offset;
        }
    }
    return end;
}

std::string Bytes(std::uint64_t from, std::uint64_t to) {
    return "bytes " + std::to_string(from) + " to " + std::to_string(to);
}

}  // namespace

namespace {

// The checksum of each window of what is in flight, from those of its sectors as they stand.
void Conclude(WindowJudgement& judgement, const std::vector<std::uint64_t>& sums,
              const InPlaceState& state) {
    ForEachWindow(
        state.windowOffset, state.windowOffset + state.windowLength, state.window,
        [&](std::uint64_t from, std::uint64_t to) {
            const auto first = static_cast<std::ptrdiff_t>((from - state.windowOffset) / kSector);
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

SectorFinding JudgeSector(std::span<const std::uint8_t> sector, std::uint64_t at,
                          std::uint64_t before, KeyStream& key) {
    std::array<std::uint8_t, kSector> coded{};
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

WindowJudgement JudgeSectors(std::span<const std::uint8_t> window, const InPlaceState& state,
                             KeyStream& key, std::vector<SectorForm>* forms) {
    WindowJudgement judgement;
    std::vector<std::uint64_t> sums;
    sums.reserve(state.sectorsBefore.size());
    if (forms != nullptr) {
        forms->clear();
    }
    for (std::size_t at = 0; at < window.size(); at += kSector) {
        const SectorFinding finding =
            JudgeSector(window.subspan(at, std::min(kSector, window.size() - at)),
                        state.windowOffset + at, state.sectorsBefore[at / kSector], key);
        sums.push_back(finding.sum);
        Count(judgement, finding, state.windowOffset + at);
        if (forms != nullptr) {
            forms->push_back(finding.form);
        }
    }
    Conclude(judgement, sums, state);
    return judgement;
}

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
    if (judgement.complete) {
        Conclude(judgement, sums, state);
    }
    return judgement;
}

std::string DescribeDamage(const InPlaceState& state, const WindowJudgement& window) {
    const std::uint64_t first = window.firstNeither;
    const std::uint64_t end =
        std::min<std::uint64_t>(first + kSector, state.windowOffset + state.windowLength);
    std::string text = "Its sector " + std::to_string(first / kSector) + " (" +
                       Bytes(first, end - 1) +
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

InPlaceCoding::InPlaceCoding(std::unique_ptr<DurableRecord> record, InPlaceState state,
                             platform::SourceFile& file, KeyStream& key, const KeySecret& secret)
    : record_(std::move(record)),
      state_(std::move(state)),
      file_(file),
      key_(key),
      secret_(secret),
      block_(static_cast<std::size_t>(state_.window)) {}

std::unique_ptr<InPlaceCoding> InPlaceCoding::Start(const platform::Folder& stateFolder,
                                                    const platform::Folder& folder,
                                                    platform::SourceFile& file, KeyStream& key,
                                                    const KeyCheck& check, const KeySecret& secret,
                                                    std::int64_t started, bool fromCoded,
                                                    platform::FileId folderRun) {
    file.OpenForWriting();
    InPlaceState state = NewInPlaceState(file, started, check, fromCoded);
    state.folderRun = folderRun;
    // A journal a run cut short as it made it holds nothing, and goes; one that holds anything
    // is the next run's to resolve first, a group's too.
    const JournalKey journalKey = KeyOf(folder, file.Name(), file.Id());
    std::string left;
    if (OpenJournal(stateFolder, journalKey, left, true) != nullptr) {
        throw CreateError(JoinPath(stateFolder.Path(), left),
                          "A run cut short left a journal for the file, to finish or undo first");
    }
    if (const auto member = FindGroupMember(stateFolder, journalKey)) {
        throw CreateError(JoinPath(stateFolder.Path(), member->journal),
                          "A run cut short left a journal for the file, to finish or undo first");
    }
    const auto window = static_cast<std::size_t>(
        std::min<std::uint64_t>(kWindowsInFlight * state.window, file.Size()));
    InPlaceState largest = state;
    largest.sectorsBefore.resize(SectorsOf(window));
    largest.codedWindows.resize(WindowsOf(state.size, state.window));
    auto record = DurableRecord::Create(stateFolder, InPlaceRecordName(journalKey),
                                        EncodeInPlaceState(largest, &secret).size());
    std::unique_ptr<InPlaceCoding> coding(
        new InPlaceCoding(std::move(record), state, file, key, secret));
    coding->Save();
    return coding;
}

std::optional<JournalFinding> InPlaceCoding::Look(const platform::Folder& stateFolder,
                                                  const platform::Folder& folder,
                                                  const platform::SourceFile& file) {
    JournalFinding finding;
    const JournalKey key = KeyOf(folder, file.Name(), file.Id());
    if (const std::unique_ptr<DurableRecord> record =
            OpenJournal(stateFolder, key, finding.name, false)) {
        finding.state = DecodeFor(record->Latest(), file);
    } else if (std::optional<GroupMember> member = FindGroupMember(stateFolder, key)) {
        finding.name = member->journal;
        finding.state = std::move(member->state);
    } else {
        return std::nullopt;
    }
    InPlaceState& state = finding.state;
    // The file keeps its place and size; only its identity may differ after a new mount.
    state.id = file.Id();
    if (state.size != file.Size()) {
        finding.fit = JournalFinding::Fit::Changed;
        finding.what = "its size is " + std::to_string(file.Size()) + " bytes, not the " +
                       std::to_string(state.size) + " the run left";
        return finding;
    }
    // With a window in flight the file's times say nothing: the window's write gives the file new
    // times at once, and a power cut may keep those while it loses the data.
    if (state.windowLength == 0 && file.Stamp() != state.stamp) {
        finding.fit = JournalFinding::Fit::Changed;
        finding.what = "it was written since";
    }
    return finding;
}

std::optional<JournalFinding> InPlaceCoding::Examine(const platform::Folder& stateFolder,
                                                     const platform::Folder& folder,
                                                     const platform::SourceFile& file,
                                                     const RecoveryKey& key) {
    std::optional<JournalFinding> finding = Look(stateFolder, folder, file);
    if (!finding) {
        return finding;
    }
    const std::optional<KeySecret> secret = key.secretFor(finding->state.key);
    if (!secret) {
        throw KeyNotTheRuns();
    }
    if (finding->fit != JournalFinding::Fit::Ours) {
        return finding;
    }
    finding->judged = true;
    InPlaceState& state = finding->state;
    OpenSums(state, *secret);
    // Not a byte of the part coded so far may differ from what the run wrote there.
    const std::uint64_t codedEnd =
        state.windowLength > 0 ? std::min(state.codedUpTo, state.windowOffset) : state.codedUpTo;
    WindowJudgement window;
    if (state.windowLength > 0) {
        window = JudgeWindow(file, state, key.stream);
        if (!window.complete) {
            finding->fit = JournalFinding::Fit::Changed;
            finding->what = "it ends before the window the run was writing";
            return finding;
        }
        // Written in part, it keeps a sector as before; written whole, it is as after; where a
        // disk damaged a sector it wrote the others: no sector as before and most not written is
        // another file's.
        if (window.asBefore == 0 && 2 * window.written < state.sectorsBefore.size()) {
            finding->fit = JournalFinding::Fit::Stranger;
            return finding;
        }
    }
    if (const std::uint64_t changed = FirstChangedWindow(file, state, codedEnd);
        changed != codedEnd) {
        finding->fit = JournalFinding::Fit::Changed;
        const std::uint64_t end = std::min(codedEnd, changed + state.window);
        finding->what = Bytes(changed, end - 1) + " are not as the run left them";
        return finding;
    }
    if (state.windowLength == 0) {
        return finding;
    }
    if (window.neither > 0) {
        // Only what was being written at the cut can have been left so by the disk.
        finding->fit = JournalFinding::Fit::Damaged;
        finding->what = DescribeDamage(state, window);
        return finding;
    }
    // The windows written whole from where the coding stood count as coded (forwards they are
    // written from the first, backwards from the last); anything written past them is put back
    // first.
    const std::uint64_t from = state.windowOffset;
    const std::uint64_t to = from + state.windowLength;
    const bool forward = state.codedAfterWindow > state.codedUpTo;
    const std::size_t windows = window.windowWhole.size();
    std::size_t whole = 0;
    while (whole < windows && window.windowWhole[forward ? whole : windows - 1 - whole]) {
        ++whole;
    }
    std::uint64_t reached = state.codedUpTo;
    if (whole == windows) {
        reached = state.codedAfterWindow;
    } else if (whole > 0) {
        const std::uint64_t first = from / state.window;  // the windows' numbers in the file
        const std::uint64_t last = (to - 1) / state.window;
        reached = forward ? (first + whole) * state.window
                          : std::max(from, (last + 1 - whole) * state.window);
    }
    for (std::size_t i = 0; i < windows; ++i) {
        const bool settled = forward ? i < whole : i >= windows - whole;
        finding->torn = finding->torn || (!settled && window.windowTouched[i]);
    }
    if (finding->torn) {
        finding->repairFrom = forward ? reached : from;
        finding->repairTo = forward ? to : reached;
    }
    SettleWindow(state, reached, window.windowSums);
    ClearWindow(state);
    return finding;
}

namespace {

// What the user is told of a file whose journal finds it not as its run left it.
std::string NotAsLeft(const JournalFinding& finding) {
    switch (finding.fit) {
        case JournalFinding::Fit::Changed:
            return "The file changed since a run that was coding it in place was cut short (" +
                   finding.what + "); it is left as it is";
        case JournalFinding::Fit::Stranger:
            return "It is not the file that a run cut short was coding in place; it is left as "
                   "it is";
        case JournalFinding::Fit::Damaged:
            return finding.what +
                   ". Nothing was written into the file, and the run's journal stays";
        case JournalFinding::Fit::Ours:
            break;
    }
    return {};
}

}  // namespace

std::unique_ptr<InPlaceCoding> InPlaceCoding::Resume(
    const platform::Folder& stateFolder, const platform::Folder& folder, platform::SourceFile& file,
    const RecoveryKey& key, const std::optional<JournalFinding>& examined) {
    const std::optional<JournalFinding> finding =
        examined ? examined : Examine(stateFolder, folder, file, key);
    if (!finding) {
        return nullptr;
    }
    if (finding->fit != JournalFinding::Fit::Ours) {
        throw OpenError(file.Path(), NotAsLeft(*finding));
    }
    std::string name;
    std::unique_ptr<DurableRecord> record =
        OpenJournal(stateFolder, KeyOf(folder, file.Name(), file.Id()), name, true);
    if (record == nullptr) {
        throw OpenError(file.Path(), IsGroupJournalName(finding->name)
                                         ? "Its journal is its folder's, whose run resolves it"
                                         : "Its journal has gone");
    }
    // Nothing is written on the strength of a version a program killed may have left in the
    // cache only.
    record->MakeDurable();
    InPlaceState journal = DecodeFor(record->Latest(), file);
    const KeySecret secret = *key.secretFor(journal.key);
    OpenSums(journal, secret);
    record->ForgetLatest();
    file.OpenForWriting();
    std::unique_ptr<InPlaceCoding> coding(
        new InPlaceCoding(std::move(record), finding->state, file, key.stream, secret));
    if (finding->torn) {
        coding->Repair(journal, finding->repairFrom, finding->repairTo);
    } else if (journal.windowLength > 0) {
        // Windows found written are on disk before the journal forgets them.
        file.FlushWrites();
    }
    coding->Save();
    return coding;
}

void InPlaceCoding::Repair(const InPlaceState& journal, std::uint64_t from, std::uint64_t to) {
    // Each sector written is coded once more, which gives its bytes from before. Every one is
    // checked first, and only then are they written back, a window at a time.
    const auto changed = [&] {
        return OpenError(file_.Path(),
                         "Another program changed the file while it was being put back; "
                         "nothing was written into it");
    };
    // The sector `at` of the file, as read, is as before; else it is made so in `sector`.
    const auto putBack = [&](std::span<std::uint8_t> sector, std::uint64_t at) {
        const std::uint64_t before =
            journal.sectorsBefore[static_cast<std::size_t>((at - journal.windowOffset) / kSector)];
        if (SectorChecksum(sector) == before) {
            return true;
        }
        key_.Apply(sector.data(), sector.size(), at);
        // Examine() found every sector of one form or the other: else someone wrote since.
        if (SectorChecksum(sector) != before) {
            throw changed();
        }
        return false;
    };
    if (!ForEachSector(file_, from, to - from,
                       [&](auto sector, std::uint64_t at) { putBack(sector, at); })) {
        throw OpenError(file_.Path(),
                        "The file was shortened since a run that was coding it in "
                        "place was cut short; it is left as it is");
    }
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(block_, to - from)));
    ForEachWindow(from, to, block_, [&](std::uint64_t start, std::uint64_t end) {
        const auto length = static_cast<std::size_t>(end - start);
        if (file_.ReadAt(start, buffer_.data(), length) != length) {
            throw changed();
        }
        // Runs of sectors put back are written together.
        std::size_t run = length;  // where the run being gathered began; length: none
        const std::size_t sectors = SectorsOf(length);
        for (std::size_t i = 0; i <= sectors; ++i) {
            const std::size_t at = std::min(i * kSector, length);
            const bool back =
                i < sectors &&
                !putBack({buffer_.data() + at, std::min(kSector, length - at)}, start + at);
            if (back && run == length) {
                run = at;
            } else if (!back && run != length) {
                file_.WriteAt(start + run, buffer_.data() + run, std::min(at, length) - run);
                run = length;
            }
        }
    });
    // What was put back is on disk before the journal forgets it.
    file_.FlushWrites();
}

void InPlaceCoding::DropUnwrittenJournal(const platform::Folder& stateFolder,
                                         const platform::Folder& folder,
                                         const platform::SourceFile& file) {
    std::string name;
    OpenJournal(stateFolder, KeyOf(folder, file.Name(), file.Id()), name, true);
}

void InPlaceCoding::DropJournal(const platform::Folder& stateFolder,
                                const JournalFinding& finding) {
    if (IsGroupJournalName(finding.name)) {
        return;  // a group's journal goes with its folder's run
    }
    if (const auto record = DurableRecord::Open(stateFolder, finding.name, true)) {
        record->Remove();
    }
}

std::string InPlaceCoding::SetAside(const platform::Folder& stateFolder, const std::string& name) {
    for (int n = 1;; ++n) {
        const std::string aside = "set-aside-" + std::to_string(n) + "-" + name;
        platform::FileId ignored;
        if (stateFolder.Identify(aside, ignored)) {
            continue;
        }
        stateFolder.Rename(name, aside);
        stateFolder.Flush();
        return aside;
    }
}

void InPlaceCoding::Save() {
    state_.stamp = file_.Stamp();
    record_->Write({EncodeInPlaceState(state_, &secret_)});
}

InPlaceState InPlaceCoding::Prepare(std::uint64_t from, std::uint64_t to,
                                    std::uint64_t codedAfter) {
    InPlaceState next;
    next.windowOffset = from;
    next.windowLength = to - from;
    next.codedAfterWindow = codedAfter;
    ForEachWindow(from, to, block_, [&](std::uint64_t at, std::uint64_t end) {
        const auto length = static_cast<std::size_t>(end - at);
        if (file_.ReadAt(at, buffer_.data(), length) != length) {
            throw OpenError(file_.Path(), "The file was shortened while it was being coded");
        }
        const std::vector<std::uint64_t> before = SectorSums({buffer_.data(), length});
        next.sectorsBefore.insert(next.sectorsBefore.end(), before.begin(), before.end());
    });
    if (file_.ChangedSinceOpen()) {
        throw CreateError(file_.Path(),
                          "Another program changed the file while it was being coded");
    }
    return next;
}

void InPlaceCoding::Begin(const InPlaceState& next) {
    state_.windowOffset = next.windowOffset;
    state_.windowLength = next.windowLength;
    state_.codedAfterWindow = next.codedAfterWindow;
    state_.sectorsBefore = next.sectorsBefore;
    pendingSums_.clear();
    Save();
}

bool InPlaceCoding::WriteInFlight(bool forward, const BlockObserver& afterBlock) {
    const std::uint64_t from = state_.windowOffset;
    const std::uint64_t to = from + state_.windowLength;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> windows;
    ForEachWindow(from, to, block_,
                  [&](std::uint64_t at, std::uint64_t end) { windows.emplace_back(at, end); });
    // Forwards the coded part grows window by window; backwards it shrinks from its end.
    if (!forward) {
        std::reverse(windows.begin(), windows.end());
    }
    std::uint64_t reached = forward ? from : to;
    for (const auto& [at, end] : windows) {
        const auto length = static_cast<std::size_t>(end - at);
        std::uint8_t* data = buffer_.data();
        // Read once more and checked against the journal: another program's write since the
        // window was first read would be lost under ours, and on file systems with coarse times
        // its size and times may not show it, so the time left is the instant before the write.
        const std::size_t first = static_cast<std::size_t>((at - from) / kSector);
        bool same = file_.ReadAt(at, data, length) == length;
        for (std::size_t i = 0; same && i * kSector < length; ++i) {
            const std::size_t offset = i * kSector;
            same = SectorChecksum({data + offset, std::min(kSector, length - offset)}) ==
                   state_.sectorsBefore[first + i];
        }
        if (!same) {
            // What this step wrote is made durable, and the journal says how far the file is
            // coded, with nothing in flight: the file keeps the other program's bytes.
            unflushed_ = true;
            unflushedCodedAfter_ = reached;
            Settle();
            Save();
            throw CreateError(file_.Path(),
                              "Another program changed the file while it was being coded");
        }
        key_.Apply(data, length, at);
        if (forward) {
            // The checksum of the window as coded, which the journal keeps once it is flushed.
            pendingSums_.push_back(WindowSum(SectorSums({data, length})));
        }
        wroteFile_ = true;
        file_.WriteAt(at, data, length);
        file_.StartFlush(at, length);
        reached = forward ? end : at;
        if (!afterBlock(reached, state_.size) && forward) {
            // A stop: the windows written so far count, the others are not touched.
            unflushed_ = true;
            unflushedCodedAfter_ = reached;
            return false;
        }
    }
    unflushed_ = true;
    unflushedCodedAfter_ = reached;
    return true;
}

void InPlaceCoding::Settle() {
    if (!unflushed_) {
        return;
    }
    file_.FlushWrites();
    unflushed_ = false;
    SettleWindow(state_, unflushedCodedAfter_, pendingSums_);
    ClearWindow(state_);
    pendingSums_.clear();
}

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

bool InPlaceCoding::Forward(const BlockObserver& afterBlock) {
    const std::uint64_t size = state_.size;
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(block_, size)));
    for (std::uint64_t from = state_.codedUpTo; from < size;) {
        const std::uint64_t to = std::min<std::uint64_t>(size, from + kWindowsInFlight * block_);
        const InPlaceState next = Prepare(from, to, to);
        // What was in flight before is on disk before the journal forgets it; its writing went
        // on while these windows were read and their checksums taken.
        Settle();
        Begin(next);
        if (!WriteInFlight(true, afterBlock)) {
            Settle();
            return false;
        }
        from = to;
    }
    Settle();
    return true;
}

void InPlaceCoding::Back(const BlockObserver& afterBlock, std::uint64_t downTo) {
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(block_, state_.size)));
    for (std::uint64_t to = state_.codedUpTo; to > downTo;) {
        // Steps at multiples of the window, the last window of the first ending where the coding
        // stands.
        const std::uint64_t lowest = (to - 1) / block_ * block_;
        const std::uint64_t span = (kWindowsInFlight - 1) * block_;
        const std::uint64_t from = std::max(downTo, lowest >= span ? lowest - span : 0);
        const InPlaceState next = Prepare(from, to, from);
        Settle();
        Begin(next);
        WriteInFlight(false, afterBlock);
        to = from;
    }
    Settle();
}

bool InPlaceCoding::Abandon() {
    if (wroteFile_ || state_.codedUpTo != 0) {
        return false;
    }
    record_->Remove();
    return true;
}

void InPlaceCoding::Finish(const std::function<void()>& beforeRemoving) {
    // First the journal says the file is whole, so that a crash before it is gone leaves a
    // journal with nothing to repair; then it goes.
    ClearWindow(state_);
    Save();
    if (beforeRemoving) {
        beforeRemoving();
    }
    record_->Remove();
}

}  // namespace velmora
