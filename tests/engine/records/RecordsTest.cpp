// The records of runs in progress, on the real file system: what they give back, and what a crash
// or a damaged file leaves them saying.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "TempDir.h"
#include "base/RecordCodec.h"
#include "base/StreamError.h"
#include "keys/KeyCheck.h"
#include "platform/FileSystem.h"
#include "records/AppendedRecord.h"
#include "records/FolderRecord.h"
#include "writing/DurableRecord.h"

namespace velmora {
namespace {

using namespace velmora::testing;
namespace fs = std::filesystem;

// Exercises two on-disk record kinds against a real temporary folder. DurableRecord keeps whole
// versions, and its tests tear, flip or cut the file after writing, then show which whole version
// Open() still finds and when it tidies the file away. FolderRecord holds a walked folder's
// entries and a key check, saved by Save() as a base and then changes through AppendedRecord. Its
// tests reopen the record after each step, damage bytes found by searching the file, and write
// foreign content directly to see it refused. Each fixture gets a fresh TempDir, and a record is
// reset before it is opened again.
std::span<const std::uint8_t> Span(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Where `text` first is in the file; fails the test when it is not there.
std::uint64_t Find(const std::string& path, const std::string& text) {
    // The file is read anew on each call, so the offset reflects the file as it stands after any
    // earlier damage or truncation, and a text that occurs twice matches its first occurrence.
    const std::size_t at = ReadFile(path).find(text);
    EXPECT_NE(at, std::string::npos) << text;
    return at;
}

// Complements the byte at `offset`, as a write cut short or a bad sector leaves it.
void Damage(const std::string& path, std::uint64_t offset) {
    // Opened for reading and writing without truncation, so every other byte stays as it was.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    char byte = 0;
    file.get(byte);
    // get() moved the position one byte past `offset`, so the write position must be set back
    // before the byte is put.
    file.seekp(static_cast<std::streamoff>(offset));
    // Flipping every bit guarantees the byte differs from what was written: 'o' (0x6F) becomes
    // 0x90.
    file.put(static_cast<char>(~byte));
}

// Each test works on one DurableRecord named "r" in the fixture's temporary folder; `path` is that
// record's file, used to damage or inspect it directly.
class DurableRecordTest : public ::testing::Test {
protected:
    // Two versions written, the second in two pieces.
    void WriteTwo() {
        const auto record = DurableRecord::Create(folder, "r", 100);
        // A version given as several spans reads back as their concatenation, so the second write
        // is read as "version two".
        record->Write({Span("version one")});
        record->Write({Span("version "), Span("two")});
    }

    // The newest whole version, or "none" when Open() finds none.
    std::string Latest(bool tidy = true) {
        // With tidy false the file is only read; with tidy true a file holding no whole version is
        // removed, as the first test checks.
        const auto record = DurableRecord::Open(folder, "r", tidy);
        return record == nullptr ? "none"
                                 : std::string(record->Latest().begin(), record->Latest().end());
    }

    // Members initialize in declaration order, so `dir` must come before `path` and `folder`,
    // which are built from it.
    TempDir dir;
    const std::string path = dir / "r";
    platform::Folder folder{dir.Path().string()};
};

TEST_F(DurableRecordTest, WhatACrashOrADamageLeavesReadsAsTheNewestWholeVersion) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> damage;
        std::string latest;
    };
    // Builds a damage step that flips the byte `from` bytes after where `text` begins; the
    // negative offsets reach the slot fields named by the cases before the version's text.
    const auto at = [](const char* text, std::int64_t from) {
        return [text, from](const std::string& p) {
            Damage(p, static_cast<std::uint64_t>(static_cast<std::int64_t>(Find(p, text)) + from));
        };
    };
    const auto truncate = [](const char* text) {
        // Cuts the file just before `text`, so nothing of that version or of what follows it
        // survives.
        return [text](const std::string& p) { fs::resize_file(p, Find(p, text)); };
    };
    // The truncation cases show that the newest version's slot lies before the older one: cutting
    // at "version one" keeps "version two", while cutting at "version two" leaves nothing whole.
    // An offset of 10 flips the final "o" of "version two".
    const std::vector<Case> cases = {
        {"whole", [](const std::string&) {}, "version two"},
        {"the newest version torn", at("version two", 10), "version one"},
        {"the newest slot's sequence torn", at("version two", -24), "version one"},
        {"the newest slot's length torn", at("version two", -16), "version one"},
        {"the older version torn", at("version one", 0), "version two"},
        {"both versions torn",
         [&](const std::string& p) {
             at("version one", 0)(p);
             at("version two", 0)(p);
         },
         "none"},
        {"the file's header torn", [](const std::string& p) { Damage(p, 3); }, "none"},
        {"the file ends before the older slot", truncate("version one"), "version two"},
        {"the file ends inside the newest slot", truncate("version two"), "none"},
        {"the file ends inside its header", [](const std::string& p) { fs::resize_file(p, 20); },
         "none"},
    };
    // Each case starts from a new file: WriteTwo creates the record anew, and the file is removed
    // at the end of the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTwo();
        c.damage(path);
        // Read without tidying first, so the existence check that follows shows that a look alone
        // never removes the file.
        EXPECT_EQ(Latest(false), c.latest);
        EXPECT_TRUE(fs::exists(path)) << "looked at only";
        EXPECT_EQ(Latest(), c.latest);
        // A record that holds nothing whole is tidied away; one that does is kept.
        EXPECT_EQ(fs::exists(path), c.latest != "none");
        fs::remove(path);
    }
}

