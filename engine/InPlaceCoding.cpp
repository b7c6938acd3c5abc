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

// The journal's format: 3 held a copy of the block in flight (read no more), 4 the checksums of
// its sectors.
constexpr std::uint32_t kOldInPlaceKind = 3;
constexpr std::uint32_t kInPlaceKind = 4;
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

}  // namespace

std::vector<std::uint64_t> SectorSums(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint64_t> sums;
    sums.reserve(SectorsOf(bytes.size()));
    for (std::size_t at = 0; at < bytes.size(); at += kSector) {
        sums.push_back(SectorChecksum(bytes.subspan(at, std::min(kSector, bytes.size() - at))));
    }
    return sums;
}

std::vector<std::uint64_t> PartSums(const std::vector<std::uint64_t>& sectors) {
    const std::size_t each = SectorsPerPart(sectors.size());
    std::vector<std::uint64_t> parts;
    for (std::size_t first = 0; first < sectors.size(); first += each) {
        ByteWriter w;
        for (std::size_t i = first; i < std::min(first + each, sectors.size()); ++i) {
            w.U64(sectors[i]);
        }
        parts.push_back(SectorChecksum(w.Result()));
    }
    return parts;
}

std::vector<std::uint8_t> EncodeInPlaceState(const InPlaceState& state) {
    ByteWriter w;
    w.U32(kInPlaceKind);
    w.Text(state.path);
    w.U64(state.id.device);
    w.U64(state.id.inode);
    w.U64(state.size);
    w.I64(state.started);
    WriteKeyCheck(w, state.key);
    w.U8(state.fromCoded ? 1 : 0);
    w.U64(state.stamp.size);
    w.I64(state.stamp.modified);
    w.I64(state.stamp.changed);
    w.U64(state.codedUpTo);
    w.U64(state.windowOffset);
    w.U64(state.windowLength);
    w.U64(state.codedAfterWindow);
    w.U64(state.sectorsBefore.size());
    for (const std::uint64_t sum : state.sectorsBefore) {
        w.U64(sum);
    }
    w.U64(state.partsAfter.size());
    for (const std::uint64_t sum : state.partsAfter) {
        w.U64(sum);
    }
    return w.Result();
}

namespace {

// Thrown for a journal an earlier version of the program left.
class OldJournal : public BadRecord {
public:
    OldJournal() : BadRecord("A journal of an earlier version") {}
};

}  // namespace

InPlaceState DecodeInPlaceState(std::span<const std::uint8_t> bytes) {
    ByteReader r(bytes);
    const std::uint32_t kind = r.U32();
    if (kind == kOldInPlaceKind) {
        throw OldJournal();
    }
    if (kind != kInPlaceKind) {
        throw BadRecord("Not the journal of a file coded in place");
    }
    InPlaceState state;
    state.path = r.Text();
    state.id.device = r.U64();
    state.id.inode = r.U64();
    state.size = r.U64();
    state.started = r.I64();
    state.key = ReadKeyCheck(r);
    state.fromCoded = r.U8() != 0;
    state.stamp.size = r.U64();
    state.stamp.modified = r.I64();
    state.stamp.changed = r.I64();
    state.codedUpTo = r.U64();
    state.windowOffset = r.U64();
    state.windowLength = r.U64();
    state.codedAfterWindow = r.U64();
    const std::uint64_t sectors = r.U64();
    if (sectors != SectorsOf(state.windowLength)) {
        throw BadRecord("The journal of a file coded in place is damaged");
    }
    state.sectorsBefore.resize(static_cast<std::size_t>(sectors));
    for (std::uint64_t& sum : state.sectorsBefore) {
        sum = r.U64();
    }
    const std::uint64_t parts = r.U64();
    if (parts != PartsOf(state.sectorsBefore.size())) {
        throw BadRecord("The journal of a file coded in place is damaged");
    }
    state.partsAfter.resize(static_cast<std::size_t>(parts));
    for (std::uint64_t& sum : state.partsAfter) {
        sum = r.U64();
    }
    if (state.codedUpTo > state.size || !r.Rest().empty() || state.windowOffset > state.size ||
        state.windowLength > state.size - state.windowOffset ||
        state.codedAfterWindow > state.size) {
        throw BadRecord("The journal of a file coded in place is damaged");
    }
    return state;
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

// Bytes read at a time when a window is checked.
constexpr std::size_t kPiece = 1 << 20;

// What the window in flight of a journal holds now, sector by sector.
struct WindowFinding {
    bool complete = true;        // every byte of it could be read
    std::size_t asBefore = 0;    // sectors whose checksum is the one from before
    std::size_t partsAfter = 0;  // parts as once written
    bool asAfter = false;        // the whole window is as once written
};

WindowFinding ReadWindow(const platform::SourceFile& file, const InPlaceState& state) {
    WindowFinding finding;
    std::vector<std::uint64_t> sums;
    sums.reserve(state.sectorsBefore.size());
    std::vector<std::uint8_t> piece(
        static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, state.windowLength)));
    for (std::uint64_t done = 0; done < state.windowLength;) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, state.windowLength - done));
        if (file.ReadAt(state.windowOffset + done, piece.data(), want) != want) {
            finding.complete = false;
            return finding;
        }
        const std::span<const std::uint8_t> bytes(piece.data(), want);
        for (std::size_t at = 0; at < want; at += kSector) {
            const std::size_t index = static_cast<std::size_t>(done / kSector) + at / kSector;
            const std::uint64_t sum =
                SectorChecksum(bytes.subspan(at, std::min(kSector, want - at)));
            sums.push_back(sum);
            if (sum == state.sectorsBefore[index]) {
                ++finding.asBefore;
            }
        }
        done += want;
    }
    const std::vector<std::uint64_t> parts = PartSums(sums);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        finding.partsAfter += parts[i] == state.partsAfter[i] ? 1 : 0;
    }
    finding.asAfter = finding.partsAfter == parts.size();
    return finding;
}

}  // namespace

