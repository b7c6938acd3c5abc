#pragma once

// Small files of a folder run coded in place in groups, under one journal for the whole group.
//
// Each file of a group is no larger than one window of InPlaceCoding, and the group's journal
// holds for each of them what a file's own journal holds for its window in flight (its identity,
// size and times, the key's check, the checksum of each 512-byte sector before, keyed as a
// file's own are), with a checksum of its own. The order of a group: the journal is written and
// flushed once; every file is checked unchanged and written; all of them are flushed together
// (one flush of the file system where the system has one, else each file); the caller records
// them as coded; the journal goes.
//
// After a crash, the group is resolved as a group, through its own journal (ResolveGroup): once
// the key is checked, each file is read once and judged as InPlaceCoding judges the window of a
// file's own journal, every file that is as the journal left it is brought to the form wanted,
// all of them are flushed together once, and the journal keeps only the files it had to leave
// (changed since, or damaged by the disk), each in a journal of its own. Until then
// InPlaceJournals() and InPlaceCoding::Look() find each file there, and nothing writes into the
// journal but that resolution and a `--forget` of one of its files (DropGroupMember).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/StreamError.h"
#include "platform/FileSystem.h"
#include "writing/DurableRecord.h"
#include "writing/InPlaceJournal.h"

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
// The folder a group journal's name stands for; false for other names.
bool ParseGroupJournalName(const std::string& name, platform::FileId& folder);
// The files of every group journal in the state folder, their checksums sealed. A journal whose
// making was cut short holds none, and so does one an earlier version wrote (its folder's record
// of that version refuses the run).
std::vector<GroupMember> GroupMembers(const platform::Folder& stateFolder);
// The journals in the state folder, by their names (a group's files named by its journal).
std::vector<std::pair<std::string, JournalKey>> InPlaceJournals(
    const platform::Folder& stateFolder);
// The files of the journal of `folder`'s groups; none when there is none.
std::vector<GroupMember> GroupMembersOf(const platform::Folder& stateFolder,
                                        const platform::Folder& folder);
// Removes the journal of `folder`'s groups where its making was cut short, so that it holds no
// file: nothing was written into any file then. Call it only while holding the run's lock.
void DropUnwrittenGroupJournal(const platform::Folder& stateFolder, const platform::Folder& folder);
// The file `key` names in a group's journal; nothing when no group holds it.
std::optional<GroupMember> FindGroupMember(const platform::Folder& stateFolder,
                                           const JournalKey& key);
// Takes the file `key` names out of the group journal `journal` (which goes with its last file):
// that file alone is forgotten, and the others stay as they were. Does nothing where the group
// does not hold it. Call it only while holding the run's lock. Throws StreamError.
void DropGroupMember(const platform::Folder& stateFolder, const std::string& journal,
                     const JournalKey& key);

// What resolving a group's journal did with one of its files.
struct GroupFileOutcome {
    enum class Result {
        Done,     // it is in the form wanted now
        Changed,  // someone changed it since (or it went away): left as it is
        Damaged,  // a sector the disk was writing at the cut holds neither form: left as it is
    };
    std::string name;  // in the folder
    Result result = Result::Done;
    bool wrote = false;         // Done: it was not in the form wanted, and is now
    platform::FileStamp stamp;  // Done: as it is now
    std::string what;           // Changed, Damaged: why, for the message
};

// Resolves the journal of `folder`'s groups, as a group: checks the key of every file of it first
// (throws KeyNotTheRuns, writing nothing, when one is not its key), judges each file, brings every
// one that is as the journal left it to its coded form
// (`towardsCoded`, as the folder's record counts coded) or back, flushes them together, calls
// `record` with what became of each, and only then removes the journal, giving each file it left
// a journal of its own holding the same. Returns what became of each; nothing when there is no
// journal. A file another program changed is left as it is; only the last file the run was
// writing can have been left so by the disk (Damaged). Throws StreamError when a file cannot be
// written: the journal then stays as it was, every sector of each file in one of its two forms.
std::vector<GroupFileOutcome> ResolveGroup(
    const platform::Folder& stateFolder, const platform::Folder& folder, const RecoveryKey& key,
    bool towardsCoded, const std::function<void(const std::vector<GroupFileOutcome>&)>& record);

// A group of files of one folder being coded in place.
class InPlaceGroup {
public:
    // Reads and codes the files of `files` in order (each opened through `folder`), and writes
    // the group's journal, flushed, with the check of the key and its secret that `keyCheck`
    // gives once the files are read (it may still be in the making until then). `journal` is the
    // run's group journal, made by its first group and written again by each group after it
    // (one flush, where making one costs three): the caller removes it when the run is over. A
    // file that cannot be opened for writing, read or coded (a read error, another program's
    // change, a key file changed) ends the group before it: `cutShort` says why, and the group
    // holds the files before it. `fromCoded`: the files are coded now, and the run decodes them.
    // Throws StreamError when not even the first file can be coded, or the journal cannot be
    // written; nothing was written into any file then, and no journal is left.
    static std::unique_ptr<InPlaceGroup> Start(
        const platform::Folder& stateFolder, const platform::Folder& folder,
        const std::vector<std::unique_ptr<platform::SourceFile>>& files, KeyStream& key,
        const std::function<const KeyCheckMade&()>& keyCheck, std::int64_t started, bool fromCoded,
        std::unique_ptr<DurableRecord>& journal, std::optional<StreamError>& cutShort);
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

private:
    struct Member;
    InPlaceGroup(const platform::Folder& folder, std::vector<Member> members);

    const platform::Folder& folder_;
    std::vector<Member> members_;
};

}  // namespace velmora
