#include "writing/GroupCommit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/Paths.h"
#include "base/StreamError.h"
#include "keys/MethodKey.h"
#include "writing/ReplaceOrInPlace.h"
#include "writing/SafeRewrite.h"

namespace velmora {
namespace {

// Closing a replaced original frees its blocks, which on some disks waits for a discard of
// each; several at once overlap.
constexpr int kClosers = 4;
// How far the writers may run ahead of the committer, in groups.
constexpr std::size_t kGroupsAhead = 2;
// The caller's thread shows the progress at least this often (in TickCount() milliseconds),
// whenever a group's worth of files got ready, and whenever the writers wait for it. Where the
// platform counts its ticks (platform::TicksCounted()), the writers tell it when a tick is due,
// so that what is shown, and so how the copies are grouped, follows the run's own steps.
constexpr std::uint32_t kTickMs = 20;

// Closes the replaced originals handed to it, on threads of its own. At most `most` wait to be
// closed: a committer that outruns the closing waits, rather than running out of open files.
class Closers {
public:
    explicit Closers(std::size_t most) : most_(most) {
        for (int i = 0; i < kClosers; ++i) {
            threads_.emplace_back([this] { Loop(); });
        }
    }
    ~Closers() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    void Close(std::unique_ptr<platform::SourceFile> file) {
        {
            std::unique_lock lock(mutex_);
            roomWake_.wait(lock, [this] { return files_.size() < most_; });
            files_.push_back(std::move(file));
        }
        wake_.notify_one();
    }

private:
    void Loop() {
        for (;;) {
            std::unique_ptr<platform::SourceFile> file;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !files_.empty() || done_; });
                if (files_.empty()) {
                    return;
                }
                file = std::move(files_.front());
                files_.pop_front();
            }
            roomWake_.notify_one();
            file.reset();
        }
    }

    const std::size_t most_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable roomWake_;
    std::deque<std::unique_ptr<platform::SourceFile>> files_;
    bool done_ = false;
    std::vector<std::thread> threads_;
};

// The text of an error caught as `error`.
std::string What(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "An unknown error";
    }
}

class Pipeline {
public:
    Pipeline(const platform::Folder& folder, MethodKey& key, std::size_t jobs, const JobAt& jobAt,
             const BeforeSwaps& beforeSwaps, std::size_t openFiles)
        : folder_(folder),
          key_(key),
          jobs_(jobs),
          jobAt_(jobAt),
          beforeSwaps_(beforeSwaps),
          limit_(platform::LimitGroup({kGroupFiles, kGroupBytes}, false)),
          // Two open files for each job made and not yet committed, for the group being
          // committed and those made meanwhile, one for each original of a group's worth waiting
          // to be closed, and some to spare for everything else.
          groupFiles_(std::min(std::clamp<std::size_t>((openFiles > 256 ? openFiles - 256 : 0) /
                                                           (2 * (kGroupsAhead + 1) + 1),
                                                       16, kGroupFiles),
                               std::max<std::size_t>(limit_.files, 1))),
          aheadBytes_(kGroupsAhead * limit_.bytes),
          // No writer runs further ahead of the committer than this.
          slots_(kGroupsAhead * groupFiles_),
          closers_(groupFiles_) {}

    GroupCommitResult Run(const Tick& tick);

private:
    enum class State { Waiting, Working, Ready, Failed, NeedsInPlace, Dropped };
    struct Slot {
        State state = State::Waiting;
        std::unique_ptr<platform::SourceFile> source;
        std::unique_ptr<platform::Replacement> copy;
        platform::FileId copyId;
        std::atomic<std::uint64_t> done{0};
        std::string error;
    };

    void Writer();
    State Prepare(std::size_t job);
    void Committer();
    // Takes the ready jobs from the first uncommitted one on, as one group; empty when the run
    // ends there. Called with the lock held.
    std::vector<std::size_t> NextGroup();
    void Commit(const std::vector<std::size_t>& group);
    void Fail(std::size_t job, const std::string& error);

