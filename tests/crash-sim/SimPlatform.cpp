#include "SimPlatform.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>

#include "StreamError.h"
#include "TemporaryName.h"
#include "platform/Crypto.h"
#include "platform/FileSystem.h"
#include "platform/StateStore.h"

namespace velmora::sim {
namespace {

std::recursive_mutex lock;
Disk* mounted = nullptr;
std::mt19937_64 randomBits;
std::uint32_t ticks = 0;

Disk& TheDisk() {
    if (mounted == nullptr) {
        throw std::logic_error("no simulated disk is mounted");
    }
    return *mounted;
}

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr std::uint64_t kDevice = 1;

platform::FileId IdOf(std::uint64_t inode) {
    return {kDevice, inode};
}

platform::FileFacts FactsOf(const Inode& inode) {
    platform::FileFacts facts;
    facts.size = inode.current.size;
    facts.mode = inode.mode;
    facts.owner = inode.owner;
    facts.group = inode.group;
    facts.links = static_cast<std::uint64_t>(std::max(inode.names, 1));
    facts.ownerGivable = inode.owner == sim::kUser;
    facts.groupGivable = inode.group == sim::kUser;
    return facts;
}

platform::FileStamp StampOf(const Inode& inode) {
    return {inode.current.size, inode.modified, inode.changed};
}

std::uint64_t Lookup(std::uint64_t folder, const std::string& name) {
    const Inode& dir = TheDisk().At(folder);
    const auto found = dir.entries.find(name);
    return found == dir.entries.end() ? 0 : found->second.inode;
}

// A write that the disk may refuse for want of room.
void WriteChecked(std::uint64_t inode, std::uint64_t offset, const std::uint8_t* data,
                  std::size_t n, const std::string& path) {
    Disk& disk = TheDisk();
    if (n == 0) {
        return;
    }
    // Bytes within the room the file took beforehand need none.
    const std::uint64_t reserved = disk.At(inode).reserved;
    const std::uint64_t charged =
        offset + n <= reserved ? 0 : offset + n - std::max(offset, reserved);
    if (charged > disk.writeBudget) {
        disk.writeBudget = 0;
        throw CreateError(path, "No space left on device");
    }
    disk.writeBudget -= charged;
    disk.Write(inode, offset, data, n);
}

}  // namespace

Mount::Mount(Disk& disk, std::uint64_t randomSeed) {
    Guard guard(lock);
    mounted = &disk;
    randomBits.seed(randomSeed);
    ticks = 0;
}

Mount::~Mount() {
    Guard guard(lock);
    mounted = nullptr;
}

}  // namespace velmora::sim

// ---- platform/FileSystem.h -------------------------------------------------------------------