InPlaceState NewInPlaceState(const platform::SourceFile& file, std::int64_t started,
                             const KeyCheck& check, bool fromCoded) {
    InPlaceState state;
    state.path = file.Path();
    state.id = file.Id();
    state.size = file.Size();
    state.started = started;
    state.key = check;
    state.fromCoded = fromCoded;
    return state;
}

std::unique_ptr<InPlaceCoding> InPlaceCoding::Start(const platform::Folder& stateFolder,
                                                    const platform::Folder& folder,
                                                    platform::SourceFile& file, KeyStream& key,
                                                    const KeyCheck& check, std::int64_t started,
                                                    bool fromCoded) {
    file.OpenForWriting();
    InPlaceState state = NewInPlaceState(file, started, check, fromCoded);
    // A journal a run cut short as it made it holds nothing, and goes.
    const JournalKey journalKey = KeyOf(folder, file.Name(), file.Id());
    SplitGroupMember(stateFolder, journalKey);
    std::string left;
    if (OpenJournal(stateFolder, journalKey, left, true) != nullptr) {
        throw CreateError(JoinPath(stateFolder.Path(), left),
                          "A run cut short left a journal for the file, to finish or undo first");
    }
    const auto window =
        static_cast<std::size_t>(std::min<std::uint64_t>(InPlaceWindow(file.Size()), file.Size()));
    InPlaceState largest = state;
    largest.sectorsBefore.resize(SectorsOf(window));
    largest.partsAfter.resize(PartsOf(SectorsOf(window)));
    auto record = DurableRecord::Create(stateFolder, InPlaceRecordName(journalKey),
                                        EncodeInPlaceState(largest).size());
    std::unique_ptr<InPlaceCoding> coding(new InPlaceCoding(std::move(record), state, file));
    coding->key_ = &key;
    coding->Save();
    return coding;
}