TEST_F(DurableRecordTest, ARecordJustMadeHoldsNoVersion) {
    // A crash between its making and its first version.
    DurableRecord::Create(folder, "r", 100);
    EXPECT_EQ(Latest(false), "none");
    EXPECT_EQ(Latest(), "none");
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(DurableRecordTest, AReopenedRecordWritesOverItsOlderVersionOnly) {
    // The file now holds versions one and two; one write on the reopened record must replace one
    // and keep two.
    WriteTwo();
    {
        const auto record = DurableRecord::Open(folder, "r");
        ASSERT_NE(record, nullptr);
        record->Write({Span("version three")});
    }
    // The version it read stays whole while the next one is written.
    EXPECT_EQ(ReadFile(path).find("version one"), std::string::npos);
    EXPECT_NE(ReadFile(path).find("version two"), std::string::npos);
    EXPECT_EQ(Latest(), "version three");
    // Flipping the first byte of the third version makes it unreadable, so Open falls back to
    // "version two", which that write left alone.
    Damage(path, Find(path, "version three"));
    EXPECT_EQ(Latest(), "version two");
}

TEST_F(DurableRecordTest, AVersionLargerThanTheRoomIsRefusedAndTheLastOneStays) {
    // Room is 20 bytes. "fits" takes 4, and the refused write's pieces total 15 + 6 = 21, one over
    // the room, so the limit is checked against the sum of all pieces, not each piece alone.
    auto record = DurableRecord::Create(folder, "r", 20);
    record->Write({Span("fits")});
    EXPECT_THROW(record->Write({Span(std::string(15, 'a')), Span(std::string(6, 'b'))}), BadRecord);
    record.reset();  // closed: a record is open in one place at a time
    EXPECT_EQ(Latest(), "fits");
}

TEST_F(DurableRecordTest, RemoveTakesTheFileAway) {
    const auto record = DurableRecord::Create(folder, "r", 100);
    record->Write({Span("version one")});
    record->Remove();
    EXPECT_FALSE(fs::exists(path));
    // Once the file is removed, opening throws StreamError rather than returning null as it does
    // for a file with no whole version.
    EXPECT_THROW(DurableRecord::Open(folder, "r"), StreamError);
}

// Salt bytes run 1, 2, 3… and hash bytes 200, 199, 198…, so every field is non-zero and distinct,
// and a byte lost or moved on read-back shows in the comparisons.
KeyCheck SomeKeyCheck() {
    KeyCheck check;
    for (std::size_t i = 0; i < check.salt.size(); ++i) {
        check.salt[i] = static_cast<std::uint8_t>(i + 1);
    }
    check.iterations = 1234;
    for (std::size_t i = 0; i < check.hash.size(); ++i) {
        check.hash[i] = static_cast<std::uint8_t>(200 - i);
    }
    return check;
}

// The check, made at once.
std::optional<KeyCheck> SomeKeySource(bool) {
    // The wait flag is ignored: the check is ready whether or not the caller would wait for it.
    return SomeKeyCheck();
}

// Each test has a `state` folder that holds record files and a `walk` folder that the record
// describes; the record is looked up in `state` by `walk`'s Id.
class FolderRecordTest : public ::testing::Test {
protected:
    // Entry a sets a plain stamp and no coded one, while b sets a coded stamp with a negative
    // field and every flag but forgotten, so most fields differ between the two and from their
    // defaults.
    FolderRecordTest() {
        fs::create_directory(dir / "state");
        fs::create_directory(dir / "walk");
        state = std::make_unique<platform::Folder>(dir / "state");
        walk = std::make_unique<platform::Folder>(dir / "walk");
        FolderRunEntry a;
        a.name = "a name with spaces";
        a.plain = 11;
        a.coded = 12;
        a.plainStamp = {100, 1700000000123456789, 1700000000987654321};
        FolderRunEntry b;
        b.name = "b";
        b.plain = 21;
        b.inPlace = true;
        b.codedInPlace = true;
        b.codedStamp = {200, -5, 0};
        b.changedSince = true;
        entries = {a, b};
    }

    std::unique_ptr<FolderRecord> Create() {
        // The stored path "/shown/walk" differs from the real folder, so reading it back shows
        // that the path is kept as given; 1700000001 is the start time Started() must return.
        return FolderRecord::Create(*state, *walk, "/shown/walk", SomeKeySource, 1700000001,
                                    entries);
    }

    // Finds the record by the walked folder's Id alone; null means no record for it is on disk.
    std::unique_ptr<FolderRecord> Open() { return FolderRecord::Open(*state, walk->Id()); }

    std::string RecordPath() const { return dir / ("state/" + FolderRecordName(walk->Id())); }

    // Copies every entry by index through Count() and Entry(), the accessors any reader uses.
    static std::vector<FolderRunEntry> All(const FolderRecord& record) {
        std::vector<FolderRunEntry> all;
        for (std::size_t i = 0; i < record.Count(); ++i) {
            all.push_back(record.Entry(i));
        }
        return all;
    }

    // The size is asserted first so the loop never indexes past the shorter vector; the trace
    // names the entry whose field differs.
    static void ExpectSame(const std::vector<FolderRunEntry>& got,
                           const std::vector<FolderRunEntry>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(want[i].name);
            EXPECT_EQ(got[i].name, want[i].name);
            EXPECT_EQ(got[i].plain, want[i].plain);
            EXPECT_EQ(got[i].coded, want[i].coded);
            EXPECT_EQ(got[i].inPlace, want[i].inPlace);
            EXPECT_EQ(got[i].codedInPlace, want[i].codedInPlace);
            EXPECT_EQ(got[i].plainStamp, want[i].plainStamp);
            EXPECT_EQ(got[i].codedStamp, want[i].codedStamp);
            EXPECT_EQ(got[i].changedSince, want[i].changedSince);
            EXPECT_EQ(got[i].forgotten, want[i].forgotten);
        }
    }

    TempDir dir;
    std::unique_ptr<platform::Folder> state;
    std::unique_ptr<platform::Folder> walk;
    std::vector<FolderRunEntry> entries;
};