namespace velmora::platform {

using sim::Guard;
using sim::TheDisk;

bool FileExists(const std::string& path) {
    Guard guard(sim::lock);
    const std::uint64_t inode = TheDisk().Resolve(path);
    return inode != 0 && !TheDisk().At(inode).folder;
}

bool DirectoryExists(const std::string& path) {
    Guard guard(sim::lock);
    const std::uint64_t inode = TheDisk().Resolve(path);
    return inode != 0 && TheDisk().At(inode).folder;
}

bool IdentifyFile(const std::string& path, FileId& id) {
    Guard guard(sim::lock);
    const std::uint64_t inode = TheDisk().Resolve(path);
    if (inode == 0) {
        return false;
    }
    id = sim::IdOf(inode);
    return true;
}

std::uint32_t TickCount() {
    Guard guard(sim::lock);
    return sim::ticks += 7;
}

std::uint32_t CurrentUser() {
    return sim::kUser;
}

std::string UserName(std::uint32_t owner) {
    return owner == sim::kUser ? "ann" : std::to_string(owner);
}

std::size_t AllowManyOpenFiles() {
    return 1024;
}

int CopyWriters() {
    return 1;
}

std::size_t InPlaceBlockBytes() {
    return sim::kInPlaceStep;
}

bool FlushesFileSystem() {
    return true;
}

FileLocation LocateFile(const std::string& path) {
    const auto cut = path.find_last_of('/');
    if (cut == std::string::npos) {
        return {".", path};
    }
    return {cut == 0 ? "/" : path.substr(0, cut), path.substr(cut + 1)};
}

Folder::Folder(const std::string& path) : path_(path) {
    Guard guard(sim::lock);
    const std::uint64_t inode = TheDisk().Resolve(path);
    if (inode == 0) {
        throw OpenError(path, "No such file or directory");
    }
    if (!TheDisk().At(inode).folder) {
        throw OpenError(path, "Not a directory");
    }
    handle_ = static_cast<std::intptr_t>(inode);
    id_ = sim::IdOf(inode);
}

Folder::~Folder() = default;

std::string Folder::RealPath() const {
    return path_;
}

std::vector<FolderEntry> Folder::List() const {
    Guard guard(sim::lock);
    std::vector<FolderEntry> entries;
    for (const auto& [name, inode] : TheDisk().Names(static_cast<std::uint64_t>(handle_))) {
        const sim::Inode& node = TheDisk().At(inode);
        FolderEntry entry;
        entry.name = name;
        entry.id = sim::IdOf(inode);
        entry.kind = node.folder ? FolderEntry::Kind::Folder : FolderEntry::Kind::File;
        entry.facts = sim::FactsOf(node);
        entry.stamp = sim::StampOf(node);
        entries.push_back(std::move(entry));
    }
    return entries;
}

void Folder::ForEach(const std::function<void(const FolderEntry&)>& each, Listing) const {
    // Listed whole first: the simulated disk is small, and its lock is not held while `each`
    // works.
    for (const FolderEntry& entry : List()) {
        each(entry);
    }
}

FolderFacts Folder::Facts() const {
    Guard guard(sim::lock);
    FolderFacts facts;
    facts.writable = TheDisk().At(static_cast<std::uint64_t>(handle_)).writable;
    const std::uint64_t used = TheDisk().UsedBytes();
    facts.freeSpace = used < sim::kCapacity ? sim::kCapacity - used : 0;
    return facts;
}

bool Folder::MayRead(const std::string& name) const {
    Guard guard(sim::lock);
    const std::uint64_t inode = sim::Lookup(static_cast<std::uint64_t>(handle_), name);
    return inode != 0 && (TheDisk().At(inode).mode & 0400) != 0;
}

bool Folder::MayWrite(const std::string& name) const {
    Guard guard(sim::lock);
    const std::uint64_t inode = sim::Lookup(static_cast<std::uint64_t>(handle_), name);
    return inode != 0 && (TheDisk().At(inode).mode & 0200) != 0;
}

bool Folder::MayReadAndWrite(const std::string& name) const {
    return MayRead(name) && MayWrite(name);
}

bool Folder::Identify(const std::string& name, FileId& id) const {
    Guard guard(sim::lock);
    const std::uint64_t inode = sim::Lookup(static_cast<std::uint64_t>(handle_), name);
    if (inode == 0) {
        return false;
    }
    id = sim::IdOf(inode);
    return true;
}

void Folder::Remove(const std::string& name) const {
    Guard guard(sim::lock);
    const auto folder = static_cast<std::uint64_t>(handle_);
    if (TheDisk().At(folder).writable && sim::Lookup(folder, name) != 0) {
        TheDisk().Unlink(folder, name);
    }
}

void Folder::Rename(const std::string& from, const std::string& to) const {
    Guard guard(sim::lock);
    const auto folder = static_cast<std::uint64_t>(handle_);
    const std::uint64_t inode = sim::Lookup(folder, from);
    if (!TheDisk().At(folder).writable) {
        throw CreateError(path_ + "/" + to, "Permission denied");
    }
    if (inode == 0) {
        throw CreateError(path_ + "/" + to, "No such file or directory");
    }
    if (sim::Lookup(folder, to) != 0) {
        throw CreateError(path_ + "/" + to, "File exists");
    }
    TheDisk().Link(folder, to, inode);
    TheDisk().Unlink(folder, from);
}

// One run at a time is all the simulation has.
bool Folder::LockForRun(bool /*exclusive*/) const {
    return true;
}

bool Folder::Flush() const {
    Guard guard(sim::lock);
    TheDisk().FlushFolder(static_cast<std::uint64_t>(handle_));
    return true;
}

bool Folder::FlushFileSystem() const {
    Guard guard(sim::lock);
    TheDisk().SyncFs();
    return true;
}

std::string CodingRefusal(const FileFacts& facts) {
    if ((facts.mode & 0200) == 0) {
        return "The file is read-only";
    }
    if (facts.immutable) {
        return "The file is immutable";
    }
    if (facts.appendOnly) {
        return "The file may only be appended to";
    }
    return {};
}

// ---- SourceFile ------------------------------------------------------------------------------

SourceFile::SourceFile(const Folder& folder, const std::string& name, const std::string& shown,
                       Use use)
    : path_(shown), name_(name), folder_(&folder) {
    Open(static_cast<int>(folder.handle_), name, false, use);
}

SourceFile::SourceFile(const std::string& path, Use use) : path_(path), name_(path) {
    Open(0, path, true, use);
}

void SourceFile::Open(int at, const std::string& name, bool /*follow*/, Use use) {
    Guard guard(sim::lock);
    sim::Disk& disk = TheDisk();
    const std::uint64_t inode =
        at == 0 ? disk.Resolve(name) : sim::Lookup(static_cast<std::uint64_t>(at), name);
    if (inode == 0) {
        throw OpenError(path_, "No such file or directory");
    }
    const sim::Inode& node = disk.At(inode);
    if (node.folder) {
        throw OpenError(path_, "It is a folder");
    }
    if (use != Use::Key && disk.Locked(inode)) {
        throw OpenError(path_, "Another program holds the file");
    }
    handle_ = disk.Open(inode);
    disk.HandleOf(handle_).locked = use != Use::Key;
    id_ = sim::IdOf(inode);
    facts_ = sim::FactsOf(node);
    stamp_ = sim::StampOf(node);
}

SourceFile::~SourceFile() {
    Guard guard(sim::lock);
    if (writeHandle_ >= 0) {
        TheDisk().Close(writeHandle_);
    }
    TheDisk().Close(handle_);
}

std::size_t SourceFile::Read(std::uint8_t* buffer, std::size_t n) {
    Guard guard(sim::lock);
    sim::Handle& handle = TheDisk().HandleOf(handle_);
    const std::size_t got = TheDisk().At(handle.inode).current.Read(handle.position, buffer, n);
    handle.position += got;
    return got;
}

std::size_t SourceFile::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) const {
    Guard guard(sim::lock);
    return TheDisk().At(TheDisk().HandleOf(handle_).inode).current.Read(offset, buffer, n);
}