std::optional<JournalFinding> InPlaceCoding::Examine(const platform::Folder& stateFolder,
                                                     const platform::Folder& folder,
                                                     const platform::SourceFile& file) {
    JournalFinding finding;
    const JournalKey key = KeyOf(folder, file.Name(), file.Id());
    if (const std::unique_ptr<DurableRecord> record =
            OpenJournal(stateFolder, key, finding.name, false)) {
        finding.state = DecodeFor(record->Latest(), file);
    } else if (std::optional<GroupMember> member = FindGroupMember(stateFolder, key)) {
        // Judged as the journal of its own that it gets before anything is written.
        finding.name = InPlaceRecordName(member->key);
        finding.state = std::move(member->state);
    } else {
        return std::nullopt;
    }
    InPlaceState& state = finding.state;
    // The file keeps its place and size; only its identity may differ after a new mount.
    state.id = file.Id();
    const bool sameStamp = file.Stamp() == state.stamp;
    if (state.size != file.Size()) {
        finding.fit = JournalFinding::Fit::Changed;
        return finding;
    }
    if (state.windowLength == 0) {
        finding.fit = sameStamp ? JournalFinding::Fit::Ours : JournalFinding::Fit::Changed;
        return finding;
    }
    // Whether written whole or not at all, the window's content says where the file stands, and
    // its times do not: the write of the window gives the file new times at once, and a power
    // cut may keep those while it loses the data, which leaves every sector as before.
    const WindowFinding window = ReadWindow(file, state);
    if (!window.complete) {
        finding.fit = JournalFinding::Fit::Changed;
        return finding;
    }
    if (window.asAfter) {
        state.codedUpTo = state.codedAfterWindow;
    } else if (window.asBefore == 0 && 2 * window.partsAfter < state.partsAfter.size()) {
        // A window written in part keeps a sector as before, one written whole is as after,
        // and where a disk damaged a sector it wrote the others, so that most parts are as
        // after: no sector as before and most parts not as after is another file's.
        finding.fit = JournalFinding::Fit::Stranger;
        return finding;
    } else if (window.asBefore != state.sectorsBefore.size()) {
        // Written in part, or a sector damaged: the key tells which, and puts the window back.
        finding.torn = true;
    }
    state.windowLength = 0;
    state.sectorsBefore.clear();
    state.partsAfter.clear();
    return finding;
}

std::unique_ptr<InPlaceCoding> InPlaceCoding::Resume(const platform::Folder& stateFolder,
                                                     const platform::Folder& folder,
                                                     platform::SourceFile& file) {
    SplitGroupMember(stateFolder, KeyOf(folder, file.Name(), file.Id()));
    const std::optional<JournalFinding> finding = Examine(stateFolder, folder, file);
    if (!finding) {
        return nullptr;
    }
    if (finding->fit != JournalFinding::Fit::Ours) {
        throw OpenError(file.Path(), finding->fit == JournalFinding::Fit::Changed
                                         ? "The file changed since a run that was coding it in "
                                           "place was cut short; it is left as it is"
                                         : "It is not the file that a run cut short was coding "
                                           "in place; it is left as it is");
    }
    std::string name;
    std::unique_ptr<DurableRecord> record =
        OpenJournal(stateFolder, KeyOf(folder, file.Name(), file.Id()), name, true);
    if (record == nullptr) {
        throw OpenError(file.Path(), "Its journal has gone");
    }
    InPlaceState journal = DecodeFor(record->Latest(), file);
    record->ForgetLatest();
    file.OpenForWriting();
    std::unique_ptr<InPlaceCoding> coding(
        new InPlaceCoding(std::move(record), finding->state, file));
    if (finding->torn) {
        // The journal keeps the window until the key has put it back.
        coding->torn_ = std::move(journal);
        return coding;
    }
    if (journal.windowLength > 0) {
        // A window found written is on disk before the journal forgets it.
        file.FlushWrites();
    }
    coding->Save();
    return coding;
}

void InPlaceCoding::UseKey(KeyStream& key) {
    key_ = &key;
    if (torn_) {
        Repair();
    }
}

void InPlaceCoding::Repair() {
    const InPlaceState& journal = *torn_;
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
    std::size_t damaged = 0;
    std::uint64_t firstDamaged = 0;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const std::size_t at = i * kSector;
        const std::span<std::uint8_t> sector(buffer_.data() + at, std::min(kSector, length - at));
        if (SectorChecksum(sector) == journal.sectorsBefore[i]) {
            continue;
        }
        key_->Apply(sector.data(), sector.size(), journal.windowOffset + at);
        if (SectorChecksum(sector) == journal.sectorsBefore[i]) {
            written[i] = true;
            continue;
        }
        if (damaged++ == 0) {
            firstDamaged = journal.windowOffset + at;
        }
    }
    if (damaged > 0) {
        const std::uint64_t end =
            std::min<std::uint64_t>(firstDamaged + kSector, journal.windowOffset + length);
        std::string text = "Its sector " + std::to_string(firstDamaged / kSector) + " (bytes " +
                           std::to_string(firstDamaged) + " to " + std::to_string(end - 1) +
                           ") holds neither what it held before a run cut short coded it in "
                           "place nor that coded: the disk did not write it whole";
        if (damaged > 1) {
            text += ", nor " + std::to_string(damaged - 1) + " other sector" +
                    (damaged > 2 ? "s" : "") + " of that run's last window";
        }
        throw OpenError(file_.Path(), text +
                                          ". Nothing was written into the file, and the "
                                          "run's journal stays");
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
    torn_.reset();
    Save();
}