TEST_F(FolderRecordTest, ARecordReadsBackAsSavedUntilItIsRemoved) {
    auto record = Create();
    // The mark asked for here shows up in `walk` by the time of the first save, as checked after
    // Save().
    record->KeepMarkIn(*walk);
    EXPECT_EQ(Open(), nullptr) << "nothing is on disk before the first save";
    EXPECT_TRUE(fs::is_empty(dir / "state"));
    record->Save();
    EXPECT_TRUE(fs::exists(dir / ("walk/" + std::string(kRunMarkName))));
    // A later step of the run.
    record->Change(0).coded = 13;
    record->Change(0).codedStamp = {100, 7, 8};
    record->Save();
    std::vector<FolderRunEntry> saved = entries;
    saved[0].coded = 13;
    saved[0].codedStamp = {100, 7, 8};
    record.reset();  // a record is open in one place at a time

    // As the next run finds it, and goes on from there.
    record = Open();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->FolderPath(), "/shown/walk");
    EXPECT_EQ(record->Started(), 1700000001);
    EXPECT_EQ(record->Key().salt, SomeKeyCheck().salt);
    EXPECT_EQ(record->Key().iterations, SomeKeyCheck().iterations);
    EXPECT_EQ(record->Key().hash, SomeKeyCheck().hash);
    ExpectSame(All(*record), saved);
    record->Change(1).codedInPlace = false;
    record->Save();
    std::vector<FolderRunEntry> resaved = saved;
    resaved[1].codedInPlace = false;
    ExpectSame(All(*record), resaved);  // read back from the record's file as it stands
    record.reset();

    record = Open();
    ASSERT_NE(record, nullptr);
    ExpectSame(All(*record), resaved);
    // With the mark asked for again, Remove clears both the record file in `state` and the mark in
    // `walk`, as the emptiness checks confirm.
    record->KeepMarkIn(*walk);
    record->Remove();
    record.reset();
    EXPECT_EQ(Open(), nullptr);
    EXPECT_TRUE(fs::is_empty(dir / "state"));
    EXPECT_TRUE(fs::is_empty(dir / "walk"));
}

