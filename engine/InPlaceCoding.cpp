#include "InPlaceCoding.h"

#include <algorithm>
#include <cstdio>

#include "Checksum.h"
#include "Paths.h"
#include "RecordCodec.h"
#include "StreamError.h"

namespace velmora {
namespace {

constexpr std::uint32_t kInPlaceKind = 3;
// The unit the block in flight is checked in: a power cut may leave any of its sectors written.
constexpr std::size_t kPage = 512;

std::size_t PagesOf(std::uint64_t length) {
    return static_cast<std::size_t>((length + kPage - 1) / kPage);
}

std::vector<std::uint8_t> Encode(const InPlaceState& state) {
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
    w.U64(state.blockOffset);
    w.U64(state.blockLength);
    w.U64(state.codedAfterBlock);
    w.U64(state.pagesAfter.size());
    for (const std::uint64_t sum : state.pagesAfter) {
        w.U64(sum);
    }
    return w.Result();
}

// The state, and the bytes of its block in flight.
InPlaceState Decode(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t>& block) {
    ByteReader r(bytes);
    if (r.U32() != kInPlaceKind) {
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
    state.blockOffset = r.U64();
    state.blockLength = r.U64();
    state.codedAfterBlock = r.U64();
    const std::uint64_t pages = r.U64();
    if (pages != PagesOf(state.blockLength)) {
        throw BadRecord("The journal of a file coded in place is damaged");
    }
    state.pagesAfter.resize(static_cast<std::size_t>(pages));
    for (std::uint64_t& sum : state.pagesAfter) {
        sum = r.U64();
    }
    block = r.Rest();
    if (state.codedUpTo > state.size || block.size() != state.blockLength ||
        state.blockOffset > state.size || state.blockLength > state.size - state.blockOffset ||
        state.codedAfterBlock > state.size) {
        throw BadRecord("The journal of a file coded in place is damaged");
    }
    return state;
}

}  // namespace

JournalKey KeyOf(const platform::Folder& folder, const std::string& name,
                 const platform::FileId& id) {
    const std::string path = JoinPath(folder.RealPath(), name);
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

std::vector<std::pair<std::string, JournalKey>> InPlaceJournals(
    const platform::Folder& stateFolder) {
    std::vector<std::pair<std::string, JournalKey>> journals;
    for (const platform::FolderEntry& entry : stateFolder.List()) {
        JournalKey key;
        if (ParseInPlaceRecordName(entry.name, key)) {
            journals.emplace_back(entry.name, key);
        }
    }
    return journals;
}

namespace {

// The journal of the file `key` names, with its newest whole version; null when none. `name`
// is set to its name. A journal made by a run cut short before it held anything is removed
// where `tidy` allows.
std::unique_ptr<DurableRecord> OpenJournal(const platform::Folder& stateFolder,
                                           const JournalKey& key, std::string& name, bool tidy) {
    for (const auto& [found, journal] : InPlaceJournals(stateFolder)) {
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

// Checksums of the pages of `block`.
std::vector<std::uint64_t> PageSums(std::span<const std::uint8_t> block) {
    std::vector<std::uint64_t> sums;
    for (std::size_t at = 0; at < block.size(); at += kPage) {
        sums.push_back(Checksum64(block.subspan(at, std::min(kPage, block.size() - at))));
    }
    return sums;
}

}  // namespace

std::unique_ptr<InPlaceCoding> InPlaceCoding::Start(const platform::Folder& stateFolder,
                                                    const platform::Folder& folder,
                                                    platform::SourceFile& file, KeyStream& key,
                                                    const KeyCheck& check, std::int64_t started,
                                                    bool fromCoded) {
    file.OpenForWriting();
    InPlaceState state;
    state.path = file.Path();
    state.id = file.Id();
    state.size = file.Size();
    state.started = started;
    state.key = check;
    state.fromCoded = fromCoded;
    // A journal a run cut short as it made it holds nothing, and goes.
    const JournalKey journalKey = KeyOf(folder, file.Name(), file.Id());
    std::string left;
    if (OpenJournal(stateFolder, journalKey, left, true) != nullptr) {
        throw CreateError(JoinPath(stateFolder.Path(), left),
                          "A run cut short left a journal for the file, to finish or undo first");
    }
    const auto block = static_cast<std::size_t>(
        std::min<std::uint64_t>(platform::InPlaceBlockBytes(), file.Size()));
    InPlaceState largest = state;
    largest.pagesAfter.resize(PagesOf(block));
    const std::size_t capacity = Encode(largest).size() + block;
    auto record = DurableRecord::Create(stateFolder, InPlaceRecordName(journalKey), capacity);
    std::unique_ptr<InPlaceCoding> coding(new InPlaceCoding(std::move(record), state, file));
    coding->key_ = &key;
    coding->Save();
    return coding;
}

std::optional<JournalFinding> InPlaceCoding::Examine(const platform::Folder& stateFolder,
                                                     const platform::Folder& folder,
                                                     const platform::SourceFile& file) {
    JournalFinding finding;
    const std::unique_ptr<DurableRecord> record =
        OpenJournal(stateFolder, KeyOf(folder, file.Name(), file.Id()), finding.name, false);
    if (record == nullptr) {
        return std::nullopt;
    }
    std::span<const std::uint8_t> before;
    finding.state = Decode(record->Latest(), before);
    InPlaceState& state = finding.state;
    // The file keeps its place and size; only its identity may differ after a new mount.
    state.id = file.Id();
    const bool sameStamp = file.Stamp() == state.stamp;
    if (state.size != file.Size()) {
        finding.fit = JournalFinding::Fit::Changed;
        return finding;
    }
    if (state.blockLength == 0) {
        finding.fit = sameStamp ? JournalFinding::Fit::Ours : JournalFinding::Fit::Changed;
        return finding;
    }
    // Each page of the block in flight is as it was, or as the journal says it would be.
    std::size_t asBefore = 0;
    std::size_t asAfter = 0;
    std::vector<std::uint8_t> page(kPage);
    for (std::size_t i = 0; i < state.pagesAfter.size(); ++i) {
        const std::size_t at = i * kPage;
        const std::size_t length = std::min<std::size_t>(kPage, before.size() - at);
        if (file.ReadAt(state.blockOffset + at, page.data(), length) != length) {
            finding.fit = JournalFinding::Fit::Changed;
            return finding;
        }
        const std::span<const std::uint8_t> now(page.data(), length);
        const bool wasBefore =
            std::equal(now.begin(), now.end(), before.begin() + static_cast<std::ptrdiff_t>(at));
        const bool isAfter = Checksum64(now) == state.pagesAfter[i];
        if (!wasBefore && !isAfter) {
            finding.fit = JournalFinding::Fit::Stranger;
            return finding;
        }
        // A sector the key leaves as it is (its key bytes are zero) tells nothing either way.
        asBefore += wasBefore && !isAfter ? 1 : 0;
        asAfter += isAfter && !wasBefore ? 1 : 0;
    }
    if (asAfter > 0 && asBefore > 0) {
        finding.torn = true;
        return finding;
    }
    // Whether written whole or not at all, the block's content says where the file stands, and
    // its times do not: the write of the block gives the file new times at once, and a power cut
    // may keep those while it loses the data, which leaves every sector as before.
    if (asBefore == 0) {
        state.codedUpTo = state.codedAfterBlock;
    }
    state.blockLength = 0;
    state.pagesAfter.clear();
    return finding;
}

std::unique_ptr<InPlaceCoding> InPlaceCoding::Resume(const platform::Folder& stateFolder,
                                                     const platform::Folder& folder,
                                                     platform::SourceFile& file) {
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
    std::span<const std::uint8_t> before;
    const InPlaceState journal = Decode(record->Latest(), before);
    InPlaceState state = finding->state;
    file.OpenForWriting();
    if (journal.blockLength > 0) {
        if (finding->torn) {
            file.WriteAt(journal.blockOffset, before.data(), before.size());
        }
        // A block found written, or put back, is on disk before the journal forgets it.
        file.FlushWrites();
    }
    record->ForgetLatest();
    std::unique_ptr<InPlaceCoding> coding(new InPlaceCoding(std::move(record), state, file));
    coding->state_.blockLength = 0;
    coding->state_.pagesAfter.clear();
    coding->Save();
    return coding;
}

void InPlaceCoding::DropUnwrittenJournal(const platform::Folder& stateFolder,
                                         const platform::Folder& folder,
                                         const platform::SourceFile& file) {
    std::string name;
    OpenJournal(stateFolder, KeyOf(folder, file.Name(), file.Id()), name, true);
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

void InPlaceCoding::Save(std::span<const std::uint8_t> block) {
    state_.stamp = file_.Stamp();
    record_->Write({Encode(state_), block});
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
    coded_.assign(data, data + length);
    key_->Apply(coded_.data(), length, offset);
    state_.blockOffset = offset;
    state_.blockLength = length;
    state_.codedAfterBlock = codedAfter;
    state_.pagesAfter = PageSums(coded_);
    Save({data, length});
    // Another program's write to the block between the read and now would be lost under ours,
    // and on file systems with coarse times its size and times may not show it: the block is
    // read once more and compared, so that the window left is the instant before the write.
    if (!SameAsOnDisk({data, length}, offset)) {
        state_.blockLength = 0;
        state_.pagesAfter.clear();
        Save();
        throw CreateError(file_.Path(),
                          "Another program changed the file while it was being coded");
    }
    wroteFile_ = true;
    file_.WriteAt(offset, coded_.data(), length);
    file_.FlushWrites();
    state_.codedUpTo = codedAfter;
    state_.blockLength = 0;
    state_.pagesAfter.clear();
}

bool InPlaceCoding::SameAsOnDisk(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    constexpr std::size_t kPiece = 64 * 1024;
    ChecksumStream expected(0);
    expected.Add(bytes);
    ChecksumStream found(0);
    std::vector<std::uint8_t> piece(std::min(kPiece, bytes.size()));
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t want = std::min(piece.size(), bytes.size() - done);
        if (file_.ReadAt(offset + done, piece.data(), want) != want) {
            return false;
        }
        found.Add({piece.data(), want});
        done += want;
    }
    return found.Finish() == expected.Finish();
}

bool InPlaceCoding::Forward(const BlockObserver& afterBlock) {
    const std::uint64_t size = state_.size;
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(block_, size)));
    while (state_.codedUpTo < size) {
        const std::uint64_t offset = state_.codedUpTo;
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(block_, size - offset));
        Step(offset, length, offset + length);
        if (!afterBlock(state_.codedUpTo, size)) {
            return false;
        }
    }
    return true;
}

void InPlaceCoding::Back(const BlockObserver& afterBlock, std::uint64_t downTo) {
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(block_, state_.size)));
    while (state_.codedUpTo > downTo) {
        const std::uint64_t end = state_.codedUpTo;
        // Steps at multiples of the block, the first one ending where the coding stands.
        const std::uint64_t offset = std::max(downTo, (end - 1) / block_ * block_);
        Step(offset, static_cast<std::size_t>(end - offset), offset);
        afterBlock(state_.codedUpTo, state_.size);
    }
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
    state_.blockLength = 0;
    state_.pagesAfter.clear();
    Save();
    if (beforeRemoving) {
        beforeRemoving();
    }
    record_->Remove();
}

}  // namespace velmora
