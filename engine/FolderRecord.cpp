/*
 * Keeps a durable record of a run over a folder. The base holds a kind tag, the shown path, the
 * folder's device and inode, the start time, a key check and each entry's name and state, and
 * appended changes then list changed entry indices with their new state. Create builds the record
 * in memory only. The first Save writes the base and then the run mark, and later Saves append
 * only the entries flagged through Change since the last Save. Open reads the base and replays the
 * changes in order, and Remove drops the mark before the record.
 */
#include "FolderRecord.h"

#include <cstdio>
#include <cstring>
#include <random>

#include "DurableRecord.h"
#include "Paths.h"
#include "RecordCodec.h"
#include "StreamError.h"

namespace velmora {
namespace {

// Written first in every base; ReadBase and EarlierRecordFolder check it before trusting the rest.
constexpr std::uint32_t kFolderKind = 3;

}  // namespace

// The name comes from the folder's identity alone, so the same folder finds the same record
// whatever path it is reached by: device 0x2a and inode 0x1f4 give "folder-2a-1f4.record".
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
    // Both flags share one byte: in place alone is 1, coded in place alone 2, both 3.
    w.U8(static_cast<std::uint8_t>((entry.inPlace ? 1 : 0) | (entry.codedInPlace ? 2 : 0)));
    for (const platform::FileStamp* stamp : {&entry.plainStamp, &entry.codedStamp}) {
        w.U64(stamp->size);
        w.I64(stamp->modified);
        w.I64(stamp->changed);
    }
}

// A template, so the same field order serves both the base reader and a change's ByteReader; it
// must stay in step with WriteState.
template <typename Reader>
void ReadState(Reader& r, FolderRunEntry& entry) {
    entry.plain = r.U64();
    entry.coded = r.U64();
    const std::uint8_t flags = r.U8();
    entry.inPlace = (flags & 1) != 0;
    entry.codedInPlace = (flags & 2) != 0;
    for (platform::FileStamp* stamp : {&entry.plainStamp, &entry.codedStamp}) {
        stamp->size = r.U64();
        stamp->modified = r.I64();
        stamp->changed = r.I64();
    }
}

// The folder a record of an earlier version names, as it names it; the record's own name where
// even that cannot be read.
std::string EarlierRecordFolder(const platform::Folder& stateFolder, const std::string& name) {
    // Any failure, including a kind that does not match, falls back to naming the record file
    // itself.
    try {
        if (const auto old = DurableRecord::Open(stateFolder, name, false)) {
            ByteReader r(old->Latest());
            if (r.U32() == kFolderKind) {
                return r.Text();
            }
        }
    } catch (const std::exception&) {
    }
    return JoinPath(stateFolder.Path(), name);
}

// The bytes of one entry's state, with its index: the room to keep for each change.
constexpr std::uint64_t kChangeBytes = 8 + 8 + 8 + 1 + 6 * 8;

}  // namespace

void FolderRecord::WriteBase(AppendedRecord::BaseWriter& out) const {
    ByteWriter& w = out.Out();
    w.U32(kFolderKind);
    w.Text(folderPath_);
    w.U64(folderId_.device);
    w.U64(folderId_.inode);
    w.I64(started_);
    WriteKeyCheck(w, key_);
    w.U64(entries_.size());
    for (const FolderRunEntry& entry : entries_) {
        w.Text(entry.name);
        WriteState(w, entry);
        // Each entry is written as its own piece, after its name and state.
        out.PieceDone();
    }
}

void FolderRecord::ReadBase(AppendedRecord::BaseReader& r) {
    if (r.U32() != kFolderKind) {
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
        ReadState(r, entry);
        entries_.push_back(std::move(entry));
    }
}

// A change must name only existing entries and be read to its last byte; anything else counts as
// damage.
void FolderRecord::ReadChange(std::span<const std::uint8_t> change) {
    ByteReader r(change);
    const std::uint64_t count = r.U64();
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t index = r.U64();
        if (index >= entries_.size()) {
            throw BadRecord("The record of a folder run is damaged");
        }
        ReadState(r, entries_[static_cast<std::size_t>(index)]);
    }
    if (!r.AtEnd()) {
        throw BadRecord("The record of a folder run is damaged");
    }
}