    // A writer may take the next job without running too far ahead of the committer. Called
    // with the lock held.
    bool MayTakeNext() const {
        return next_ < settled_ + kGroupsAhead * groupFiles_ &&
               (takenBytes_ == 0 || takenBytes_ + SizeOf(next_) <= aheadBytes_);
    }

    // The slot of a job that a writer has taken and the committer is not done with: the jobs in
    // flight are never more than the slots, so one slot serves every so many jobs in turn.
    Slot& SlotOf(std::size_t job) { return slots_[job % slots_.size()]; }
    std::uint64_t SizeOf(std::size_t job) const { return jobAt_(job).size; }

    const platform::Folder& folder_;
    MethodKey& key_;
    const std::size_t jobs_;
    const JobAt& jobAt_;
    const BeforeSwaps& beforeSwaps_;
    const platform::GroupLimit limit_;
    const std::size_t groupFiles_;
    const std::uint64_t aheadBytes_;  // most bytes of jobs taken and not yet settled
    std::vector<Slot> slots_;
    Closers closers_;

    std::mutex mutex_;
    // Each thread is woken only for what it waits for.
    std::condition_variable writersWake_;
    std::condition_variable committerWake_;
    std::condition_variable callerWake_;
    std::size_t next_ = 0;           // the next job for a writer
    std::size_t ready_ = 0;          // jobs ready from the first on
    std::size_t shown_ = 0;          // jobs the caller has shown as done: only these are committed
    std::size_t settled_ = 0;        // jobs the committer is done with
    std::uint64_t takenBytes_ = 0;   // of jobs taken by writers and not yet settled
    std::size_t haltAt_ = SIZE_MAX;  // no writer takes a job from here on
    const int writers_ = platform::CopyWriters();
    int writersRunning_ = writers_;
    bool committerDone_ = false;
    const bool countedTicks_ = platform::TicksCounted();
    std::uint32_t lastTick_ = 0;
    bool tickDue_ = false;
    std::atomic<bool> stop_{false};
    GroupCommitResult result_;
};

void Pipeline::Writer() {
    for (;;) {
        std::size_t job = 0;
        {
            std::unique_lock lock(mutex_);
            writersWake_.wait(lock, [this] {
                return stop_ || next_ >= std::min(jobs_, haltAt_) || MayTakeNext();
            });
            if (stop_ || next_ >= std::min(jobs_, haltAt_)) {
                break;
            }
            job = next_++;
            takenBytes_ += SizeOf(job);
            SlotOf(job).state = State::Working;
        }
        const State state = Prepare(job);
        const std::uint32_t now = countedTicks_ ? platform::TickCount() : 0;
        bool wakeCaller = false;
        {
            std::lock_guard lock(mutex_);
            SlotOf(job).state = state;
            if (state != State::Ready) {
                haltAt_ = std::min(haltAt_, job);
            }
            const std::size_t before = ready_;
            while (ready_ < jobs_ && SlotOf(ready_).state == State::Ready) {
                ++ready_;
            }
            if (countedTicks_ && now - lastTick_ >= kTickMs) {
                lastTick_ = now;
                tickDue_ = true;
            }
            // Files ready that only a tick lets the committer have, while no writer can go on.
            const bool waitsForTick =
                ready_ > shown_ && next_ < std::min(jobs_, haltAt_) && !MayTakeNext();
            wakeCaller = state != State::Ready || ready_ == jobs_ || tickDue_ || waitsForTick ||
                         (ready_ >= shown_ + groupFiles_ && before < shown_ + groupFiles_);
        }
        if (state != State::Ready) {
            committerWake_.notify_one();
        }
        if (wakeCaller) {
            callerWake_.notify_one();
        }
    }
    {
        std::lock_guard lock(mutex_);
        --writersRunning_;
    }
    committerWake_.notify_one();
}

