#include "GroupJournal.h"

#include <algorithm>
#include <cstdio>

#include "Checksum.h"
#include "DurableRecord.h"
#include "Paths.h"
#include "RecordCodec.h"
#include "StreamError.h"

namespace velmora {

struct InPlaceGroup::Member {
    platform::SourceFile* file = nullptr;
    JournalKey key;
    InPlaceState state;
    std::vector<std::uint8_t> coded;  // the whole file, coded
};

namespace {

constexpr std::uint32_t kGroupKind = 5;

// Each file's part: the key its name gives, its state as a file's own journal would hold it,
// and a checksum of that state.
std::vector<std::uint8_t> Encode(const std::vector<GroupMember>& members) {
    ByteWriter w;
    w.U32(kGroupKind);
    w.U64(members.size());
    for (const GroupMember& member : members) {
        w.U64(member.key.id.device);
        w.U64(member.key.id.inode);
        w.U64(member.key.pathDigest);
        const std::vector<std::uint8_t> state = EncodeInPlaceState(member.state);
        w.Bytes(state);
        w.U64(Checksum64(state));
    }
    return w.Result();
}

std::vector<GroupMember> Decode(std::span<const std::uint8_t> bytes, const std::string& name) {
    ByteReader r(bytes);
    if (r.U32() != kGroupKind) {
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

std::vector<GroupMember> GroupMembers(const platform::Folder& stateFolder) {
    std::vector<GroupMember> members;
    for (const std::string& name : GroupJournalNames(stateFolder)) {
        std::vector<GroupMember> group = ReadGroup(stateFolder, name, false);
        members.insert(members.end(), std::make_move_iterator(group.begin()),
                       std::make_move_iterator(group.end()));
    }
    return members;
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

// Gives `member` a journal of its own, unless a split cut short already did.
void GiveOwnJournal(const platform::Folder& stateFolder, const GroupMember& member) {
    const std::string own = InPlaceRecordName(member.key);
    std::unique_ptr<DurableRecord> left;
    if (platform::FileId id; stateFolder.Identify(own, id)) {
        left = DurableRecord::Open(stateFolder, own, true);
    }
    if (left == nullptr) {
        const std::vector<std::uint8_t> state = EncodeInPlaceState(member.state);
        DurableRecord::Create(stateFolder, own, state.size())->Write({state});
    }
}

}  // namespace

void SplitGroupJournal(const platform::Folder& stateFolder, const platform::Folder& folder) {
    const std::string name = GroupJournalName(folder);
    if (platform::FileId id; !stateFolder.Identify(name, id)) {
        return;
    }
    std::unique_ptr<DurableRecord> group;
    for (const GroupMember& member : ReadGroup(stateFolder, name, true, &group)) {
        GiveOwnJournal(stateFolder, member);
    }
    if (group != nullptr) {
        group->Remove();
    }
}

void SplitGroupMember(const platform::Folder& stateFolder, const JournalKey& key) {
    for (const std::string& name : GroupJournalNames(stateFolder)) {
        std::unique_ptr<DurableRecord> group;
        std::vector<GroupMember> members = ReadGroup(stateFolder, name, true, &group);
        const auto member = std::find_if(members.begin(), members.end(),
                                         [&](const GroupMember& m) { return m.key.Matches(key); });
        if (member == members.end()) {
            continue;
        }
        // A split cut short may have left the file's own journal, whole: it holds the same.
        GiveOwnJournal(stateFolder, *member);
        members.erase(member);
        if (members.empty()) {
            group->Remove();
        } else {
            group->Write({Encode(members)});
        }
        return;
    }
}

InPlaceGroup::InPlaceGroup(const platform::Folder& folder, std::unique_ptr<DurableRecord> record,
                           std::vector<Member> members)
    : folder_(folder), record_(std::move(record)), members_(std::move(members)) {}

InPlaceGroup::~InPlaceGroup() = default;

std::unique_ptr<InPlaceGroup> InPlaceGroup::Start(
    const platform::Folder& stateFolder, const platform::Folder& folder,
    const std::vector<std::unique_ptr<platform::SourceFile>>& files, KeyStream& key,
    const KeyCheck& check, std::int64_t started, bool fromCoded,
    std::optional<StreamError>& cutShort) {
    // A group journal whose making was cut short holds nothing, and goes; one that holds files
    // is the next run's to judge before any file of it is coded again.
    const std::string name = GroupJournalName(folder);
    if (platform::FileId ignored;
        stateFolder.Identify(name, ignored) && !ReadGroup(stateFolder, name, true).empty()) {
        throw CreateError(JoinPath(stateFolder.Path(), name),
                          "A run cut short left a journal for files of the folder, to finish or "
                          "undo first");
    }
    std::vector<Member> members(files.size());
    std::vector<GroupMember> journal(files.size());
    const std::string folderPath = folder.RealPath();
    for (std::size_t i = 0; i < files.size(); ++i) {
        platform::SourceFile& file = *files[i];
        Member& member = members[i];
        try {
            file.OpenForWriting();
            member.file = &file;
            member.key = KeyOf(folderPath, file.Name(), file.Id());
            member.state = NewInPlaceState(file, started, check, fromCoded);
            InPlaceState& state = member.state;
            state.stamp = file.Stamp();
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
            state.partsAfter = PartSums(SectorSums(member.coded));
            journal[i] = {name, member.key, state};
        } catch (const StreamError& error) {
            if (i == 0) {
                throw;
            }
            // The files before it are coded as one group; it and those after it are not touched.
            cutShort = error;
            members.resize(i);
            journal.resize(i);
            break;
        }
    }
    const std::vector<std::uint8_t> content = Encode(journal);
    std::unique_ptr<DurableRecord> record =
        DurableRecord::Create(stateFolder, name, content.size());
    try {
        record->Write({content});
    } catch (...) {
        record->Remove();
        throw;
    }
    return std::unique_ptr<InPlaceGroup>(
        new InPlaceGroup(folder, std::move(record), std::move(members)));
}

InPlaceGroup::Written InPlaceGroup::Write() {
    Written done;
    std::size_t written = 0;
    // What was written counts only once it is on disk: one flush of the file system stands for
    // the files on the folder's own.
    const auto flush = [&](std::size_t count) {
        const bool together = platform::FlushesFileSystem() && count > 1;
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

void InPlaceGroup::Finish() {
    record_->Remove();
}

}  // namespace velmora
