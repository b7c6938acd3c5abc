#include "records/FolderRecord.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

#include "base/Paths.h"
#include "base/RecordCodec.h"
#include "base/StreamError.h"
#include "writing/DurableRecord.h"

namespace velmora {
namespace {

// The record's format: 3 held keys checked without a secret (read no more), 4 those of now, and
// every file's size and times as listed.
constexpr std::uint32_t kFolderKind = 4;
constexpr std::uint32_t kEarlierFolderKind = 3;

// An entry's flags as written.
constexpr std::uint8_t kInPlace = 1;
constexpr std::uint8_t kCodedInPlace = 2;
constexpr std::uint8_t kChangedSince = 8;
constexpr std::uint8_t kForgotten = 16;

std::uint8_t FlagsOf(const FolderRunEntry& entry) {
    return static_cast<std::uint8_t>(
        (entry.inPlace ? kInPlace : 0) | (entry.codedInPlace ? kCodedInPlace : 0) |
        (entry.changedSince ? kChangedSince : 0) | (entry.forgotten ? kForgotten : 0));
}

void SetFlags(FolderRunEntry& entry, std::uint8_t flags) {
    entry.inPlace = (flags & kInPlace) != 0;
    entry.codedInPlace = (flags & kCodedInPlace) != 0;
    entry.changedSince = (flags & kChangedSince) != 0;
    entry.forgotten = (flags & kForgotten) != 0;
}

}  // namespace

std::string FolderRecordName(const platform::FileId& folder) {
    char name[64];
    std::snprintf(name, sizeof name, "folder-%llx-%llx.record",
                  static_cast<unsigned long long>(folder.device),
                  static_cast<unsigned long long>(folder.inode));
    return name;
}

namespace {

// What changes of an entry from version to version.
void WriteState(ByteWriter& w, const FolderRunEntry& entry) {
    w.U64(entry.plain);
    w.U64(entry.coded);
    w.U8(FlagsOf(entry));
    for (const platform::FileStamp* stamp : {&entry.plainStamp, &entry.codedStamp}) {
        w.U64(stamp->size);
        w.I64(stamp->modified);
        w.I64(stamp->changed);
    }
}

template <typename Reader>
void ReadState(Reader& r, FolderRunEntry& entry) {
    entry.plain = r.U64();
    entry.coded = r.U64();
    SetFlags(entry, r.U8());
    for (platform::FileStamp* stamp : {&entry.plainStamp, &entry.codedStamp}) {
        stamp->size = r.U64();
        stamp->modified = r.I64();
        stamp->changed = r.I64();
    }
}

// The folder a record of an earlier version names, as it names it; the record's own name where
// even that cannot be read.
std::string EarlierRecordFolder(const platform::Folder& stateFolder, const std::string& name) {
    try {
        if (const auto old = DurableRecord::Open(stateFolder, name, false)) {
            ByteReader r(old->Latest());
            if (r.U32() == kEarlierFolderKind) {
                return r.Text();
            }
        }
    } catch (const std::exception&) {
    }
    return JoinPath(stateFolder.Path(), name);
}

// The bytes of one entry's state, and with its index: the room to keep for each change.
constexpr std::size_t kStateBytes = 8 + 8 + 1 + 6 * 8;
constexpr std::uint64_t kChangeBytes = 8 + kStateBytes;
// And for the check of the run's key, written apart from the base where it came later; a change
// that brings it says so in its count of entries.
constexpr std::uint64_t kKeyBytes = 8 + 16 + 4 + 8 + 32 + 8;
constexpr std::uint64_t kWithKey = 1ULL << 63;

}  // namespace

namespace {

// A flag of an entry while the run is planned, never written.
constexpr std::uint8_t kSeveralNames = 4;

}  // namespace

void FolderRecord::Add(std::string_view name, std::uint64_t plain, bool severalNames,
                       const platform::FileStamp& listed) {
    if (name.size() > UINT16_MAX || names_.size() + name.size() > UINT32_MAX) {
        throw BadRecord("A name too long for the record of a folder run");
    }
    Compact entry;
    entry.plain = plain;
    entry.nameAt = static_cast<std::uint32_t>(names_.size());
    entry.nameLength = static_cast<std::uint16_t>(name.size());
    entry.flags = severalNames ? kSeveralNames : 0;
    sorted_ = sorted_ && (entries_.empty() || Name(entries_.size() - 1) < name);
    names_ += name;
    entries_.push_back(entry);
    if (record_ == nullptr) {
        listed_.push_back(listed);
    }
}

std::string_view FolderRecord::Name(std::size_t i) const {
    return std::string_view(names_).substr(entries_[i].nameAt, entries_[i].nameLength);
}

FolderRunEntry FolderRecord::Entry(std::size_t i) const {
    if (const auto changed = changed_.find(i); changed != changed_.end()) {
        return changed->second;
    }
    const Compact& compact = entries_[i];
    FolderRunEntry entry;
    entry.name = Name(i);
    entry.plain = compact.plain;
    entry.coded = compact.coded;
    SetFlags(entry, compact.flags);
    if (record_ == nullptr && i < listed_.size()) {
        entry.plainStamp = listed_[i];
    } else if (record_ != nullptr && !stateAt_.empty()) {
        // Its sizes and times, read again where the record holds its newest state.
        std::array<std::uint8_t, kStateBytes> state{};
        record_->ReadAt(stateAt_[i], state.data(), state.size());
        ByteReader r(state);
        FolderRunEntry read;
        ReadState(r, read);
        entry.plainStamp = read.plainStamp;
        entry.codedStamp = read.codedStamp;
    }
    return entry;
}

std::vector<std::uint32_t> FolderRecord::SortByName(const DropRule& drop) {
    if (record_ != nullptr) {
        throw std::logic_error("Only a record being built is sorted");
    }
    const auto nameOf = [this](const Compact& entry) {
        return std::string_view(names_).substr(entry.nameAt, entry.nameLength);
    };
    // The entries and their listed stamps move together, in the order of their names.
    std::vector<std::uint32_t> order(entries_.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<std::uint32_t>(i);
    }
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return nameOf(entries_[a]) < nameOf(entries_[b]);
    });
    std::vector<Compact> entries;
    std::vector<platform::FileStamp> listed;
    std::vector<std::uint32_t> kept;
    entries.reserve(order.size());
    listed.reserve(order.size());
    for (const std::uint32_t i : order) {
        Compact entry = entries_[i];
        const bool several = (entry.flags & kSeveralNames) != 0;
        entry.flags = static_cast<std::uint8_t>(entry.flags & ~kSeveralNames);
        if (!drop(nameOf(entry), entry.plain, several)) {
            entries.push_back(entry);
            listed.push_back(i < listed_.size() ? listed_[i] : platform::FileStamp{});
            kept.push_back(i);
        }
    }
    entries_ = std::move(entries);
    listed_ = std::move(listed);
    sorted_ = true;
    return kept;
}

