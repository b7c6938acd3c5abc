#include "writing/ReplaceOrInPlace.h"

#include "base/StreamError.h"

namespace velmora {

std::string InPlaceReason(const platform::FileFacts& facts, const platform::FolderFacts& folder,
                          std::uint64_t reserved) {
    switch (folder.fileSystem) {
        case platform::FileSystemKind::Fuse:
            return "its file system is served through FUSE, where a new file cannot stand in for "
                   "it exactly";
        case platform::FileSystemKind::Dos:
            return "its file system (FAT, exFAT or NTFS) keeps attributes and the case of names "
                   "that a new file would not have";
        case platform::FileSystemKind::KeepsAttributes:
            break;
    }
    if (facts.links > 1) {
        return "it has " + std::to_string(facts.links) + " names";
    }
    if (!facts.ownerGivable) {
        return "it belongs to another user";
    }
    if (!facts.groupGivable) {
        return "its group is not one of the user's";
    }
    if (!folder.writable) {
        return "its folder is not writable";
    }
    if (facts.size + reserved > folder.freeSpace) {
        return "the disk has no room for a copy of it";
    }
    return {};
}

std::string InPlaceByChoice(std::uint64_t size, const std::function<bool()>& mayWrite) {
    // It pays because one flush of the file system stands for a whole group's files; where each
    // file must be flushed on its own, a copy costs no more.
    if (size == 0 || size > kSmallInPlaceBytes || !platform::FlushesFileSystem() || !mayWrite()) {
        return {};
    }
    return "it is small, and small files are coded in place together";
}

namespace {

// Why a file is coded in place when its copy could not be given what `shortfall` says.
std::string InPlaceReason(const platform::CopyShortfall& shortfall) {
    using Kind = platform::CopyShortfall::Kind;
    switch (shortfall.kind) {
        case Kind::Names:
            return "it has " + std::to_string(shortfall.names) + " names";
        case Kind::Owner:
            return "it belongs to another user, whom a new file cannot be given to";
        case Kind::OwnerOrGroup:
            return "its owner or group cannot be given to a new file";
        case Kind::RemoveAttribute:
            return "the attribute " + shortfall.attribute + " of a new file cannot be removed";
        case Kind::GiveAttribute:
            return "the attribute " + shortfall.attribute + " cannot be given to a new file";
        case Kind::FileAttributes:
            return "its file attributes cannot be given to a new file";
        case Kind::Permissions:
            return "its permissions cannot be given to a new file";
    }
    return "its permissions cannot be given to a new file";
}

}  // namespace

std::unique_ptr<platform::Replacement> MakeExactCopy(const platform::Folder& folder,
                                                     const platform::SourceFile& source,
                                                     std::string& inPlaceReason) {
    try {
        return std::make_unique<platform::Replacement>(folder, source);
    } catch (const platform::NotExact& notExact) {
        inPlaceReason = InPlaceReason(notExact.Shortfall());
        return nullptr;
    }
}

SwapOutcome PutCopiesInPlace(const platform::Folder& folder, const std::vector<Swap>& swaps,
                             Durability durability, const std::function<void()>& beforeSwaps) {
    SwapOutcome outcome;
    if (swaps.empty()) {
        return outcome;
    }
    try {
        if (durability == Durability::EachFile) {
            for (const Swap& swap : swaps) {
                swap.copy.Flush();
            }
        } else if (!folder.FlushFileSystem()) {
            throw CreateError(swaps.front().original.Path(),
                              "The disk did not confirm that the coded files were written");
        }
        if (beforeSwaps) {
            beforeSwaps();
        }
    } catch (...) {
        outcome.error = std::current_exception();
        return outcome;
    }
    for (const Swap& swap : swaps) {
        try {
            // Checks the original unchanged, names the copy and renames it over the original.
            swap.copy.Commit();
        } catch (...) {
            outcome.error = std::current_exception();
            break;
        }
        ++outcome.swapped;
    }
    // No original is freed before the change of names that replaced it is on disk. A folder
    // that cannot be flushed (some file systems never can) still holds every swap made.
    folder.Flush();
    return outcome;
}

}  // namespace velmora
