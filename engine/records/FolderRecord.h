#pragma once

// engine/records/: what a run leaves for the next one, and what the next one makes of it: the
// record of a folder run (this file, kept as appended changes: AppendedRecord.h), the state
// folder that holds records and journals (StateFolder.h), and the description and tidying of
// what a run cut short left (InterruptedRun.h). What it promises: a record goes only once every
// file it guards is settled and on disk, and no journal outlives it; only the key of the run that
// left it finishes or undoes what it records; and what is left is described in words a user can
// act on. It uses the parts below it, up to writing/.
//
// The record of a folder run in progress: which files of the folder the run codes, which of them
// are coded so far, and a check of its key. It is written before the first file is touched and
// removed when the run is over, so a run cut short (a stop, an error, a crash, a power cut)
// leaves it behind, and the next run can finish or undo what was done instead of coding blindly.
//
// A file replaced by its coded copy is told by its identity: the record holds, before any swap is
// made, the inode of the content from before and that of the content after, so after a crash the
// inode found under the file's name says which it is. A file coded in place keeps its inode; its
// own journal says how far it got, and the record notes when it is done.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/StreamError.h"
#include "keys/KeyCheck.h"
#include "platform/FileSystem.h"
#include "records/AppendedRecord.h"

namespace velmora {

struct FolderRunEntry {
    std::string name;
    std::uint64_t plain = 0;  // the inode holding the content from before the run
    std::uint64_t coded = 0;  // the inode of the coded content, once it is made
    bool inPlace = false;     // coded in the file itself, whose inode then stays
    bool codedInPlace = false;
    // The file as the run left it, plain or coded, once the run made it so: a file found in that
    // state but with another size or other times was changed since, and is left alone. A change
    // time of 0 is not known (a copy's changes when it is put in place); all 0: not known.
    platform::FileStamp plainStamp;
    platform::FileStamp codedStamp;
    // A recovery found that someone changed the file since the run: it is left as it is.
    bool changedSince = false;
    // Forgotten on purpose (`--forget` of this one file): the run no longer holds it.
    bool forgotten = false;
};

// A run over a folder that was cut short left a record that an earlier version of the program
// wrote, which this one does not read.
class EarlierFolderRecord : public StreamError {
public:
    EarlierFolderRecord(const std::string& folder, const std::string& reason)
        : StreamError(OpenError(folder, reason)) {}
};

// Where a file of a recorded run stands. Plain and Coded are as the run counts them (the run's
// "coded" is plain again for a run that decodes). InFlight: its journal has a window in flight,
// which only the key can judge (written whole, in part or not at all). Damaged: a sector the disk
// was writing at the cut holds neither form. Forgotten: no longer the run's.
enum class EntryState : std::uint8_t {
    Plain,
    Coded,
    PartlyCoded,
    InFlight,
    Changed,
    Damaged,
    Forgotten,
};

class FolderRecord {
public:
    // Gives the check of the run's key, when `wait` even if it is still being made; else nothing
    // until it is made.
    using KeySource = std::function<std::optional<KeyCheck>(bool wait)>;
    // A new record for a run over `entries` of `folder`, with the check of the run's key that
    // `key` gives. It goes to disk with its first Save(), which comes before any file is
    // touched; a run that touches none leaves none. Throws StreamError.
    static std::unique_ptr<FolderRecord> Create(const platform::Folder& stateFolder,
                                                const platform::Folder& folder,
                                                const std::string& shownPath, KeySource key,
                                                std::int64_t started,
                                                std::vector<FolderRunEntry> entries = {});
    // The record of a run over `folder` that is still there; null when there is none. A record
    // that was never made whole (cut short as it was made, or being made now) is removed only
    // with `tidy`. Throws EarlierFolderRecord for a record this version does not read.
    static std::unique_ptr<FolderRecord> Open(const platform::Folder& stateFolder,
                                              const platform::FileId& folder, bool tidy = true);

