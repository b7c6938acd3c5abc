#pragma once

// Coding a file in place, in the file itself, for a file that a new file cannot stand in for:
// one with several names, one the user may write but not replace, one too large to copy.
//
// A journal in the user's state folder keeps it from ever being silently half coded. The file is
// coded a few windows at a time: before they are overwritten, the journal gets where they lie
// and a checksum of each of their 512-byte sectors as they are now, and is flushed; only then are
// they written, one after the other, and flushed together. Coding is its own inverse, so after a
// crash at any moment each sector in flight holds either its bytes from before (its checksum
// says so) or those bytes coded (coding it once more, with the key, gives the checksum); a sector
// that holds neither was damaged by the disk or written by someone else, and is named and never
// written. The journal also keeps a checksum of every window coded so far, so that recovery
// proves, with one read of the file, that no one wrote into the coded part since: a file that is
// not as its run left it is named and left alone, never coded over. The file is then exactly
// "coded up to byte N" (the windows in flight written whole counted, what was written of the
// others put back, with the same key), which the same key can finish or undo.
//
// The checksums are keyed (JournalSums.h): the journal is no faster a way to try passwords or
// contents than the key check, and without the key a journal tells only how far the run got.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "keys/KeyStream.h"
#include "platform/FileSystem.h"
#include "writing/DurableRecord.h"
#include "writing/InPlaceJournal.h"
#include "writing/SafeRewrite.h"

namespace velmora {

class InPlaceCoding {
public:
    // A new coding of `file` with `key`, journalled in `stateFolder`. Throws StreamError.
    // `fromCoded`: the file is coded now, and the run decodes it. `folderRun`: the folder whose
    // run's record holds the file, if any.
    static std::unique_ptr<InPlaceCoding> Start(const platform::Folder& stateFolder,
                                                const platform::Folder& folder,
                                                platform::SourceFile& file, KeyStream& key,
                                                const KeyCheck& check, const KeySecret& secret,
                                                std::int64_t started, bool fromCoded = false,
                                                platform::FileId folderRun = {});
    // What the journal of `file` (its own, or its part of a group's) says of it, from its size
    // and times alone: it needs no key. Nothing when it has none. Reads no content, writes
    // nothing.
    static std::optional<JournalFinding> Look(const platform::Folder& stateFolder,
                                              const platform::Folder& folder,
                                              const platform::SourceFile& file);
    // The same, judged with the key (checked against the journal's check first: KeyNotTheRuns
    // when it is another): every sector the journal keeps a checksum of is read once and
    // checked. Writes nothing. Nothing when it has none.
    static std::optional<JournalFinding> Examine(const platform::Folder& stateFolder,
                                                 const platform::Folder& folder,
                                                 const platform::SourceFile& file,
                                                 const RecoveryKey& key);
    // The coding of `file` that a run cut short, with its key, the file made exactly "coded up
    // to byte N": a window written whole is made durable, one written only in part is put back.
    // Null when there is none. Throws StreamError when the file is not as the journal left it
    // (changed, another file, a sector damaged); nothing is then written into it, nor into the
    // journal. `examined`: what Examine() found just before, so that the file is not read again.
    static std::unique_ptr<InPlaceCoding> Resume(
        const platform::Folder& stateFolder, const platform::Folder& folder,
        platform::SourceFile& file, const RecoveryKey& key,
        const std::optional<JournalFinding>& examined = std::nullopt);
    // Removes the journal of `file` when a run cut short as it made it, so that it holds no whole
    // version: nothing was written into the file then. Call it only while holding the run's lock.
    static void DropUnwrittenJournal(const platform::Folder& stateFolder,
                                     const platform::Folder& folder,
                                     const platform::SourceFile& file);
    // Removes the journal of `file` that `finding` found, which holds nothing to finish or
    // undo (JournalFinding::AsFound). Call it only while holding the run's lock.
    static void DropJournal(const platform::Folder& stateFolder, const JournalFinding& finding);
    // Renames the journal `name`, which belongs to no file found, so that no run takes it for
    // a file's again; returns its new name.
    static std::string SetAside(const platform::Folder& stateFolder, const std::string& name);

    const InPlaceState& State() const { return state_; }

    // Codes from the coded length to the end of the file. Returns false when `afterBlock` asked
    // to stop; the file is then coded up to State().codedUpTo.
    bool Forward(const BlockObserver& afterBlock);
    // Codes back from the coded length to byte `downTo`, by default the start of the file.
    void Back(const BlockObserver& afterBlock, std::uint64_t downTo = 0);
    // After an error: when this coding wrote nothing into the file, which is as it was, the
    // journal goes, and true. Otherwise the journal stays, for the next run to finish or undo.
    bool Abandon();
    // Once the file is whole again (coded to its end, or not at all), the journal goes; first it
    // says the file is whole, then `beforeRemoving` runs (to note it elsewhere).
    void Finish(const std::function<void()>& beforeRemoving = {});

private:
    InPlaceCoding(std::unique_ptr<DurableRecord> record, InPlaceState state,
                  platform::SourceFile& file, KeyStream& key, const KeySecret& secret);
    // Reads the windows of [from, to) and takes the checksums of their sectors, before and once
    // coded: what the journal says is in flight before they are written, the coding then
    // standing at `codedAfter` once they are.
    InPlaceState Prepare(std::uint64_t from, std::uint64_t to, std::uint64_t codedAfter);
    // Puts what `next` says is in flight into the journal, flushed.
    void Begin(const InPlaceState& next);
    // Writes what is in flight, window by window, each read once more and checked against the
    // journal first: forwards from its start, or backwards from its end. Forwards, false when
    // `afterBlock` asked to stop after a window: the coding then stands where it reached, once
    // flushed.
    bool WriteInFlight(bool forward, const BlockObserver& afterBlock);
    void Save();
    // What was written last is flushed, and the file taken as coded as far as it reached.
    void Settle();
    // Puts back the sectors of [from, to) that a crash left written of what `journal` had in
    // flight.
    void Repair(const InPlaceState& journal, std::uint64_t from, std::uint64_t to);

    std::unique_ptr<DurableRecord> record_;
    InPlaceState state_;
    platform::SourceFile& file_;
    KeyStream& key_;
    const KeySecret secret_;
    std::vector<std::uint8_t> buffer_;  // the window being read or written
    const std::size_t block_;           // bytes per window
    bool wroteFile_ = false;            // a window was written into the file (or may have been)
    bool unflushed_ = false;            // what is in flight is written, not yet flushed...
    std::uint64_t unflushedCodedAfter_ = 0;  // ...and the file is coded up to here once it is
    // The checksum of each window in flight, once coded, from the first.
    std::vector<std::uint64_t> pendingSums_;
};

}  // namespace velmora