std::size_t FolderRecord::Find(std::string_view name) const {
    if (sorted_) {
        std::size_t low = 0;
        std::size_t high = entries_.size();
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (Name(middle) < name) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return low < entries_.size() && Name(low) == name ? low : npos;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (Name(i) == name) {
            return i;
        }
    }
    return npos;
}

void FolderRecord::Store(std::size_t i, const FolderRunEntry& entry) {
    Compact& compact = entries_[i];
    compact.plain = entry.plain;
    compact.coded = entry.coded;
    compact.flags = FlagsOf(entry);
}

void FolderRecord::WriteBase(AppendedRecord::BaseWriter& out) {
    ByteWriter& w = out.Out();
    w.U32(kFolderKind);
    w.Text(folderPath_);
    w.U64(folderId_.device);
    w.U64(folderId_.inode);
    w.I64(started_);
    WriteKeyCheck(w, key_);
    w.U64(entries_.size());
    std::vector<std::uint64_t> at(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const FolderRunEntry entry = Entry(i);
        w.Text(entry.name);
        at[i] = out.Offset();
        WriteState(w, entry);
        out.PieceDone();
    }
    stateAt_ = std::move(at);
    // From here on each entry's stamps are read where the record holds them.
    listed_ = {};
}

void FolderRecord::ReadBase(AppendedRecord::BaseReader& r) {
    const std::uint32_t kind = r.U32();
    if (kind == kEarlierFolderKind) {
        folderPath_ = r.Text();  // for the message that refuses it
        throw EarlierRecord();
    }
    if (kind != kFolderKind) {
        throw BadRecord("Not the record of a folder run");
    }
    folderPath_ = r.Text();
    folderId_.device = r.U64();
    folderId_.inode = r.U64();
    started_ = r.I64();
    key_ = ReadKeyCheck(r);
    const std::uint64_t count = r.U64();
    for (std::uint64_t i = 0; i < count; ++i) {
        FolderRunEntry entry;
        entry.name = r.Text();
        stateAt_.push_back(r.Offset());
        ReadState(r, entry);
        Add(entry.name, 0);
        Store(entries_.size() - 1, entry);
    }
    listed_ = {};  // a record read holds its stamps on disk
}