    const std::string& FolderPath() const { return folderPath_; }
    // The check of the run's key; none (NoKeyCheck) while the record was written before it was
    // made: a file the run has touched since is held by a journal with the check.
    const KeyCheck& Key() const { return key_; }
    // Where the check of this run's key comes from, for a record read that has none.
    void KeyFrom(KeySource key) { pendingKey_ = std::move(key); }
    std::int64_t Started() const { return started_; }
    // A file of the run, after those it has, with whether it has `severalNames` and its size and
    // times as listed (`listed`: kept as the run found it, so that a file it never reached that
    // changes since is seen): before the first Save() only.
    void Add(std::string_view name, std::uint64_t plain, bool severalNames = false,
             const platform::FileStamp& listed = {});
    // Puts the files added in name order, and drops those `drop` says, asked in that order: a
    // record built with Add(), before its first Save() only. Returns where each file now in the
    // record was added (its index then), in the record's new order.
    using DropRule =
        std::function<bool(std::string_view name, std::uint64_t plain, bool severalNames)>;
    std::vector<std::uint32_t> SortByName(const DropRule& drop);
    // The entry of the file `name`; npos when the run does not code it.
    std::size_t Find(std::string_view name) const;
    static constexpr std::size_t npos = SIZE_MAX;
    std::size_t Count() const { return entries_.size(); }
    std::string_view Name(std::size_t i) const;
    // The entry `i` as it stands.
    FolderRunEntry Entry(std::size_t i) const;
    // Whether the run codes a file of that name.
    bool Holds(std::string_view name) const { return Find(name) != npos; }
    // The entry `i`, to be changed now: the next Save() writes it. The reference holds until
    // that Save().
    FolderRunEntry& Change(std::size_t i);

    // The run is marked in `folder` itself (the folder it codes): a new record writes the mark
    // with its first Save(), and Remove() removes the mark before the record.
    void KeepMarkIn(const platform::Folder& folder) { markedFolder_ = &folder; }
    // Writes the entries as they are now: the first time all of them, then those changed since;
    // on disk when it returns. With `withKey` the check of the run's key goes with them where
    // the record has none yet (before a file with no journal of its own is put in place), else
    // as soon as it is made. Throws StreamError.
    void Save(bool withKey = false);
    // Removes the mark and the record, both on disk when it returns.
    void Remove();
    // The record has been written (its first Save() is done, or it was read).
    bool OnDisk() const { return record_ != nullptr; }

private:
    FolderRecord() = default;
    void WriteBase(AppendedRecord::BaseWriter& out);
    void ReadBase(AppendedRecord::BaseReader& in);
    void ReadChange(std::uint64_t offset, std::span<const std::uint8_t> change);
    // Folds a change into the compact entries.
    void Store(std::size_t i, const FolderRunEntry& entry);

    std::unique_ptr<AppendedRecord> record_;  // null until the first Save() of a new record
    bool roomMade_ = false;                   // for the changes of this run
    const platform::Folder* markedFolder_ = nullptr;
    const platform::Folder* stateFolder_ = nullptr;
    KeySource pendingKey_;
    std::string folderPath_;
    platform::FileId folderId_;
    KeyCheck key_;
    std::int64_t started_ = 0;
    // The entries, held compactly: a folder of a million files takes a few dozen bytes a file.
    // Their names lie one after the other in `names_`. Their sizes and times are written as they
    // change and not held: each entry's newest state is read again from the record's file when
    // it is asked for.
    struct Compact {
        std::uint64_t plain = 0;
        std::uint64_t coded = 0;
        std::uint32_t nameAt = 0;
        std::uint16_t nameLength = 0;
        std::uint8_t flags = 0;
    };
    std::vector<Compact> entries_;
    std::vector<platform::FileStamp> listed_;  // by entry, until the base is written
    bool sorted_ = true;                       // by name, as a run makes them: found by halves
    std::string names_;
    std::vector<std::uint64_t> stateAt_;  // where each entry's newest state lies, once on disk
    std::map<std::size_t, FolderRunEntry> changed_;  // since the last Save()
};

std::string FolderRecordName(const platform::FileId& folder);

// The hidden file a folder run keeps in the folder it codes while the run is not over (where the
// folder may be written): it names the run (a number of its own, its owner as the file's owner,
// when it began), so that every later run, of any user, sees that the folder may be half coded
// even where the run's record is out of its sight or lost. Never coded.
inline constexpr char kRunMarkName[] = ".velmora-run";
// Writes the mark for a run that began at `started` and is on disk when it returns; nothing
// where the folder may not be written.
void WriteRunMark(const platform::Folder& folder, std::int64_t started);
// Removes the mark, on disk when it returns. Throws StreamError (create error) when it stays.
void RemoveRunMark(const platform::Folder& folder);

}  // namespace velmora
