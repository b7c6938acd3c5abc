#include "InPlaceCoding.h"

#include <algorithm>
#include <cstdio>

#include "Checksum.h"
#include "GroupJournal.h"
#include "Paths.h"
#include "RecordCodec.h"
#include "StreamError.h"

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

// A window's sectors are checked once written in parts, at most 256 of them.
constexpr std::size_t kParts = 256;

std::size_t SectorsPerPart(std::size_t sectors) {
    return std::max<std::size_t>(1, (sectors + kParts - 1) / kParts);
}

std::size_t PartsOf(std::size_t sectors) {
    return (sectors + SectorsPerPart(sectors) - 1) / SectorsPerPart(sectors);
}

std::size_t WindowsOf(std::uint64_t length, std::uint64_t window) {
    return static_cast<std::size_t>((length + window - 1) / window);
}

// The window in flight taken as written: the file is coded up to where it ends (forwards), or
// back to where it begins (backwards), and `sum` is the window's checksum as it now stands.
void SettleWindow(InPlaceState& state, std::uint64_t sum) {
    if (state.codedAfterWindow > state.codedUpTo) {
        state.codedWindows.push_back(sum);
    } else {
        state.codedWindows.resize(WindowsOf(state.codedAfterWindow, state.window));
    }
    state.codedUpTo = state.codedAfterWindow;
}

void ClearWindow(InPlaceState& state) {
    state.windowOffset = 0;
    state.windowLength = 0;
    state.codedAfterWindow = 0;
    state.sectorsBefore.clear();
    state.partsAfter.clear();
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

std::vector<std::uint64_t> PartSums(const std::vector<std::uint64_t>& sectors) {
    const std::size_t each = SectorsPerPart(sectors.size());
    std::vector<std::uint64_t> parts;
    for (std::size_t first = 0; first < sectors.size(); first += each) {
        parts.push_back(SumOfSums(sectors.data() + first, std::min(each, sectors.size() - first)));
    }
    return parts;
}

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
    sums(state.partsAfter, SumMask::Kind::PartAfter, w);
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
    ReadSums(r, state.partsAfter, sectors == 0 ? 0 : PartsOf(sectors));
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
    open(state.partsAfter, SumMask::Kind::PartAfter);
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

WindowJudgement JudgeSectors(std::span<const std::uint8_t> window, const InPlaceState& state,
                             KeyStream& key, std::vector<SectorForm>* forms) {
    WindowJudgement judgement;
    std::vector<std::uint64_t> sums;
    sums.reserve(state.sectorsBefore.size());
    if (forms != nullptr) {
        forms->assign(state.sectorsBefore.size(), SectorForm::Before);
    }
    std::array<std::uint8_t, kSector> coded{};
    for (std::size_t at = 0; at < window.size(); at += kSector) {
        const std::size_t index = at / kSector;
        const auto sector = window.subspan(at, std::min(kSector, window.size() - at));
        const std::uint64_t sum = SectorChecksum(sector);
        sums.push_back(sum);
        if (sum == state.sectorsBefore[index]) {
            ++judgement.asBefore;
            continue;
        }
        std::copy(sector.begin(), sector.end(), coded.begin());
        key.Apply(coded.data(), sector.size(), state.windowOffset + at);
        SectorForm form = SectorForm::Written;
        if (SectorChecksum({coded.data(), sector.size()}) == state.sectorsBefore[index]) {
            ++judgement.written;
        } else {
            form = SectorForm::Neither;
            if (judgement.neither++ == 0) {
                judgement.firstNeither = state.windowOffset + at;
            }
        }
        if (forms != nullptr) {
            (*forms)[index] = form;
        }
    }
    const std::vector<std::uint64_t> parts = PartSums(sums);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        judgement.partsAfter += parts[i] == state.partsAfter[i] ? 1 : 0;
    }
    judgement.asAfter = judgement.partsAfter == parts.size();
    judgement.sum = WindowSum(sums);
    return judgement;
}

