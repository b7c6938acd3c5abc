#include "writing/GroupJournal.h"

#include <algorithm>
#include <cstdio>

#include "base/Checksum.h"
#include "base/Paths.h"
#include "base/RecordCodec.h"
#include "base/StreamError.h"
#include "writing/DurableRecord.h"

namespace velmora {

struct InPlaceGroup::Member {
    platform::SourceFile* file = nullptr;
    JournalKey key;
    InPlaceState state;
    std::vector<std::uint8_t> coded;  // the whole file, coded
};

namespace {

// The journal's format: 5 held unkeyed checksums (read no more), 6 keyed ones.
constexpr std::uint32_t kGroupKind = 6;
constexpr std::uint32_t kEarlierGroupKind = 5;

// A group journal an earlier version wrote.
class EarlierGroup : public BadRecord {
public:
    EarlierGroup() : BadRecord("A journal of an earlier version") {}
};

// Each file's part: the key its name gives, its state as a file's own journal would hold it
// (its checksums masked with `secret`, or as they were read where they are sealed), and a
// checksum of that state.
std::vector<std::uint8_t> Encode(const std::vector<GroupMember>& members, const KeySecret* secret) {
    ByteWriter w;
    w.U32(kGroupKind);
    w.U64(members.size());
    for (const GroupMember& member : members) {
        w.U64(member.key.id.device);
        w.U64(member.key.id.inode);
        w.U64(member.key.pathDigest);
        const std::vector<std::uint8_t> state = EncodeInPlaceState(member.state, secret);
        w.Bytes(state);
        w.U64(Checksum64(state));
    }
    return w.Result();
}

std::vector<GroupMember> Decode(std::span<const std::uint8_t> bytes, const std::string& name) {
    ByteReader r(bytes);
    const std::uint32_t kind = r.U32();
    if (kind == kEarlierGroupKind) {
        throw EarlierGroup();
    }
    if (kind != kGroupKind) {
        throw BadRecord("Not the journal of a group of files coded in place");
    }
    const std::uint64_t count = r.U64();
    std::vector<GroupMember> members;
    for (std::uint64_t i = 0; i < count; ++i) {
        GroupMember member;
        member.journal = name;
        member.key.id.device = r.U64();
        member.key.id.inode = r.U64();
        member.key.pathDigest = r.U64();
        const auto state = r.Bytes();
        if (r.U64() != Checksum64(state)) {
            throw BadRecord("The journal of a group of files coded in place is damaged");
        }
        member.state = DecodeInPlaceState(state);
        members.push_back(std::move(member));
    }
    if (!r.AtEnd()) {
        throw BadRecord("The journal of a group of files coded in place is damaged");
    }
    return members;
}

// The files of the group journal `name`; none when its making was cut short (such a journal is
// removed where `tidy` allows). `record` is set to it where asked.
std::vector<GroupMember> ReadGroup(const platform::Folder& stateFolder, const std::string& name,
                                   bool tidy, std::unique_ptr<DurableRecord>* record = nullptr) {
    std::unique_ptr<DurableRecord> opened = DurableRecord::Open(stateFolder, name, tidy);
    if (opened == nullptr) {
        return {};
    }
    std::vector<GroupMember> members;
    try {
        members = Decode(opened->Latest(), name);
    } catch (const EarlierGroup&) {
        throw;
    } catch (const BadRecord& error) {
        throw OpenError(JoinPath(stateFolder.Path(), name), error.what());
    }
    if (record != nullptr) {
        *record = std::move(opened);
    }
    return members;
}

std::vector<std::string> GroupJournalNames(const platform::Folder& stateFolder) {
    std::vector<std::string> names;
    for (const platform::FolderEntry& entry : stateFolder.List()) {
        if (IsGroupJournalName(entry.name)) {
            names.push_back(entry.name);
        }
    }
    return names;
}

}  // namespace

std::string GroupJournalName(const platform::Folder& folder) {
    char name[80];
    std::snprintf(name, sizeof name, "in-place-group-%llx-%llx.journal",
                  static_cast<unsigned long long>(folder.Id().device),
                  static_cast<unsigned long long>(folder.Id().inode));
    return name;
}

bool FitsInGroup(std::uint64_t size) {
    return size <= InPlaceWindow(size) && size <= kInPlaceGroupBytes;
}

bool IsGroupJournalName(const std::string& name) {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (std::sscanf(name.c_str(), "in-place-group-%llx-%llx.journal", &device, &inode) != 2) {
        return false;
    }
    char expected[80];
    std::snprintf(expected, sizeof expected, "in-place-group-%llx-%llx.journal", device, inode);
    return name == expected;
}

bool ParseGroupJournalName(const std::string& name, platform::FileId& folder) {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (!IsGroupJournalName(name) ||
        std::sscanf(name.c_str(), "in-place-group-%llx-%llx.journal", &device, &inode) != 2) {
        return false;
    }
    folder = {device, inode};
    return true;
}

namespace {

// The files of the group journal `name`, or none where an earlier version wrote it.
std::vector<GroupMember> MembersOf(const platform::Folder& stateFolder, const std::string& name) {
    try {
        return ReadGroup(stateFolder, name, false);
    } catch (const EarlierGroup&) {
        return {};
    }
}

}  // namespace

std::vector<GroupMember> GroupMembers(const platform::Folder& stateFolder) {
    std::vector<GroupMember> members;
    for (const std::string& name : GroupJournalNames(stateFolder)) {
        std::vector<GroupMember> group = MembersOf(stateFolder, name);
        members.insert(members.end(), std::make_move_iterator(group.begin()),
                       std::make_move_iterator(group.end()));
    }
    return members;
}

std::vector<std::pair<std::string, JournalKey>> InPlaceJournals(
    const platform::Folder& stateFolder) {
    std::vector<std::pair<std::string, JournalKey>> journals = OwnInPlaceJournals(stateFolder);
    for (GroupMember& member : GroupMembers(stateFolder)) {
        journals.emplace_back(std::move(member.journal), member.key);
    }
    return journals;
}

std::vector<GroupMember> GroupMembersOf(const platform::Folder& stateFolder,
                                        const platform::Folder& folder) {
    const std::string name = GroupJournalName(folder);
    if (platform::FileId id; !stateFolder.Identify(name, id)) {
        return {};
    }
    return MembersOf(stateFolder, name);
}

void DropUnwrittenGroupJournal(const platform::Folder& stateFolder,
                               const platform::Folder& folder) {
    const std::string name = GroupJournalName(folder);
    if (platform::FileId id; stateFolder.Identify(name, id)) {
        try {
            ReadGroup(stateFolder, name, true);
        } catch (const EarlierGroup&) {
            // Its folder's record of that version refuses the run; forgetting it removes both.
        }
    }
}

std::optional<GroupMember> FindGroupMember(const platform::Folder& stateFolder,
                                           const JournalKey& key) {
    for (GroupMember& member : GroupMembers(stateFolder)) {
        if (member.key.Matches(key)) {
            return std::move(member);
        }
    }
    return std::nullopt;
}

namespace {

// Gives `member` a journal of its own holding the same, sealed as it was read, unless one cut
// short already did.
void GiveOwnJournal(const platform::Folder& stateFolder, const GroupMember& member) {
    const std::string own = InPlaceRecordName(member.key);
    std::unique_ptr<DurableRecord> left;
    if (platform::FileId id; stateFolder.Identify(own, id)) {
        left = DurableRecord::Open(stateFolder, own, true);
    }
    if (left == nullptr) {
        const std::vector<std::uint8_t> state = EncodeInPlaceState(member.state, nullptr);
        DurableRecord::Create(stateFolder, own, state.size())->Write({state});
    }
}

}  // namespace

void DropGroupMember(const platform::Folder& stateFolder, const std::string& journal,
                     const JournalKey& key) {
    std::unique_ptr<DurableRecord> group;
    std::vector<GroupMember> members = ReadGroup(stateFolder, journal, true, &group);
    const auto member = std::find_if(members.begin(), members.end(),
                                     [&](const GroupMember& m) { return m.key.Matches(key); });
    if (member == members.end()) {
        return;
    }
    members.erase(member);
    if (members.empty()) {
        group->Remove();
    } else {
        // The others' parts are written again as they were read, masks and all: no key is needed.
        group->Write({Encode(members, nullptr)});
    }
}

InPlaceGroup::InPlaceGroup(const platform::Folder& folder, std::vector<Member> members)
    : folder_(folder), members_(std::move(members)) {}

InPlaceGroup::~InPlaceGroup() = default;

std::unique_ptr<InPlaceGroup> InPlaceGroup::Start(
    const platform::Folder& stateFolder, const platform::Folder& folder,
    const std::vector<std::unique_ptr<platform::SourceFile>>& files, KeyStream& key,
    const std::function<const KeyCheckMade&()>& keyCheck, std::int64_t started, bool fromCoded,
    std::unique_ptr<DurableRecord>& journal, std::optional<StreamError>& cutShort) {
    // A group journal whose making was cut short holds nothing, and goes; one that holds files
    // is the next run's to judge before any file of it is coded again. The run's own, written by
    // its group before this one, holds files it coded and recorded.
    const std::string name = GroupJournalName(folder);
    if (platform::FileId ignored; journal == nullptr && stateFolder.Identify(name, ignored) &&
                                  !ReadGroup(stateFolder, name, true).empty()) {
        throw CreateError(JoinPath(stateFolder.Path(), name),
                          "A run cut short left a journal for files of the folder, to finish or "
                          "undo first");
    }
    std::vector<Member> members(files.size());
    std::vector<GroupMember> parts(files.size());
    const std::string folderPath = folder.RealPath();
    for (std::size_t i = 0; i < files.size(); ++i) {
        platform::SourceFile& file = *files[i];
        Member& member = members[i];
        try {
            file.OpenForWriting();
            member.file = &file;
            member.key = KeyOf(folderPath, file.Name(), file.Id());
            member.state = NewInPlaceState(file, started, KeyCheck{}, fromCoded);
            member.state.folderRun = folder.Id();
            InPlaceState& state = member.state;
            state.stamp = file.KnownStamp();
            // The whole file is its window in flight, from not coded to coded to its end.
            state.windowLength = state.size;
            state.codedAfterWindow = state.size;
            const auto size = static_cast<std::size_t>(state.size);
            member.coded.resize(size);
            if (size > 0 && file.ReadAt(0, member.coded.data(), size) != size) {
                throw OpenError(file.Path(), "The file was shortened while it was being coded");
            }
            if (file.ChangedSinceOpen()) {
                throw CreateError(file.Path(),
                                  "Another program changed the file while it was being coded");
            }
            state.sectorsBefore = SectorSums(member.coded);
            key.Apply(member.coded.data(), size, 0);
            parts[i] = {name, member.key, state};
        } catch (const StreamError& error) {
            if (i == 0) {
                throw;
            }
            // The files before it are coded as one group; it and those after it are not touched.
            cutShort = error;
            members.resize(i);
            parts.resize(i);
            break;
        }
    }
    const KeyCheckMade& made = keyCheck();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        parts[i].state.key = made.check;
        members[i].state.key = made.check;
    }
    const std::vector<std::uint8_t> content = Encode(parts, &made.secret);
    if (journal != nullptr && journal->Capacity() < content.size()) {
        journal->Remove();
        journal.reset();
    }
    if (journal == nullptr) {
        // Room for larger groups than the first, so that it is seldom made again.
        journal = DurableRecord::Create(stateFolder, name,
                                        std::max<std::size_t>(2 * content.size(), 64 << 10));
    }
    try {
        journal->Write({content});
    } catch (...) {
        journal->Remove();
        journal.reset();
        throw;
    }
    return std::unique_ptr<InPlaceGroup>(new InPlaceGroup(folder, std::move(members)));
}