Pipeline::State Pipeline::Prepare(std::size_t job) {
    Slot& slot = SlotOf(job);
    const GroupJob file = jobAt_(job);
    thread_local std::vector<std::uint8_t> buffer;
    try {
        key_.CheckUnchanged();
        const std::string name(file.name);
        const std::string path = JoinPath(folder_.Path(), name);
        auto source = std::make_unique<platform::SourceFile>(folder_, name, path,
                                                             platform::SourceFile::Use::Data);
        // Another file at the listed name, or a link put there, is not what the listing let in.
        if (source->Id() != file.listedId) {
            throw OpenError(path, "The file was replaced after the folder was listed");
        }
        if (const std::string refusal = platform::CodingRefusal(source->Facts());
            !refusal.empty()) {
            throw CreateError(path, refusal);
        }
        const std::uint64_t size = source->Size();
        if (size == 0) {
            // Nothing to code: the file is left as it is, and only recorded as coded.
            slot.copyId = {};
            slot.source = std::move(source);
            return State::Ready;
        }
        if (file.size == 0) {
            // Listed empty, it was let in whatever its file system or names: written into since,
            // it goes where any file like it goes.
            slot.error = InPlaceReason(source->Facts(), folder_.Facts(), 0);
            if (!slot.error.empty()) {
                return State::NeedsInPlace;
            }
        }
        std::unique_ptr<platform::Replacement> copy = MakeExactCopy(folder_, *source, slot.error);
        if (copy == nullptr) {
            return State::NeedsInPlace;  // slot.error says why
        }
        buffer.resize(static_cast<std::size_t>(
            std::min<std::uint64_t>(kBlockSize, std::max<std::uint64_t>(size, 1))));
        for (std::uint64_t done = 0; done < size;) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
            if (source->Read(buffer.data(), want) != want) {
                throw OpenError(path, "The file was shortened while it was being coded");
            }
            key_.Stream().Apply(buffer.data(), want, done);
            copy->Write(buffer.data(), want);
            done += want;
            slot.done = done;
            if (stop_) {
                return State::Dropped;
            }
        }
        copy->Finish();
        // Not named here: a copy gets its name only as it is put in place, so that a program
        // killed meanwhile leaves none of the copies made ahead.
        slot.copyId = copy->Id();
        slot.source = std::move(source);
        slot.copy = std::move(copy);
        return State::Ready;
    } catch (const std::exception& error) {
        slot.error = error.what();
        return State::Failed;
    }
}

std::vector<std::size_t> Pipeline::NextGroup() {
    std::vector<std::size_t> group;
    std::uint64_t bytes = 0;
    for (std::size_t job = settled_; job < shown_ && SlotOf(job).state == State::Ready; ++job) {
        if (group.size() == groupFiles_ || (!group.empty() && bytes + SizeOf(job) > limit_.bytes)) {
            break;
        }
        group.push_back(job);
        bytes += SizeOf(job);
    }
    return group;
}

void Pipeline::Fail(std::size_t job, const std::string& error) {
    result_.failed = true;
    result_.failedJob = job;
    result_.error = error;
}

void Pipeline::Commit(const std::vector<std::size_t>& group) {
    // The group's files that are replaced, by their places in the group; the others are empty.
    std::vector<Swap> swaps;
    std::vector<std::size_t> replaced;
    for (std::size_t i = 0; i < group.size(); ++i) {
        Slot& slot = SlotOf(group[i]);
        if (slot.copy != nullptr) {
            swaps.push_back({*slot.source, *slot.copy});
            replaced.push_back(i);
        }
    }
    const auto record = [&] {
        std::vector<platform::FileId> copies;
        std::vector<platform::FileStamp> stamps;
        for (const std::size_t job : group) {
            const Slot& slot = SlotOf(job);
            copies.push_back(slot.copyId);
            stamps.push_back(slot.copy != nullptr ? slot.copy->Stamp() : slot.source->Stamp());
        }
        beforeSwaps_(group, copies, stamps);
    };
    SwapOutcome outcome;
    if (swaps.empty()) {
        try {
            record();
        } catch (...) {
            outcome.error = std::current_exception();
        }
    } else {
        outcome = PutCopiesInPlace(folder_, swaps, Durability::WholeFileSystem, record);
    }
    // The files of the group before the first that was not replaced; an error before any swap
    // commits none, though the group's empty files are coded whichever way the record says.
    const std::size_t committed = !outcome.error         ? group.size()
                                  : outcome.swapped == 0 ? 0
                                                         : replaced[outcome.swapped];
    if (outcome.error) {
        Fail(group[committed], What(outcome.error));
    }
    // The folder is flushed: the replaced originals may be closed, which frees their blocks.
    for (std::size_t i = 0; i < committed; ++i) {
        Slot& slot = SlotOf(group[i]);
        if (slot.copy != nullptr) {
            slot.copy.reset();
            closers_.Close(std::move(slot.source));
        } else {
            slot.source.reset();
        }
    }
    result_.committed += committed;
}