void FolderRecord::ReadChange(std::uint64_t offset, std::span<const std::uint8_t> change) {
    ByteReader r(change);
    std::uint64_t count = r.U64();
    if ((count & kWithKey) != 0) {
        key_ = ReadKeyCheck(r);
        count &= ~kWithKey;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t index = r.U64();
        if (index >= entries_.size()) {
            throw BadRecord("The record of a folder run is damaged");
        }
        stateAt_[static_cast<std::size_t>(index)] = offset + r.Position();
        FolderRunEntry entry;
        ReadState(r, entry);
        Store(static_cast<std::size_t>(index), entry);
    }
    if (!r.AtEnd()) {
        throw BadRecord("The record of a folder run is damaged");
    }
}

std::unique_ptr<FolderRecord> FolderRecord::Create(const platform::Folder& stateFolder,
                                                   const platform::Folder& folder,
                                                   const std::string& shownPath, KeySource key,
                                                   std::int64_t started,
                                                   std::vector<FolderRunEntry> entries) {
    std::unique_ptr<FolderRecord> record(new FolderRecord);
    record->stateFolder_ = &stateFolder;
    record->folderPath_ = shownPath;
    record->folderId_ = folder.Id();
    record->pendingKey_ = std::move(key);
    record->started_ = started;
    // Entries given whole go to disk with the first Save(), sizes and times and all.
    for (const FolderRunEntry& entry : entries) {
        record->Add(entry.name, 0);
        record->changed_.emplace(record->entries_.size() - 1, entry);
    }
    return record;
}

std::unique_ptr<FolderRecord> FolderRecord::Open(const platform::Folder& stateFolder,
                                                 const platform::FileId& folder, bool tidy) {
    std::unique_ptr<FolderRecord> record(new FolderRecord);
    const std::string name = FolderRecordName(folder);
    try {
        record->record_ = AppendedRecord::Open(
            stateFolder, name, tidy, [&](AppendedRecord::BaseReader& in) { record->ReadBase(in); },
            [&](std::uint64_t offset, std::span<const std::uint8_t> change) {
                record->ReadChange(offset, change);
            });
    } catch (const EarlierRecord&) {
        throw EarlierFolderRecord(
            !record->folderPath_.empty() ? record->folderPath_
                                         : EarlierRecordFolder(stateFolder, name),
            "A run over this folder that was cut short left a record that an earlier version of "
            "Velmora wrote, which this version does not read; the folder is left as it is (that "
            "version can finish or undo the run; forgetting the run, velmora-cli --forget, "
            "leaves its files as they are)");
    } catch (const StreamError&) {
        return nullptr;
    }
    if (record->record_ == nullptr || record->folderId_ != folder) {
        return nullptr;
    }
    record->stateFolder_ = &stateFolder;
    return record;
}

FolderRunEntry& FolderRecord::Change(std::size_t i) {
    if (const auto changed = changed_.find(i); changed != changed_.end()) {
        return changed->second;
    }
    return changed_.emplace(i, Entry(i)).first->second;
}

