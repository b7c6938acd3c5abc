#pragma once

// Small files of a folder run coded in place in groups, under one journal for the whole group.
//
// Each file of a group is no larger than one window of InPlaceCoding, and the group's journal
// holds for each of them what a file's own journal holds for its window in flight (its identity,
// size and times, the key's check, the checksum of each 512-byte sector before), with a checksum
// of its own. The order of a group: the journal is written and flushed once; every file is
// checked unchanged and written; all of them are flushed together (one flush of the file system
// where the system has one, else each file); the caller records them as coded; the journal goes.
//
// After a crash, each file of a group's journal is judged as InPlaceCoding judges the window of
// a file's own journal: InPlaceJournals() and InPlaceCoding::Examine() find it there, and every
// step that writes (InPlaceCoding::Resume, Start, SetAside) first gives the file a journal of its
// own holding the same (SplitGroupMember), so that a group's file is finished, undone, named or
// set aside exactly as a file coded on its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "InPlaceCoding.h"
#include "StreamError.h"
#include "platform/FileSystem.h"

namespace velmora {

// Most files, and most bytes, in one group: the group's coded bytes are held in memory until
// they are written (as much as one window of a large file), and its files stay open until then.
inline constexpr std::size_t kInPlaceGroupFiles = 512;
inline constexpr std::uint64_t kInPlaceGroupBytes = kInPlaceBlock;

// A file that may be coded in a group: one window holds it.
bool FitsInGroup(std::uint64_t size);

// One file of a group's journal.
struct GroupMember {
    std::string journal;  // the group journal's name, in the state folder
    JournalKey key;
    InPlaceState state;
};

// The name of the journal of the groups of `folder`'s files, in the state folder (one group is
// in flight at a time: a run holds its folder), and whether `name` is that of a group's journal.
std::string GroupJournalName(const platform::Folder& folder);
bool IsGroupJournalName(const std::string& name);
// Gives every file of the journal of `folder`'s groups a journal of its own, then removes it (a
// journal whose making was cut short holds none, and nothing was written into any file then).
// Call it only while holding the run's lock. Throws StreamError.
void SplitGroupJournal(const platform::Folder& stateFolder, const platform::Folder& folder);
// The files of every group journal in the state folder. A journal whose making was cut short
// holds none.
std::vector<GroupMember> GroupMembers(const platform::Folder& stateFolder);
// The file `key` names in a group's journal; nothing when no group holds it.
std::optional<GroupMember> FindGroupMember(const platform::Folder& stateFolder,
                                           const JournalKey& key);
// Gives the file `key` names, held in a group's journal, a journal of its own with the same
// content, and then takes it out of the group (whose journal goes with its last file). Does
// nothing where no group holds it. Call it only while holding the run's lock. Throws
// StreamError.
void SplitGroupMember(const platform::Folder& stateFolder, const JournalKey& key);

// A group of files of one folder being coded in place.
class InPlaceGroup {
public:
    // Reads and codes the files of `files` in order (each opened through `folder`), and writes
    // the group's journal, flushed. A file that cannot be opened for writing, read or coded (a
    // read error, another program's change, a key file changed) ends the group before it:
    // `cutShort` says why, and the group holds the files before it. `fromCoded`: the files are
    // coded now, and the run decodes them. Throws StreamError when not even the first file can
    // be coded, or the journal cannot be written; nothing was written into any file then, and
    // no journal is left.
    static std::unique_ptr<InPlaceGroup> Start(
        const platform::Folder& stateFolder, const platform::Folder& folder,
        const std::vector<std::unique_ptr<platform::SourceFile>>& files, KeyStream& key,
        const KeyCheck& check, std::int64_t started, bool fromCoded,
        std::optional<StreamError>& cutShort);
    ~InPlaceGroup();
    InPlaceGroup(const InPlaceGroup&) = delete;
    InPlaceGroup& operator=(const InPlaceGroup&) = delete;

    // The files of the group, from the first, that are written and durable, and why the next
    // one is not.
    struct Written {
        std::size_t files = 0;
        // A write or the flush failed. None when all were written, or when another program
        // changed the next one, which is then left as that program left it (as are those after
        // it).
        std::optional<StreamError> error;
        // The journal must stay for the next run to judge the files from the one that failed
        // on: its write may have reached part of it, or the flush failed. Not so where the file
        // whose write failed reads as it was (the disk full before any of it was written).
        bool journalNeeded = false;
    };
    // Writes the files in order, each checked first against the journal's checksums of before,
    // and makes them durable. A write that fails ends it there: the files before it are flushed,
    // and count as written once the disk confirms them.
    Written Write();
    // How many files the group holds.
    std::size_t Files() const;
    // Once the files written are recorded elsewhere, the journal goes (its removal flushed).
    void Finish();

private:
    struct Member;
    InPlaceGroup(const platform::Folder& folder, std::unique_ptr<DurableRecord> record,
                 std::vector<Member> members);

    const platform::Folder& folder_;
    std::unique_ptr<DurableRecord> record_;
    std::vector<Member> members_;
};

}  // namespace velmora