InPlaceGroup::Written InPlaceGroup::Write() {
    Written done;
    std::size_t written = 0;
    // What was written counts only once it is on disk: one flush of the file system stands for
    // the files on the folder's own.
    const auto flush = [&](std::size_t count) {
        const bool together = folder_.FlushesFilesAsOne() && count > 1;
        for (std::size_t i = 0; i < count; ++i) {
            if (!together || members_[i].state.id.device != folder_.Id().device) {
                members_[i].file->FlushWrites();
            }
        }
        if (together && !folder_.FlushFileSystem()) {
            throw CreateError(folder_.Path(),
                              "The disk did not confirm that the files were written");
        }
    };
    try {
        for (; written < members_.size(); ++written) {
            Member& member = members_[written];
            const std::size_t length = member.coded.size();
            // Another program's write since the file was read would be lost under ours, and on
            // file systems with coarse times its size and times may not show it.
            if (!SectorsAsBefore(*member.file, 0, length, member.state.sectorsBefore)) {
                break;
            }
            if (length > 0) {
                member.file->WriteAt(0, member.coded.data(), length);
            }
        }
    } catch (const StreamError& error) {
        // The journal stays for the next run to judge this file, which may hold part of what
        // was written, and those after it; unless it reads as it was.
        done.error = error;
        const Member& failed = members_[written];
        try {
            done.journalNeeded =
                !SectorsAsBefore(*failed.file, 0, failed.coded.size(), failed.state.sectorsBefore);
        } catch (const StreamError&) {
            done.journalNeeded = true;
        }
    }
    try {
        // A file whose write failed is flushed too: what reached it is what its journal judges.
        flush(done.journalNeeded ? std::min(written + 1, members_.size()) : written);
        done.files = written;
    } catch (const StreamError& error) {
        if (!done.error) {
            done.error = error;
        }
        done.journalNeeded = true;
    }
    return done;
}