void FolderRecord::Save(bool withKey) {
    // The check of the run's key takes a while to make: it is written once it is made, or at
    // the latest when a file is about to be put in place without a journal that holds it.
    std::optional<KeyCheck> key;
    if (NoKeyCheck(key_) && pendingKey_) {
        key = pendingKey_(withKey);
    }
    if (record_ == nullptr) {
        // The first version. A file's entry changes at most twice a run (in place: as it begins
        // and as it ends).
        key_ = key.value_or(KeyCheck{});
        record_ = AppendedRecord::Create(
            *stateFolder_, FolderRecordName(folderId_),
            [this](AppendedRecord::BaseWriter& out) { WriteBase(out); },
            2 * kChangeBytes * entries_.size() + kKeyBytes);
        roomMade_ = true;
        // After the record, before any file is touched: a mark without a record would keep the
        // owner out as well as everyone else.
        if (markedFolder_ != nullptr) {
            WriteRunMark(*markedFolder_, started_);
        }
    } else if (!changed_.empty() || key) {
        if (!roomMade_) {
            // A run that takes up one cut short: room for its changes as well.
            record_->MakeRoom(2 * kChangeBytes * entries_.size() + kKeyBytes);
            roomMade_ = true;
        }
        ByteWriter w;
        w.U64(changed_.size() | (key ? kWithKey : 0));
        if (key) {
            WriteKeyCheck(w, *key);
        }
        std::vector<std::uint64_t> at;  // of each state in the change
        for (const auto& [i, entry] : changed_) {
            w.U64(i);
            at.push_back(w.Result().size());
            WriteState(w, entry);
        }
        const std::uint64_t offset = record_->Append(w.Result());
        if (key) {
            key_ = *key;
        }
        std::size_t k = 0;
        for (const auto& [i, entry] : changed_) {
            stateAt_[i] = offset + at[k++];
        }
    }
    for (const auto& [i, entry] : changed_) {
        Store(i, entry);
    }
    changed_.clear();
}

void FolderRecord::Remove() {
    // The mark first: a record left without its mark is still found by its owner. A mark that
    // cannot be removed keeps the record, which the next run finds settled and removes with it.
    if (markedFolder_ != nullptr) {
        RemoveRunMark(*markedFolder_);
    }
    if (record_ != nullptr) {
        // What was removed from the state folder before (a journal, perhaps by a run that was
        // killed before it flushed its removal) is gone for good before the record goes, so that
        // no journal outlives the record it belongs with.
        if (stateFolder_ != nullptr && !stateFolder_->Flush()) {
            throw CreateError(stateFolder_->Path(),
                              "The disk did not confirm that the records were removed");
        }
        record_->Remove();
    }
}

void WriteRunMark(const platform::Folder& folder, std::int64_t started) {
    if (!folder.Facts().writable) {
        return;
    }
    std::random_device random;
    const std::uint64_t id = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    char text[160];
    std::snprintf(text, sizeof text,
                  "Velmora: a run over this folder is at work or was cut short.\n"
                  "run %016llx\nowner %u\nbegan %lld\n",
                  static_cast<unsigned long long>(id), platform::CurrentUser(),
                  static_cast<long long>(started));
    try {
        platform::RecordFile mark(folder, kRunMarkName, platform::RecordFile::Mode::Create);
        mark.WriteAt(0, reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
        mark.Flush();
        folder.Flush();
    } catch (const StreamError&) {
        // The folder lets no file be made after all: the record alone keeps the run.
    }
}

void RemoveRunMark(const platform::Folder& folder) {
    platform::FileId id;
    if (folder.Identify(kRunMarkName, id)) {
        folder.Remove(kRunMarkName);
        if (folder.Identify(kRunMarkName, id)) {
            throw CreateError(JoinPath(folder.Path(), kRunMarkName),
                              folder.Facts().writable
                                  ? "The mark of the run cannot be removed"
                                  : "The mark of the run cannot be removed: the folder is not "
                                    "writable");
        }
    }
    // Flushed even where the mark was gone already: a run killed as it removed it may have left
    // the removal in the cache only, and the record goes next.
    folder.Flush();
}

}  // namespace velmora