FileStamp SourceFile::Stamp() const {
    Guard guard(sim::lock);
    return sim::StampOf(TheDisk().At(id_.inode));
}

bool SourceFile::ChangedSinceOpen() const {
    Guard guard(sim::lock);
    const std::uint64_t named =
        folder_ != nullptr ? sim::Lookup(static_cast<std::uint64_t>(folder_->handle_), name_)
                           : TheDisk().Resolve(path_);
    return named != id_.inode || Stamp() != stamp_;
}

void SourceFile::OpenForWriting() {
    Guard guard(sim::lock);
    if (writeHandle_ >= 0) {
        return;
    }
    const std::uint64_t inode =
        folder_ != nullptr ? sim::Lookup(static_cast<std::uint64_t>(folder_->handle_), name_)
                           : TheDisk().Resolve(path_);
    if (inode == 0) {
        throw CreateError(path_, "No such file or directory");
    }
    if ((TheDisk().At(inode).mode & 0200) == 0) {
        throw CreateError(path_, "Permission denied");
    }
    if (inode != id_.inode) {
        throw CreateError(path_, "The file was replaced while it was being coded");
    }
    writeHandle_ = TheDisk().Open(inode);
}

void SourceFile::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
    Guard guard(sim::lock);
    sim::WriteChecked(id_.inode, offset, data, n, path_);
    stamp_ = Stamp();
}

