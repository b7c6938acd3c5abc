#include "FolderRecord.h"

#include <cstdio>
#include <cstring>
#include <random>

#include "RecordCodec.h"
#include "StreamError.h"

namespace velmora {
namespace {

constexpr std::uint32_t kFolderKind = 3;

}  // namespace

std::string FolderRecordName(const platform::FileId& folder) {
    char name[64];
    std::snprintf(name, sizeof name, "folder-%llx-%llx.record",
                  static_cast<unsigned long long>(folder.device),
                  static_cast<unsigned long long>(folder.inode));
    return name;
}

std::vector<std::uint8_t> FolderRecord::Encode() const {
    ByteWriter w;
    w.U32(kFolderKind);
    w.Text(folderPath_);
    w.U64(folderId_.device);
    w.U64(folderId_.inode);
    w.I64(started_);
    WriteKeyCheck(w, key_);
    w.U64(entries_.size());
    for (const FolderRunEntry& entry : entries_) {
        w.Text(entry.name);
        w.U64(entry.plain);
        w.U64(entry.coded);
        w.U8(static_cast<std::uint8_t>((entry.inPlace ? 1 : 0) | (entry.codedInPlace ? 2 : 0)));
        for (const platform::FileStamp* stamp : {&entry.plainStamp, &entry.codedStamp}) {
            w.U64(stamp->size);
            w.I64(stamp->modified);
            w.I64(stamp->changed);
        }
    }
    return w.Result();
}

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
    return record;
}

std::unique_ptr<FolderRecord> FolderRecord::Open(const platform::Folder& stateFolder,
                                                 const platform::FileId& folder, bool tidy) {
    std::unique_ptr<DurableRecord> durable;
    try {
        durable = DurableRecord::Open(stateFolder, FolderRecordName(folder), tidy);
    } catch (const StreamError&) {
        return nullptr;
    }
    if (durable == nullptr) {
        return nullptr;
    }
    std::unique_ptr<FolderRecord> record(new FolderRecord);
    ByteReader r(durable->Latest());
    if (r.U32() != kFolderKind) {
        throw BadRecord("Not the record of a folder run");
    }
    record->folderPath_ = r.Text();
    record->folderId_.device = r.U64();
    record->folderId_.inode = r.U64();
    record->started_ = r.I64();
    record->key_ = ReadKeyCheck(r);
    const std::uint64_t count = r.U64();
    if (count > durable->Latest().size()) {
        throw BadRecord("The record of a folder run is damaged");
    }
    record->entries_.resize(static_cast<std::size_t>(count));
    for (FolderRunEntry& entry : record->entries_) {
        entry.name = r.Text();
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
    if (record->folderId_ != folder) {
        return nullptr;
    }
    durable->ForgetLatest();
    record->record_ = std::move(durable);
    return record;
}

void FolderRecord::Save() {
    const bool first = record_ == nullptr;
    if (first) {
        // The first version: the key's check, made meanwhile, is to hand now.
        key_ = pendingKey_();
        // Only inode numbers, flags and times change from version to version: the size stays.
        record_ =
            DurableRecord::Create(*stateFolder_, FolderRecordName(folderId_), Encode().size());
    }
    record_->Write({Encode()});
    // After the record, before any file is touched: a mark without a record would keep the
    // owner out as well as everyone else.
    if (first && markedFolder_ != nullptr) {
        WriteRunMark(*markedFolder_, started_);
    }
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
        folder.Flush();
    }
}

}  // namespace velmora