std::size_t InPlaceGroup::Files() const {
    return members_.size();
}

}  // namespace velmora

namespace velmora {
namespace {

// One file of a group's journal while the group is resolved.
struct Resolving {
    GroupMember member;  // its part of the journal, its checksums opened
    GroupMember sealed;  // the same as read, to be written again as it was
    GroupFileOutcome outcome;
    std::unique_ptr<platform::SourceFile> file;
    std::vector<std::uint8_t> bytes;  // the file as read, then as wanted
    std::vector<SectorForm> forms;
    WindowJudgement judgement;
};

constexpr std::size_t kGroupSector = 512;

// Opens and reads the file of `r`, and judges it against its part of the journal; false (with
// its outcome set) when it is not as the journal left it for a reason found before its sectors.
bool ReadAndJudge(const platform::Folder& folder, const std::string& folderPath, Resolving& r,
                  KeyStream& stream) {
    const InPlaceState& state = r.member.state;
    r.outcome.name = ExtractFileName(state.path);
    const auto changed = [&](const std::string& what) {
        r.outcome.result = GroupFileOutcome::Result::Changed;
        r.outcome.what = what;
        return false;
    };
    try {
        r.file = std::make_unique<platform::SourceFile>(folder, r.outcome.name,
                                                        JoinPath(folder.Path(), r.outcome.name),
                                                        platform::SourceFile::Use::DataInPlace);
    } catch (const StreamError& error) {
        return changed(error.Reason());
    }
    if (!KeyOf(folderPath, r.outcome.name, r.file->Id()).Matches(r.member.key)) {
        return changed("another file has its name now");
    }
    if (r.file->Size() != state.size) {
        return changed("its size is " + std::to_string(r.file->Size()) + " bytes, not the " +
                       std::to_string(state.size) + " the run left");
    }
    const auto size = static_cast<std::size_t>(state.size);
    r.bytes.resize(size);
    if (size > 0 && r.file->ReadAt(0, r.bytes.data(), size) != size) {
        return changed("it was shortened");
    }
    r.judgement = JudgeSectors(r.bytes, state, stream, &r.forms);
    const WindowJudgement& j = r.judgement;
    if (j.asBefore == 0 && 2 * j.written < state.sectorsBefore.size()) {
        return changed("it is not the file the run was coding");
    }
    return true;
}

// Brings the bytes of `r`, each sector in one of its two forms, to the form wanted.
void ToForm(Resolving& r, KeyStream& stream, bool wantWritten) {
    for (std::size_t i = 0; i < r.forms.size(); ++i) {
        // A sector the key leaves as it is has the same bytes in both forms.
        if ((r.forms[i] == SectorForm::Written) == wantWritten) {
            continue;
        }
        const std::size_t at = i * kGroupSector;
        const std::size_t length = std::min(kGroupSector, r.bytes.size() - at);
        stream.Apply(r.bytes.data() + at, length, at);
    }
}

// Writes the sectors of `r` that changed, in runs.
void WriteBack(Resolving& r, const std::vector<std::uint8_t>& read) {
    const std::size_t size = r.bytes.size();
    for (std::size_t at = 0; at < size;) {
        if (std::equal(
                r.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                r.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at + kGroupSector, size)),
                read.begin() + static_cast<std::ptrdiff_t>(at))) {
            at += kGroupSector;
            continue;
        }
        std::size_t end = at;
        while (end < size && !std::equal(r.bytes.begin() + static_cast<std::ptrdiff_t>(end),
                                         r.bytes.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(end + kGroupSector, size)),
                                         read.begin() + static_cast<std::ptrdiff_t>(end))) {
            end = std::min(end + kGroupSector, size);
        }
        r.file->WriteAt(at, r.bytes.data() + at, end - at);
        at = end;
    }
}

}  // namespace