void SourceFile::FlushWrites() {
    Guard guard(sim::lock);
    TheDisk().FlushFile(id_.inode);
}

// The simulated disk keeps nothing unflushed for sure: a hint changes nothing.
void SourceFile::StartFlush(std::uint64_t, std::size_t) {}

// ---- Replacement -----------------------------------------------------------------------------

Replacement::Replacement(const Folder& folder, const SourceFile& source)
    : folder_(folder), source_(source) {
    Guard guard(sim::lock);
    sim::Disk& disk = TheDisk();
    const auto at = static_cast<std::uint64_t>(folder.handle_);
    if (!disk.At(at).writable) {
        throw CreateError(source.path_, "Permission denied");
    }
    if (source.facts_.owner != sim::kUser || source.facts_.group != sim::kUser) {
        throw NotExact({CopyShortfall::Kind::OwnerOrGroup, 0, {}});
    }
    const std::uint64_t inode = disk.CreateUnnamed(at, source.facts_.mode);
    handle_ = disk.Open(inode);
    id_ = sim::IdOf(inode);
}

Replacement::~Replacement() {
    Discard();
}

void Replacement::Discard() {
    Guard guard(sim::lock);
    if (handle_ >= 0) {
        TheDisk().Close(handle_);
        handle_ = -1;
    }
    if (!tempName_.empty()) {
        const auto at = static_cast<std::uint64_t>(folder_.handle_);
        if (sim::Lookup(at, tempName_) == id_.inode && TheDisk().At(at).writable) {
            TheDisk().Unlink(at, tempName_);
        }
        tempName_.clear();
    }
}

void Replacement::Write(const std::uint8_t* data, std::size_t n) {
    Guard guard(sim::lock);
    sim::WriteChecked(id_.inode, written_, data, n, source_.path_);
    written_ += n;
}

void Replacement::Finish() {
    Guard guard(sim::lock);
    if (TheDisk().At(id_.inode).current.size != written_) {
        TheDisk().Truncate(id_.inode, written_);
    }
}

void Replacement::Name() {
    Guard guard(sim::lock);
    if (!tempName_.empty()) {
        return;
    }
    // The one name a copy of this file may have; a copy that a run cut short left under it goes.
    const auto at = static_cast<std::uint64_t>(folder_.handle_);
    const std::string name = TemporaryNameFor(source_.name_);
    if (sim::Lookup(at, name) != 0) {
        TheDisk().Unlink(at, name);
    }
    TheDisk().Link(at, name, id_.inode);
    tempName_ = name;
}

FileStamp Replacement::Stamp() const {
    Guard guard(sim::lock);
    return sim::StampOf(TheDisk().At(id_.inode));
}

void Replacement::Flush() {
    Guard guard(sim::lock);
    TheDisk().FlushFile(id_.inode);
}

void Replacement::Commit() {
    Guard guard(sim::lock);
    if (source_.ChangedSinceOpen()) {
        throw CreateError(source_.path_,
                          "Another program changed the file while it was being coded");
    }
    Name();
    TheDisk().Rename(static_cast<std::uint64_t>(folder_.handle_), tempName_, source_.name_);
    tempName_.clear();
    Discard();
}

// ---- platform/StateStore.h -------------------------------------------------------------------

std::string StateFolderPath(bool create) {
    Guard guard(sim::lock);
    const std::uint64_t inode = TheDisk().Resolve(sim::kStateFolder);
    if (inode != 0 && TheDisk().At(inode).folder) {
        return sim::kStateFolder;
    }
    if (!create) {
        return {};
    }
    throw CreateError(sim::kStateFolder, "No such file or directory");
}