void InPlaceCoding::RefuseWhileTorn() const {
    if (torn_) {
        throw OpenError(file_.Path(),
                        "A window written in part must be put back with the key "
                        "first");
    }
}

void InPlaceCoding::DropUnwrittenJournal(const platform::Folder& stateFolder,
                                         const platform::Folder& folder,
                                         const platform::SourceFile& file) {
    std::string name;
    OpenJournal(stateFolder, KeyOf(folder, file.Name(), file.Id()), name, true);
}

std::string InPlaceCoding::SetAside(const platform::Folder& stateFolder, const std::string& name) {
    // A file of a group's journal gets the journal of its own that Examine() named it by.
    JournalKey key;
    if (platform::FileId id; !stateFolder.Identify(name, id) && ParseInPlaceRecordName(name, key)) {
        SplitGroupMember(stateFolder, key);
    }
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
    record_->Write({EncodeInPlaceState(state_)});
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
    state_.windowOffset = offset;
    state_.windowLength = length;
    state_.codedAfterWindow = codedAfter;
    state_.sectorsBefore = SectorSums({data, length});
    // Coded once, in place: the check below compares checksums, not bytes.
    key_->Apply(data, length, offset);
    state_.partsAfter = PartSums(SectorSums({data, length}));
    // The window before this one is on disk before the journal forgets it; its writing went on
    // while this one was read and its checksums taken.
    const InPlaceState next = state_;
    Settle();
    state_.windowOffset = next.windowOffset;
    state_.windowLength = next.windowLength;
    state_.codedAfterWindow = next.codedAfterWindow;
    state_.sectorsBefore = next.sectorsBefore;
    state_.partsAfter = next.partsAfter;
    Save();
    // Another program's write to the window between the read and now would be lost under ours,
    // and on file systems with coarse times its size and times may not show it: the window is
    // read once more and checked against the journal, so that the time left is the instant
    // before the write.
    if (!SectorsAsBefore(file_, offset, length, state_.sectorsBefore)) {
        state_.windowLength = 0;
        state_.sectorsBefore.clear();
        state_.partsAfter.clear();
        Save();
        throw CreateError(file_.Path(),
                          "Another program changed the file while it was being coded");
    }
    wroteFile_ = true;
    file_.WriteAt(offset, data, length);
    file_.StartFlush(offset, length);
    unflushed_ = true;
    unflushedCodedAfter_ = codedAfter;
}

void InPlaceCoding::Settle() {
    if (!unflushed_) {
        return;
    }
    file_.FlushWrites();
    unflushed_ = false;
    state_.codedUpTo = unflushedCodedAfter_;
    state_.windowLength = 0;
    state_.sectorsBefore.clear();
    state_.partsAfter.clear();
}

bool SectorsAsBefore(const platform::SourceFile& file, std::uint64_t offset, std::size_t length,
                     const std::vector<std::uint64_t>& before) {
    std::vector<std::uint8_t> piece(std::min(kPiece, length));
    for (std::size_t done = 0; done < length;) {
        const std::size_t want = std::min(piece.size(), length - done);
        if (file.ReadAt(offset + done, piece.data(), want) != want) {
            return false;
        }
        for (std::size_t at = 0; at < want; at += kSector) {
            if (SectorChecksum({piece.data() + at, std::min(kSector, want - at)}) !=
                before[(done + at) / kSector]) {
                return false;
            }
        }
        done += want;
    }
    return true;
}

bool InPlaceCoding::Forward(const BlockObserver& afterBlock) {
    RefuseWhileTorn();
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
    RefuseWhileTorn();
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
    if (wroteFile_ || state_.codedUpTo != 0 || torn_) {
        return false;
    }
    record_->Remove();
    return true;
}

void InPlaceCoding::Finish(const std::function<void()>& beforeRemoving) {
    RefuseWhileTorn();
    // First the journal says the file is whole, so that a crash before it is gone leaves a
    // journal with nothing to repair; then it goes.
    state_.windowLength = 0;
    state_.sectorsBefore.clear();
    state_.partsAfter.clear();
    Save();
    if (beforeRemoving) {
        beforeRemoving();
    }
    record_->Remove();
}

}  // namespace velmora