std::vector<GroupFileOutcome> ResolveGroup(
    const platform::Folder& stateFolder, const platform::Folder& folder, const RecoveryKey& key,
    bool towardsCoded, const std::function<void(const std::vector<GroupFileOutcome>&)>& record) {
    KeyStream& stream = key.stream;
    const std::string name = GroupJournalName(folder);
    if (platform::FileId id; !stateFolder.Identify(name, id)) {
        return {};
    }
    std::unique_ptr<DurableRecord> journal;
    std::vector<GroupMember> members = ReadGroup(stateFolder, name, true, &journal);
    if (members.empty()) {
        return {};  // its making was cut short: nothing was written into any file
    }
    // Every file's key first: nothing is read or written with a key that is not its run's.
    std::vector<Resolving> files(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::optional<KeySecret> secret = key.secretFor(members[i].state.key);
        if (!secret) {
            throw KeyNotTheRuns();
        }
        files[i].sealed = members[i];
        files[i].member = std::move(members[i]);
        OpenSums(files[i].member.state, *secret);
    }
    // Nothing is written on the strength of a version a program killed may have left in the
    // cache only.
    journal->MakeDurable();
    const std::string folderPath = folder.RealPath();
    // The files are written in order: those up to the last one found written were being
    // written at the cut, and only they can hold a sector that a disk left in neither form. In
    // a file after it, such a sector was written by someone else.
    std::size_t lastWritten = files.size();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (ReadAndJudge(folder, folderPath, files[i], stream) &&
            (files[i].judgement.written > 0 ||
             files[i].judgement.AsAfter(files[i].member.state.sectorsBefore.size()))) {
            lastWritten = i;
        }
    }
    std::vector<std::vector<std::uint8_t>> read(files.size());
    std::size_t toFlush = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        Resolving& r = files[i];
        if (r.outcome.result != GroupFileOutcome::Result::Done) {
            continue;
        }
        if (r.judgement.neither > 0) {
            if (lastWritten != files.size() && i <= lastWritten) {
                r.outcome.result = GroupFileOutcome::Result::Damaged;
                r.outcome.what = DescribeDamage(r.member.state, r.judgement);
            } else {
                r.outcome.result = GroupFileOutcome::Result::Changed;
                const std::uint64_t at = r.judgement.firstNeither;
                const std::uint64_t end =
                    std::min<std::uint64_t>(at + kGroupSector, r.bytes.size());
                r.outcome.what = "its sector " + std::to_string(at / kGroupSector) + " (bytes " +
                                 std::to_string(at) + " to " + std::to_string(end - 1) +
                                 ") is neither as the run found it nor as it would have coded it";
            }
            continue;
        }
        // The journal's written form is the coded one for a run that coded, the plain one for a
        // run that decoded.
        read[i] = r.bytes;
        ToForm(r, stream, towardsCoded != r.member.state.fromCoded);
        if (r.bytes != read[i]) {
            r.file->OpenForWriting();
            WriteBack(r, read[i]);
            r.outcome.wrote = true;
        }
        // Found in the form wanted or brought to it, it is on disk before the journal goes: a
        // file the run cut short wrote may still be in the cache only (the run was killed).
        ++toFlush;
    }
    // One flush of the file system stands for the files on the folder's own, as in the run.
    if (toFlush > 0) {
        const bool together = folder.FlushesFilesAsOne() && toFlush > 1;
        for (Resolving& r : files) {
            if (r.outcome.result == GroupFileOutcome::Result::Done &&
                (!together || r.file->Id().device != folder.Id().device)) {
                r.file->OpenForWriting();
                r.file->FlushWrites();
            }
        }
        if (together && !folder.FlushFileSystem()) {
            throw CreateError(folder.Path(),
                              "The disk did not confirm that the files were written");
        }
    }
    std::vector<GroupFileOutcome> outcomes;
    std::vector<GroupMember> left;
    for (Resolving& r : files) {
        if (r.outcome.result == GroupFileOutcome::Result::Done) {
            r.outcome.stamp = r.file->Stamp();
        } else {
            left.push_back(r.sealed);
        }
        outcomes.push_back(r.outcome);
    }
    record(outcomes);
    // The files left (changed, damaged) keep what the journal holds of them in journals of their
    // own, so that the rest of the folder can be coded in groups again; each is made before the
    // group's journal goes, and a cut between leaves both, holding the same.
    for (const GroupMember& member : left) {
        GiveOwnJournal(stateFolder, member);
    }
    journal->Remove();
    return outcomes;
}

}  // namespace velmora