RecordFile::RecordFile(const Folder& folder, const std::string& name, Mode mode)
    : folder_(folder), name_(name), path_(folder.Path() + "/" + name) {
    Guard guard(sim::lock);
    const auto at = static_cast<std::uint64_t>(folder.handle_);
    std::uint64_t inode = sim::Lookup(at, name);
    if (mode == Mode::Create) {
        if (inode != 0) {
            throw CreateError(path_, "File exists");
        }
        if (!TheDisk().At(at).writable) {
            throw CreateError(path_, "Permission denied");
        }
        inode = TheDisk().CreateNamed(at, name, 0600);
    } else if (inode == 0) {
        throw OpenError(path_, "No such file or directory");
    }
    handle_ = TheDisk().Open(inode);
}

RecordFile::~RecordFile() {
    Guard guard(sim::lock);
    if (handle_ >= 0) {
        TheDisk().Close(handle_);
    }
}

std::uint64_t RecordFile::Size() const {
    Guard guard(sim::lock);
    return TheDisk().At(TheDisk().HandleOf(handle_).inode).current.size;
}

std::size_t RecordFile::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) const {
    Guard guard(sim::lock);
    return TheDisk().At(TheDisk().HandleOf(handle_).inode).current.Read(offset, buffer, n);
}

void RecordFile::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
    Guard guard(sim::lock);
    sim::WriteChecked(TheDisk().HandleOf(handle_).inode, offset, data, n, path_);
}

void RecordFile::Reserve(std::uint64_t size) {
    Guard guard(sim::lock);
    sim::Disk& disk = TheDisk();
    sim::Inode& inode = disk.At(disk.HandleOf(handle_).inode);
    if (size <= inode.reserved) {
        return;
    }
    if (size - inode.reserved > disk.writeBudget) {
        throw CreateError(path_, "No space left on device");
    }
    disk.writeBudget -= size - inode.reserved;
    inode.reserved = size;
}

void RecordFile::Flush() {
    Guard guard(sim::lock);
    TheDisk().FlushFile(TheDisk().HandleOf(handle_).inode);
}

void RecordFile::Remove() {
    Guard guard(sim::lock);
    const auto at = static_cast<std::uint64_t>(folder_.handle_);
    const std::uint64_t inode = TheDisk().HandleOf(handle_).inode;
    if (sim::Lookup(at, name_) == inode) {
        TheDisk().Unlink(at, name_);
    }
    TheDisk().Close(handle_);
    handle_ = -1;
}

// ---- platform/Crypto.h -----------------------------------------------------------------------

void RandomBytes(std::span<std::uint8_t> out) {
    Guard guard(sim::lock);
    for (std::uint8_t& byte : out) {
        byte = static_cast<std::uint8_t>(sim::randomBits());
    }
}

struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::Add(std::span<const std::uint8_t> bytes) {
    EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

Digest Sha256::Finish() {
    Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->context, digest.data(), &length);
    return digest;
}

// The slow hash stands in as one round: the same secret, salt and count give the same digest, and
// a different secret another, which is all the key check relies on; its cost is not simulated.
// The key check is made when it is first needed, so that the run's calls never depend on when
// a thread of its own would have ended.
bool SlowHashInBackground() {
    return false;
}

Digest Pbkdf2Sha256(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> salt,
                    std::uint32_t iterations) {
    Sha256 hash;
    const std::uint8_t count[4] = {
        static_cast<std::uint8_t>(iterations), static_cast<std::uint8_t>(iterations >> 8),
        static_cast<std::uint8_t>(iterations >> 16), static_cast<std::uint8_t>(iterations >> 24)};
    hash.Add(count);
    hash.Add(salt);
    hash.Add(secret);
    return hash.Finish();
}

}  // namespace velmora::platform