// The key's check takes a while to make: a record first written before it is made gets it with a
// later change, at the latest when asked to hold it, and reads back with it.
TEST_F(FolderRecordTest, TheKeysCheckMayComeAfterTheBase) {
    // The key source gives nothing unless asked to wait, so plain saves store no key check and
    // only Save(true) gets and stores it.
    auto record = FolderRecord::Create(
        *state, *walk, "/shown/walk",
        [](bool wait) { return wait ? std::optional(SomeKeyCheck()) : std::nullopt; }, 1700000001,
        entries);
    record->Save();
    EXPECT_TRUE(NoKeyCheck(Open()->Key()));
    record->Change(0).forgotten = true;
    record->Save();
    EXPECT_TRUE(NoKeyCheck(Open()->Key())) << "not asked for, not made yet";
    // Save(true) passes wait to the source; the key check and the earlier change that set
    // forgotten both read back.
    record->Save(true);
    std::vector<FolderRunEntry> saved = entries;
    saved[0].forgotten = true;
    const auto read = Open();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Key().hash, SomeKeyCheck().hash);
    ExpectSame(All(*read), saved);
}

TEST_F(FolderRecordTest, ARecordBuiltFileByFileKeepsTheTimesOfEveryChange) {
    // As a run makes it: names and inodes only, the sizes and times written as files are done.
    auto record = FolderRecord::Create(*state, *walk, "/shown/walk", SomeKeySource, 1700000001);
    // Entries are indexed in the order added, so "a name with spaces" is 0 and "b" is 1, matching
    // Change(0) and Change(1) below.
    record->Add("a name with spaces", 11);
    record->Add("b", 21);
    record->Change(0).coded = 12;
    record->Change(0).codedStamp = {100, 7, 8};
    record->Save();  // the first save: the whole record
    record->Change(1).inPlace = true;
    record->Change(1).codedInPlace = true;
    record->Change(1).codedStamp = {200, -5, 0};
    EXPECT_EQ(record->Entry(1).codedStamp, (platform::FileStamp{200, -5, 0}))
        << "the entry as it stands, before it is saved";
    record->Save();  // a change
    record.reset();

    std::vector<FolderRunEntry> want(2);
    want[0].name = "a name with spaces";
    want[0].plain = 11;
    want[0].coded = 12;
    want[0].codedStamp = {100, 7, 8};
    want[1].name = "b";
    want[1].plain = 21;
    want[1].inPlace = want[1].codedInPlace = true;
    want[1].codedStamp = {200, -5, 0};
    const auto read = Open();
    ASSERT_NE(read, nullptr);
    ExpectSame(All(*read), want);
    // Holds matches an entry by its exact name.
    EXPECT_TRUE(read->Holds("b"));
    EXPECT_FALSE(read->Holds("c"));
}