void Pipeline::Committer() {
    for (;;) {
        std::vector<std::size_t> group;
        {
            std::unique_lock lock(mutex_);
            committerWake_.wait(lock, [this] {
                if (settled_ >= jobs_ || settled_ < shown_) {
                    return true;
                }
                // Nothing more will be shown: the run is stopped, or has come to a job that
                // failed.
                const State state = SlotOf(settled_).state;
                return (stop_ && writersRunning_ == 0) ||
                       (state != State::Waiting && state != State::Working &&
                        state != State::Ready);
            });
            if (settled_ >= jobs_) {
                break;
            }
            group = NextGroup();
            if (group.empty()) {
                if (!stop_ && SlotOf(settled_).state == State::Ready) {
                    continue;  // ready, but not yet shown
                }
                const Slot& slot = SlotOf(settled_);
                if (slot.state == State::Failed) {
                    Fail(settled_, slot.error);
                } else if (slot.state == State::NeedsInPlace) {
                    result_.inPlaceReason = slot.error;
                }
                break;
            }
        }
        Commit(group);
        {
            std::lock_guard lock(mutex_);
            for (const std::size_t job : group) {
                takenBytes_ -= SizeOf(job);
                // Free for the job that takes the slot next.
                Slot& slot = SlotOf(job);
                slot.state = State::Waiting;
                slot.done = 0;
                slot.error.clear();
            }
            settled_ = group.back() + 1;
        }
        writersWake_.notify_all();
        if (result_.failed) {
            break;
        }
    }
    {
        std::lock_guard lock(mutex_);
        committerDone_ = true;
        haltAt_ = 0;
    }
    writersWake_.notify_all();
    callerWake_.notify_one();
}

GroupCommitResult Pipeline::Run(const Tick& tick) {
    std::vector<std::thread> writers;
    for (int i = 0; i < writers_; ++i) {
        writers.emplace_back([this] { Writer(); });
    }
    std::thread committer([this] { Committer(); });
    for (;;) {
        std::size_t current = 0;
        bool over = false;
        {
            std::unique_lock lock(mutex_);
            const auto due = [this] {
                return committerDone_ || tickDue_ || ready_ >= shown_ + groupFiles_ ||
                       (ready_ == jobs_ && shown_ < ready_);
            };
            if (countedTicks_) {
                callerWake_.wait(lock, due);
            } else {
                callerWake_.wait_for(lock, std::chrono::milliseconds(kTickMs), due);
            }
            tickDue_ = false;
            over = committerDone_;
            current = ready_;
        }
        const std::uint64_t done = current < jobs_ ? SlotOf(current).done.load() : 0;
        const bool goOn = tick(current, done);
        {
            // What the tick showed as done may now be committed; a stop keeps the rest as it is.
            std::lock_guard lock(mutex_);
            shown_ = std::max(shown_, current);
            if (!goOn) {
                stop_ = true;
            }
        }
        committerWake_.notify_one();
        if (!goOn) {
            writersWake_.notify_all();
        }
        if (over) {
            break;
        }
    }
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    writersWake_.notify_all();
    committerWake_.notify_one();
    committer.join();
    for (std::thread& writer : writers) {
        writer.join();
    }
    // Copies made but not committed vanish; their originals stay as they were.
    slots_.clear();
    return result_;
}

}  // namespace

GroupCommitResult CommitInGroups(const platform::Folder& folder, MethodKey& key, std::size_t jobs,
                                 const JobAt& jobAt, const BeforeSwaps& beforeSwaps,
                                 const Tick& tick) {
    Pipeline pipeline(folder, key, jobs, jobAt, beforeSwaps, platform::AllowManyOpenFiles());
    return pipeline.Run(tick);
}

}  // namespace velmora