WindowJudgement JudgeWindow(const platform::SourceFile& file, const InPlaceState& state,
                            KeyStream& key) {
    const auto length = static_cast<std::size_t>(state.windowLength);
    std::vector<std::uint8_t> window(length);
    if (file.ReadAt(state.windowOffset, window.data(), length) != length) {
        WindowJudgement judgement;
        judgement.complete = false;
        return judgement;
    }
    return JudgeSectors(window, state, key);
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
    const auto window =
        static_cast<std::size_t>(std::min<std::uint64_t>(state.window, file.Size()));
    InPlaceState largest = state;
    largest.sectorsBefore.resize(SectorsOf(window));
    largest.partsAfter.resize(PartsOf(SectorsOf(window)));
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
        // A window written in part keeps a sector as before, one written whole is as after, and
        // where a disk damaged a sector it wrote the others, so that most parts are as after: no
        // sector as before and most parts not as after is another file's.
        if (!window.asAfter && window.asBefore == 0 &&
            2 * window.partsAfter < state.partsAfter.size()) {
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
    if (window.asAfter) {
        SettleWindow(state, window.sum);
    } else if (window.neither > 0) {
        // Only the window being written at the cut can have been left so by the disk.
        finding->fit = JournalFinding::Fit::Damaged;
        finding->what = DescribeDamage(state, window);
        return finding;
    } else if (window.asBefore != state.sectorsBefore.size()) {
        finding->torn = true;  // written in part: put back first
    }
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
    InPlaceState journal = DecodeFor(record->Latest(), file);
    const KeySecret secret = *key.secretFor(journal.key);
    OpenSums(journal, secret);
    record->ForgetLatest();
    file.OpenForWriting();
    std::unique_ptr<InPlaceCoding> coding(
        new InPlaceCoding(std::move(record), finding->state, file, key.stream, secret));
    if (finding->torn) {
        coding->Repair(journal);
    } else if (journal.windowLength > 0) {
        // A window found written is on disk before the journal forgets it.
        file.FlushWrites();
    }
    coding->Save();
    return coding;
}

void InPlaceCoding::Repair(const InPlaceState& journal) {
    const auto length = static_cast<std::size_t>(journal.windowLength);
    buffer_.resize(length);
    if (file_.ReadAt(journal.windowOffset, buffer_.data(), length) != length) {
        throw OpenError(file_.Path(),
                        "The file was shortened since a run that was coding it in "
                        "place was cut short; it is left as it is");
    }
    // Each sector written is coded once more, which gives its bytes from before; the sectors
    // to write back are put in place in the buffer, and nothing is written before all of them
    // are known good.
    std::vector<bool> written(journal.sectorsBefore.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        const std::size_t at = i * kSector;
        const std::span<std::uint8_t> sector(buffer_.data() + at, std::min(kSector, length - at));
        if (SectorChecksum(sector) == journal.sectorsBefore[i]) {
            continue;
        }
        key_.Apply(sector.data(), sector.size(), journal.windowOffset + at);
        if (SectorChecksum(sector) != journal.sectorsBefore[i]) {
            // Examine() found every sector of one form or the other: someone wrote since.
            throw OpenError(file_.Path(),
                            "Another program changed the file while it was being "
                            "put back; nothing was written into it");
        }
        written[i] = true;
    }
    for (std::size_t i = 0; i < written.size();) {
        if (!written[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < written.size() && written[j]) {
            ++j;
        }
        const std::size_t at = i * kSector;
        const std::size_t stop = std::min(j * kSector, length);
        file_.WriteAt(journal.windowOffset + at, buffer_.data() + at, stop - at);
        i = j;
    }
    // The window put back is on disk before the journal forgets it.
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

void InPlaceCoding::Step(std::uint64_t offset, std::size_t length, std::uint64_t codedAfter) {
    std::uint8_t* data = buffer_.data();
    if (file_.ReadAt(offset, data, length) != length) {
        throw OpenError(file_.Path(), "The file was shortened while it was being coded");
    }
    if (file_.ChangedSinceOpen()) {
        throw CreateError(file_.Path(),
                          "Another program changed the file while it was being coded");
    }
    const std::vector<std::uint64_t> before = SectorSums({data, length});
    // Coded once, in place: the check below compares checksums, not bytes.
    key_.Apply(data, length, offset);
    const std::vector<std::uint64_t> after = SectorSums({data, length});
    // The window before this one is on disk before the journal forgets it; its writing went on
    // while this one was read and its checksums taken.
    Settle();
    state_.windowOffset = offset;
    state_.windowLength = length;
    state_.codedAfterWindow = codedAfter;
    state_.sectorsBefore = before;
    state_.partsAfter = PartSums(after);
    Save();
    // Another program's write to the window between the read and now would be lost under ours,
    // and on file systems with coarse times its size and times may not show it: the window is
    // read once more and checked against the journal, so that the time left is the instant
    // before the write.
    if (!SectorsAsBefore(file_, offset, length, state_.sectorsBefore)) {
        ClearWindow(state_);
        Save();
        throw CreateError(file_.Path(),
                          "Another program changed the file while it was being coded");
    }
    wroteFile_ = true;
    file_.WriteAt(offset, data, length);
    file_.StartFlush(offset, length);
    unflushed_ = true;
    unflushedCodedAfter_ = codedAfter;
    unflushedSum_ = WindowSum(after);
}

void InPlaceCoding::Settle() {
    if (!unflushed_) {
        return;
    }
    file_.FlushWrites();
    unflushed_ = false;
    state_.codedAfterWindow = unflushedCodedAfter_;
    SettleWindow(state_, unflushedSum_);
    ClearWindow(state_);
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
    for (std::uint64_t offset = state_.codedUpTo; offset < size;) {
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(block_, size - offset));
        Step(offset, length, offset + length);
        offset += length;
        if (!afterBlock(offset, size)) {
            Settle();
            return false;
        }
    }
    Settle();
    return true;
}

void InPlaceCoding::Back(const BlockObserver& afterBlock, std::uint64_t downTo) {
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(block_, state_.size)));
    for (std::uint64_t end = state_.codedUpTo; end > downTo;) {
        // Steps at multiples of the window, the first one ending where the coding stands.
        const std::uint64_t offset = std::max(downTo, (end - 1) / block_ * block_);
        Step(offset, static_cast<std::size_t>(end - offset), offset);
        end = offset;
        afterBlock(end, state_.size);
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