// Nothing reaches disk here: the key check is asked of `key` only at the first Save, and no entry
// is flagged as changed yet.
std::unique_ptr<FolderRecord> FolderRecord::Create(const platform::Folder& stateFolder,
                                                   const platform::Folder& folder,
                                                   const std::string& shownPath,
                                                   std::function<KeyCheck()> key,
                                                   std::int64_t started,
                                                   std::vector<FolderRunEntry> entries) {
    std::unique_ptr<FolderRecord> record(new FolderRecord);
    record->stateFolder_ = &stateFolder;
    record->folderPath_ = shownPath;
    record->folderId_ = folder.Id();
    record->pendingKey_ = std::move(key);
    record->started_ = started;
    record->entries_ = std::move(entries);
    record->isChanged_.assign(record->entries_.size(), false);
    return record;
}

std::unique_ptr<FolderRecord> FolderRecord::Open(const platform::Folder& stateFolder,
                                                 const platform::FileId& folder, bool tidy) {
    std::unique_ptr<FolderRecord> record(new FolderRecord);
    const std::string name = FolderRecordName(folder);
    // A stream error, no record under the name, or a record whose stored identity is not `folder`
    // all give nullptr rather than an error.
    try {
        record->record_ = AppendedRecord::Open(
            stateFolder, name, tidy, [&](AppendedRecord::BaseReader& in) { record->ReadBase(in); },
            [&](std::span<const std::uint8_t> change) { record->ReadChange(change); });
    } catch (const EarlierRecord&) {
        // A record in an earlier format is reported with the folder it names, so the message can
        // point at it.
        throw EarlierFolderRecord(
            EarlierRecordFolder(stateFolder, name),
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
    record->isChanged_.assign(record->entries_.size(), false);
    return record;
}

// Flags entry i once, however often it is asked for, and hands it back for editing; the edit
// reaches disk only at the next Save.
FolderRunEntry& FolderRecord::Change(std::size_t i) {
    if (!isChanged_[i]) {
        isChanged_[i] = true;
        changed_.push_back(i);
    }
    return entries_[i];
}

// The first call writes the whole base from entries_, which already holds any edits made so far,
// so those edits need no change appended. Later calls append one change holding every flagged
// entry. Either way the flags are cleared at the end.
void FolderRecord::Save() {
    if (record_ == nullptr) {
        // The first version: the key's check, made meanwhile, is to hand now. A file's entry
        // changes at most twice a run (in place: as it begins and as it ends).
        key_ = pendingKey_();
        // The room asked for is two changes per entry, at 73 bytes each: ten entries reserve 1460
        // bytes.
        record_ = AppendedRecord::Create(
            *stateFolder_, FolderRecordName(folderId_),
            [this](AppendedRecord::BaseWriter& out) { WriteBase(out); },
            2 * kChangeBytes * entries_.size());
        roomMade_ = true;
        // After the record, before any file is touched: a mark without a record would keep the
        // owner out as well as everyone else.
        if (markedFolder_ != nullptr) {
            WriteRunMark(*markedFolder_, started_);
        }
    } else if (!changed_.empty()) {
        if (!roomMade_) {
            // A run that takes up one cut short: room for its changes as well.
            record_->MakeRoom(2 * kChangeBytes * entries_.size());
            roomMade_ = true;
        }
        ByteWriter w;
        w.U64(changed_.size());
        for (const std::size_t i : changed_) {
            w.U64(i);
            WriteState(w, entries_[i]);
        }
        record_->Append(w.Result());
    }
    for (const std::size_t i : changed_) {
        isChanged_[i] = false;
    }
    changed_.clear();
}

void FolderRecord::Remove() {
    // The mark first: a record left without its mark is still found by its owner.
    if (markedFolder_ != nullptr) {
        RemoveRunMark(*markedFolder_);
    }
    if (record_ != nullptr) {
        record_->Remove();
    }
}

// Does nothing in a folder it cannot write to. Otherwise it writes a short text naming a random
// 64-bit run id, the current user and the start time, then flushes both the file and the folder so
// that the mark outlasts a crash.
void WriteRunMark(const platform::Folder& folder, std::int64_t started) {
    if (!folder.Facts().writable) {
        return;
    }
    std::random_device random;
    // Two draws from random_device fill the upper and lower halves of the id.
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

// Removes the mark and flushes the folder only when a mark is found; an absent mark is no error.
void RemoveRunMark(const platform::Folder& folder) {
    platform::FileId id;
    if (folder.Identify(kRunMarkName, id)) {
        folder.Remove(kRunMarkName);
        folder.Flush();
    }
}

}  // namespace velmora