TEST_F(FolderRecordTest, ATornSaveLeavesTheStepBeforeIt) {
    {
        const auto record = Create();
        record->Save();
        // The next step: a copy made, its inode noted (bytes found in the newest version only).
        record->Change(0).coded = 0x0102030405060708;
        record->Save();
    }
    // The search bytes are the coded value's eight bytes, low byte first, as the record writes
    // them. They occur only in the second save, so flipping one tears that change alone and the
    // read falls back to the base, equal to `entries`.
    Damage(RecordPath(), Find(RecordPath(), "\x08\x07\x06\x05\x04\x03\x02\x01"));
    const auto read = Open();
    ASSERT_NE(read, nullptr);
    ExpectSame(All(*read), entries);
}

TEST_F(FolderRecordTest, ARecordOfAnotherFolderIsNotThisOne) {
    Create()->Save();
    fs::create_directory(dir / "other");
    const platform::Folder other(dir / "other");
    // Records in one `state` folder are keyed by the walked folder's Id, so another folder's Id
    // finds nothing while this one's still does.
    EXPECT_EQ(FolderRecord::Open(*state, other.Id()), nullptr);
    EXPECT_NE(Open(), nullptr);
}

TEST_F(FolderRecordTest, ContentThatIsNotAFolderRecordIsRefused) {
    struct Case {
        const char* name;
        std::function<void(ByteWriter&)> write;
    };
    // A complete header naming the walked folder's device and inode with a real key check, so only
    // what follows it makes a case invalid.
    const auto header = [this](ByteWriter& w) {
        w.U32(4);
        w.Text("/shown/walk");
        w.U64(walk->Id().device);
        w.U64(walk->Id().inode);
        w.I64(1);
        WriteKeyCheck(w, SomeKeyCheck());
    };
    const std::vector<Case> cases = {
        {"another kind of record", [](ByteWriter& w) { w.U32(7); }},
        {"ends in the header", [](ByteWriter& w) { w.U32(4); }},
        {"more entries than bytes",
         [&](ByteWriter& w) {
             header(w);
             // An entry count of 2^60, far beyond what the few bytes after it could hold.
             w.U64(1ULL << 60);
         }},
        {"ends in an entry",
         [&](ByteWriter& w) {
             header(w);
             // One entry is promised but only its name is written, so reading runs out in the
             // middle of that entry.
             w.U64(1);
             w.Text("a");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written directly as an AppendedRecord base, bypassing FolderRecord, so Open meets
        // exactly the bytes each case writes.
        AppendedRecord::Create(
            *state, FolderRecordName(walk->Id()),
            [&](AppendedRecord::BaseWriter& out) { c.write(out.Out()); }, 0);
        EXPECT_THROW(Open(), BadRecord);
        // Removed so that the next case creates its file anew.
        fs::remove(RecordPath());
    }
}

TEST_F(FolderRecordTest, AChangeMadeAfterATornOneReadsBackWithoutIt) {
    {
        const auto record = Create();
        record->Save();
        record->Change(0).coded = 0x0102030405060708;  // torn below
        record->Save();
    }
    Damage(RecordPath(), Find(RecordPath(), "\x08\x07\x06\x05\x04\x03\x02\x01"));
    {
        // The next run goes on from the change before the torn one, and writes over it.
        const auto record = Open();
        ASSERT_NE(record, nullptr);
        record->Change(1).codedInPlace = false;
        record->Save();
    }
    std::vector<FolderRunEntry> want = entries;
    want[1].codedInPlace = false;
    const auto read = Open();
    ASSERT_NE(read, nullptr);
    // Only the new change shows: entry 0 lacks the torn change's value 0x0102030405060708.
    ExpectSame(All(*read), want);
}

TEST_F(FolderRecordTest, AChangeCutShortWithGarbageInItsSectorsLosesNothingBeforeIt) {
    // A power cut while a change is written may leave garbage in every sector the write
    // touched: the base and the changes flushed before it stay whole.
    {
        const auto record = Create();
        record->Save();
        record->Change(0).coded = 0x0102030405060708;
        record->Save();
        record->Change(1).codedInPlace = false;
        record->Change(1).codedStamp = {0x1112131415161718, 1, 2};  // garbled below
        record->Save();
    }
    const std::string path = RecordPath();
    // Located by the stamp's first field, written low byte first, which occurs only in the third
    // save.
    const std::uint64_t change = Find(path, "\x18\x17\x16\x15\x14\x13\x12\x11");
    std::string bytes = ReadFile(path);
    // Rounds down to the 512-byte sector where the change begins: a change at offset 1300 gives
    // 1024, and bytes 1024 to 2047 (or up to the end of the file) are garbled.
    const std::uint64_t from = change / 512 * 512;
    for (std::uint64_t at = from; at < std::min<std::uint64_t>(from + 1024, bytes.size()); ++at) {
        // Taking the low byte of at * 131 + 7 gives a pattern that varies from byte to byte rather
        // than one repeated value.
        bytes[at] = static_cast<char>(at * 131 + 7);
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::vector<FolderRunEntry> want = entries;
    // The second save stays whole, so entry 0 keeps its new coded value, while entry 1 keeps its
    // base values because the third save is lost.
    want[0].coded = 0x0102030405060708;
    const auto read = Open();
    ASSERT_NE(read, nullptr);
    ExpectSame(All(*read), want);
}

TEST_F(FolderRecordTest, ARecordOfAnEarlierVersionIsRefusedNamingItsFolder) {
    // A bare kind 3 and path, which the first case stores whole as one two-slot version.
    ByteWriter w;
    w.U32(3);
    w.Text("/shown/walk");
    // The two-slot record, and the appended one whose key checks had no secret.
    const std::vector<std::pair<const char*, std::function<void()>>> earlier = {
        {"two slots",
         [&] {
             // The room is sized exactly to the one version, so a single Write takes all of it.
             DurableRecord::Create(*state, FolderRecordName(walk->Id()), w.Result().size())
                 ->Write({w.Result()});
         }},
        {"appended, kind 3",
         [&] {
             AppendedRecord::Create(
                 *state, FolderRecordName(walk->Id()),
                 [&](AppendedRecord::BaseWriter& out) {
                     out.Out().U32(3);
                     out.Out().Text("/shown/walk");
                 },
                 0);
         }},
    };
    for (const auto& [name, write] : earlier) {
        SCOPED_TRACE(name);
        write();
        // Any return, null included, fails the case; the error must carry the path stored in the
        // record and name the earlier version.
        try {
            Open();
            ADD_FAILURE() << "an earlier version's record was read";
        } catch (const EarlierFolderRecord& error) {
            EXPECT_EQ(error.Path(), "/shown/walk");
            EXPECT_NE(error.Reason().find("earlier version"), std::string::npos) << error.Reason();
        }
        EXPECT_TRUE(fs::exists(RecordPath())) << "left for that version, or for --forget";
        fs::remove(RecordPath());
    }
}

}  // namespace
}  // namespace velmora
