#pragma once

// engine/writing/: how a file is coded safely: replaced by an exact copy, or coded in place. What
// it promises: a stop, an error or a crash never leaves a file silently half coded, nothing is
// freed before its replacement is on disk, and every step acts on the handles opened first. The
// part covers one file, a group of small files under one journal (GroupJournal.h) and the copies
// of a folder run put in place together (GroupCommit.h). It uses base/, platform/ and keys/.
//
// Each file is coded in one of two ways, chosen before the file is touched. The choice never
// changes what the coded bytes are, only how they reach the disk: a new file in the same folder,
// written whole and then put in the file's place in one rename, or the file's own bytes
// overwritten window by window through a journal (InPlaceCoding.h). Whichever way, every system
// call acts on the folder and the file opened at the start, never on a path looked up again.
//
// 1. The choice (InPlaceReason). A copy replaces the file where a new file in its folder can
//    carry everything the file has: one name, an owner and a group the user may give a new file,
//    a folder the user may write, room on the disk for the copy (and for the copies a folder run
//    makes ahead of their originals being freed), and a file system that keeps a file's
//    attributes with the file. Anything else (hard links, another user's file, an unwritable
//    folder, a full disk, FAT, exFAT and NTFS outside Windows, FUSE) is coded in place. The
//    platform layer only reports what it reads (FileFacts, FolderFacts); the rule is here, and a
//    run over one file, a folder run and the plan of a dry run all ask it.
//    A folder run also codes its small files in place where a copy could replace them
//    (InPlaceByChoice): a copy costs a new file and three changes of the folder (made, named,
//    renamed over the original) and frees the original, while small files coded in place share
//    one journal and one flush of the file system per group (GroupJournal.h). Up to 64 KiB that
//    is the cheaper way on every file system measured; above it the copies, written on threads of
//    their own, are; and where the system cannot flush a whole file system at once (Windows),
//    each file coded in place is flushed on its own, and a copy costs no more.
//
// 2. The copy (MakeExactCopy). The new file is made in the folder, unnamed where the system
//    can, and given the original's owner and group, extended attributes and access list (those
//    the folder gave it by default removed), file attributes, and last its mode. What the system
//    quietly refuses (a set-group-ID bit for a group the user is not in) shows only now, as the
//    new file is compared with the original: the copy is dropped, and the file is coded in place
//    after all. The platform says what was missing (CopyShortfall); the words are this module's.
//
// 3. The content. The caller writes the coded bytes into the copy (runs of zeros left as holes
//    where the file system has them) and finishes it: one file on the caller's thread
//    (Engine::Replace), a folder's files on writer threads (GroupCommit.h). A stop or an error
//    drops the copy; the original is as it was.
//
// 4. The commit (PutCopiesInPlace), one step for a single file and for a folder run's group:
//    a. the copies are made durable, each on its own (one file), or all with one flush of the
//       file system (a group);
//    b. a group's record gets the copies' identities and times (the caller's hook), so that after
//       a crash the identity found under each name says which files are coded;
//    c. for each copy in turn, the original is checked unchanged (the name still leads to it, its
//       size and times as when it was opened), the copy gets the one temporary name a copy of
//       this file can have (TemporaryNameFor, which the record of a run knows, so later runs
//       remove a copy left under it; where the system has no unnamed files the copy had it from
//       the start), and it is renamed over the original;
//    d. the folder is flushed, once;
//    e. only then are the originals closed, which frees their blocks (the caller does it).
//
// What a crash leaves: before a rename, the original whole, and at most one named copy beside it
// (between naming and renaming), which every later run over the file or its folder removes; after
// the rename and before the folder's flush reaches the disk, the original or the coded file,
// whole; after the flush, the coded file. docs/coding-in-place.md tells the same for users, with
// the journal's side of it.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace velmora {

// 1. Why a new file in a folder with `folder` facts could not stand in for the file with `facts`
// exactly, so that it is coded in place, or empty when a copy replaces it. `reserved` bytes of
// the folder's free space are promised to other copies (a folder run's copies made ahead).
std::string InPlaceReason(const platform::FileFacts& facts, const platform::FolderFacts& folder,
                          std::uint64_t reserved);

// Folder runs code files of at most this many bytes in place even where a copy could replace
// them, when the user may write them.
inline constexpr std::uint64_t kSmallInPlaceBytes = 64 << 10;

// 1b. Why a folder run codes a file of `size` bytes, which a copy could replace, in place all the
// same, or empty when a copy replaces it; `mayWrite` says whether the user may write the file,
// asked only of a small one. An empty file is left as it is, and needs neither.
std::string InPlaceByChoice(std::uint64_t size, const std::function<bool()>& mayWrite);

// 2. A new file in `folder` that stands in for `source` exactly, to be written with its coded
// content; none when the system would not give it everything `source` has (which shows only as
// it is made), and then `inPlaceReason` says why the file is coded in place instead. Throws
// StreamError when no new file can be made at all.
std::unique_ptr<platform::Replacement> MakeExactCopy(const platform::Folder& folder,
                                                     const platform::SourceFile& source,
                                                     std::string& inPlaceReason);

// 4a. How coded copies are made durable before the first of them takes its original's place.
enum class Durability {
    EachFile,         // each copy is flushed on its own: a file replaced on its own
    WholeFileSystem,  // one flush of the folder's file system for all: a group of a folder run
};

// A coded copy, written to its end (Replacement::Finish), and the original it replaces.
struct Swap {
    platform::SourceFile& original;
    platform::Replacement& copy;
};

struct SwapOutcome {
    std::size_t swapped = 0;   // copies, from the first, now in their originals' places
    std::exception_ptr error;  // why the next one is not; none when all are
};

// 4. Puts `swaps`, copies made in `folder`, in their originals' places, in order: makes them
// durable, calls `beforeSwaps` (may be empty; it records the copies, and throws to keep every
// original), then for each checks that the original is unchanged, names the copy and renames it
// over the original, and flushes the folder once. An error stops it there: the copies before are
// in place, the rest are not, and the folder is flushed all the same. The originals are the
// caller's to close (which frees their blocks) once this returns, never before.
SwapOutcome PutCopiesInPlace(const platform::Folder& folder, const std::vector<Swap>& swaps,
                             Durability durability, const std::function<void()>& beforeSwaps);

}  // namespace velmora
