// The code tabs' documents without a window: the edit lock and who holds it,
// what a look at a tab's file decides, the tabs and recent files kept in the
// configuration, long files read on another thread, and the recovery copies
// under the tabs' keys.

#include "TempFolder.h"
#include "unXmlDocument.h"
#include "zemDocumentRecovery.h"
#include "zemDocumentSession.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <thread>

namespace {

using TOwner = TEditLockOwner;

// A file as stat and a read tell it; sure unless `unsure`.
TDiskStamp Stamp(std::uint64_t inode, std::uint64_t size, std::int64_t time, std::uint64_t hash,
                 bool unsure = false) {
    TDiskStamp stamp;
    stamp.Exists = true;
    stamp.Size = size;
    stamp.ModifiedNs = time;
    stamp.ChangedNs = time;
    stamp.Inode = inode;
    stamp.Device = 1;
    stamp.Hash = hash;
    // A stamp is sure only when it was taken well after its modification time, here ten UnsureNs
    // later. With `unsure` the two times are equal, and the "as known but unsure" row below
    // expects a read again even though nothing differs.
    stamp.TakenNs = time + (unsure ? 0 : 10 * TDiskStamp::UnsureNs);
    return stamp;
}

// Takes each owner in turn. Taking an owner twice counts once, as the first test shows.
TEditLock LockedBy(std::initializer_list<TOwner> owners) {
    TEditLock lock;
    for (TOwner owner : owners)
        lock.Take(owner);
    return lock;
}

} // namespace

TEST(EditLock, EachOwnerHoldsAndGivesBackOnlyItsOwnAndOnlyWorkOnTheTextIsBusy) {
    TEditLock lock;
    std::vector<bool> changes;
    // OnChange fires only when the held state flips. Taking a second owner, taking one again, or
    // releasing an owner that is not held adds nothing, so the record ends as one true and one
    // false.
    lock.OnChange = [&](bool held) { changes.push_back(held); };
    lock.Take(TOwner::ReadOnlyView);
    lock.Take(TOwner::RunCopy);
    lock.Take(TOwner::RunCopy);    // twice is once
    lock.Release(TOwner::Loading); // not held: nothing
    // RunCopy makes the lock busy even with ReadOnlyView held beside it.
    EXPECT_TRUE(lock.Busy());
    lock.Release(TOwner::RunCopy);
    // The run's end leaves the view read-only.
    EXPECT_TRUE(lock.Held());
    EXPECT_TRUE(lock.HeldBy(TOwner::ReadOnlyView));
    EXPECT_FALSE(lock.HeldBy(TOwner::RunCopy));
    EXPECT_FALSE(lock.Busy());
    lock.Release(TOwner::ReadOnlyView);
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));

    // Only RunCopy, ReplaceAll and Undo make a lock busy. Loading, ReadOnlyView and Reloading hold
    // it without making it busy.
    const struct {
        TOwner Owner;
        bool Busy;
    } rows[] = {{TOwner::Loading, false},      {TOwner::RunCopy, true},
                {TOwner::ReplaceAll, true},    {TOwner::Undo, true},
                {TOwner::ReadOnlyView, false}, {TOwner::Reloading, false}};
    for (const auto& row : rows) {
        // The owner's number names the failing row in the output.
        SCOPED_TRACE(static_cast<int>(row.Owner));
        const TEditLock one = LockedBy({row.Owner});
        EXPECT_TRUE(one.Held());
        EXPECT_EQ(one.Busy(), row.Busy);
    }
}

TEST(DiskDecisions, ALookAtTheFileDecidesFromTheFileAndTheTab) {
    // `rewritten` keeps inode 7 but has a new time and hash. `replaced` also has inode 8. Every
    // stamp made by Stamp is on device 1.
    const TDiskStamp known = Stamp(7, 5, 1'000'000'000, 42);
    const TDiskStamp rewritten = Stamp(7, 5, 2'000'000'000, 43);
    const TDiskStamp replaced = Stamp(8, 5, 2'000'000'000, 43);
    TDiskStamp otherDevice = rewritten; // the same inode on another file system
    otherDevice.Device = 2;
    // A default stamp stands for a file that is not there. The deleted rows use it.
    const TDiskStamp gone{};
    // Known is the tab's DiskStamp. Seen is its DiskSeen, the stamp a bar already speaks of. Now
    // is the stamp the look found.
    struct Row {
        const char* Name;
        std::optional<TDiskStamp> Known;
        std::optional<TDiskStamp> Seen;
        TEditLock Lock;
        bool Reading;
        TDiskStamp Now;
        TCheckAction Action;
        bool Rewatch;
    };
    // Rewatch is expected only when the inode or device differs from the known stamp. A busy lock
    // gives Later and no rewatch, even for a replaced file. A read in flight, no stamp, or a Seen
    // equal to Now gives None. A gone file gives Deleted once, then None after it was said. When
    // the known file is back after a deletion, the result is Back.
    const Row rows[] = {
        {"as known", known, {}, {}, false, known, TCheckAction::Back, false},
        {"as known but unsure",
         Stamp(7, 5, 1'000'000'000, 42, true),
         {},
         {},
         false,
         Stamp(7, 5, 1'000'000'000, 42, true),
         TCheckAction::ReadAgain,
         false},
        {"rewritten in place", known, {}, {}, false, rewritten, TCheckAction::ReadAgain, false},
        {"replaced by a rename", known, {}, {}, false, replaced, TCheckAction::ReadAgain, true},
        {"the same inode elsewhere",
         known,
         {},
         {},
         false,
         otherDevice,
         TCheckAction::ReadAgain,
         true},
        {"a read-only view",
         known,
         {},
         LockedBy({TOwner::ReadOnlyView}),
         false,
         rewritten,
         TCheckAction::ReadAgain,
         false},
        {"still loading",
         known,
         {},
         LockedBy({TOwner::Loading}),
         false,
         rewritten,
         TCheckAction::ReadAgain,
         false},
        {"a run copies it",
         known,
         {},
         LockedBy({TOwner::ReadOnlyView, TOwner::RunCopy}),
         false,
         replaced,
         TCheckAction::Later,
         false},
        {"a replace all",
         known,
         {},
         LockedBy({TOwner::ReplaceAll}),
         false,
         rewritten,
         TCheckAction::Later,
         false},
        {"being read", known, {}, {}, true, rewritten, TCheckAction::None, false},
        {"no stamp", {}, {}, {}, false, rewritten, TCheckAction::None, false},
        {"the bar speaks of it", known, rewritten, {}, false, rewritten, TCheckAction::None, false},
        {"changed again under the bar",
         known,
         rewritten,
         {},
         false,
         replaced,
         TCheckAction::ReadAgain,
         true},
        {"deleted", known, {}, {}, false, gone, TCheckAction::Deleted, false},
        {"deleted, said", known, gone, {}, false, gone, TCheckAction::None, false},
        {"never there", gone, {}, {}, false, gone, TCheckAction::None, false},
        {"back after it was deleted", known, gone, {}, false, known, TCheckAction::Back, false},
    };
    // Each row gets a fresh document with a path, so only the row's fields differ.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TDocumentState document;
        document.FilePath = "/a.zem";
        document.DiskStamp = row.Known;
        document.DiskSeen = row.Seen;
        const TCheckDecision decision = DecideCheck(document, row.Lock, row.Reading, row.Now);
        EXPECT_EQ(decision.Action, row.Action);
        EXPECT_EQ(decision.Rewatch, row.Rewatch);
    }
    // With no FilePath the result is None, even though the stamp and the file differ.
    TDocumentState sample; // no file: nothing to look at
    sample.DiskStamp = known;
    EXPECT_EQ(DecideCheck(sample, {}, false, rewritten).Action, TCheckAction::None);
}

TEST(DiskDecisions, TheTextReadAgainDecidesFromTheFileTheTabAndTheRead) {
    const TDiskStamp known = Stamp(7, 5, 1'000'000'000, 42);
    // `touched` differs from `known` only in time. The hash is still 42, so the content is taken
    // as the same.
    const TDiskStamp touched = Stamp(7, 5, 2'000'000'000, 42);
    const TDiskStamp theirs = Stamp(7, 5, 2'000'000'000, 43);
    const TDiskStamp later = Stamp(7, 6, 3'000'000'000, 44);
    using A = TReadBackAction;
    // Modified means the tab has edits. Force means a reload was asked. Now is the stamp taken
    // after the read, compared with the read's own stamp.
    struct Row {
        const char* Name;
        std::optional<TDiskStamp> Seen;
        TEditLock Lock;
        bool Modified;
        bool Force;
        std::optional<TDiskStamp> Read; // none: the read failed
        TDiskStamp Now;
        A Action;
        bool Say;
    };
    // An unmodified tab loads unless the lock is busy. A modified one shows the bar, and Say is
    // true only if DiskSeen is not already that stamp. When Now moved past the read, the result is
    // LookAgain unless forced. A failed read is said once per stamp, said again if the file
    // changed, and reported as an error when forced.
    const Row rows[] = {
        {"changed, unmodified", {}, {}, false, false, theirs, theirs, A::Load, false},
        {"changed, a read-only view",
         {},
         LockedBy({TOwner::ReadOnlyView}),
         false,
         false,
         theirs,
         theirs,
         A::Load,
         false},
        {"changed, a run copies it",
         {},
         LockedBy({TOwner::RunCopy}),
         false,
         false,
         theirs,
         theirs,
         A::Later,
         false},
        {"changed, modified", {}, {}, true, false, theirs, theirs, A::ShowBar, true},
        {"changed, modified, said", theirs, {}, true, false, theirs, theirs, A::ShowBar, false},
        {"touched", {}, {}, true, false, touched, touched, A::Unchanged, false},
        {"changed again since the read", {}, {}, false, false, theirs, later, A::LookAgain, false},
        {"reload asked, modified", {}, {}, true, true, theirs, later, A::Load, false},
        {"failed", {}, {}, false, false, {}, theirs, A::SayFailed, false},
        {"failed, said for this file", theirs, {}, false, false, {}, theirs, A::None, false},
        {"failed, the file changed since",
         theirs,
         {},
         false,
         false,
         {},
         later,
         A::SayFailed,
         false},
        {"failed, reload asked", theirs, {}, false, true, {}, theirs, A::ReportError, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TDocumentState document;
        document.FilePath = "/a.zem";
        // Every row starts from the same known stamp, so Read and Now alone show the change.
        document.DiskStamp = known;
        document.DiskSeen = row.Seen;
        const TReadBackDecision decision =
            DecideReadBack(document, row.Lock, row.Modified, row.Force, row.Read, row.Now);
        EXPECT_EQ(decision.Action, row.Action);
        EXPECT_EQ(decision.Say, row.Say);
    }
}

namespace {

// Parses the text and hands back its root element. By default that is a bare Config.
kiv::Ptr<IXMLNode> Root(const std::string& xml = "<Config/>") {
    kiv::Ptr<IXMLDocument> document = NewXMLDocument();
    document->LoadFromXml(xml);
    return document->DocumentElement();
}

} // namespace

TEST(DocumentSession, TabsAndRecentFilesComeBackAsWritten) {
    using TTab = TDocumentSession::TTab;
    const kiv::Ptr<IXMLNode> root = Root();
    // A config with no Documents section gives nullopt rather than an empty list.
    EXPECT_EQ(TDocumentSession::ReadTabs(root), std::nullopt); // fresh: the samples
    EXPECT_TRUE(TDocumentSession::ReadRecent(root).empty());

    // Only the a.zem tab has a path and a true flag. The others are unsaved tabs with empty paths.
    const std::vector<TTab> tabs = {
        {"Example1", "", 1, 1, {}, false},
        {"a.zem", "/p/a.zem", 12, 5, {3, 10, 25}, true},
        {"Program1", "", 2, 7, {1}, false},
    };
    // The "&" in a path checks that escaping in the XML round-trips.
    TDocumentSession::Write(root, tabs, {"/p/a.zem", "/p/b & c.zem"});
    EXPECT_EQ(TDocumentSession::ReadTabs(root), tabs);
    EXPECT_EQ(TDocumentSession::ReadRecent(root),
              (std::vector<std::string>{"/p/a.zem", "/p/b & c.zem"}));
    // Written again, the section holds only the new tabs.
    TDocumentSession::Write(root, {tabs[0]}, {});
    EXPECT_EQ(TDocumentSession::ReadTabs(root), std::vector<TTab>{tabs[0]});
    EXPECT_TRUE(TDocumentSession::ReadRecent(root).empty());
    // Tab elements from the earlier, longer write must be gone from the XML, not just unread.
    EXPECT_EQ(root->Xml().find("Tab1"), std::string::npos);
}

TEST(DocumentSession, AHandEditedSectionKeepsWhatReadsRight) {
    // File1 is empty and File3 repeats /a. Files 4 to 11 are added so the list runs past ten.
    std::string recent = "<File0>/a</File0><File1/><File2>/b</File2><File3>/a</File3>";
    for (int i = 4; i < 12; ++i)
        recent += "<File" + std::to_string(i) + ">/c" + std::to_string(i) + "</File" +
                  std::to_string(i) + ">";
    // Count says 3, but there is no Tab1. Active is 2, which names Tab2. Tab2 has no Column.
    const kiv::Ptr<IXMLNode> root =
        Root("<Config><Documents><Count>3</Count><Active>2</Active>"
             "<Tab0><Name>a</Name><Breakpoints>3,x,,1234567890,-4,7,08</Breakpoints></Tab0>"
             "<Tab2><Path>/b.zem</Path><Line>4</Line></Tab2>"
             "<Recent><Count>12</Count>" +
             recent + "</Recent></Documents></Config>");
    const std::optional<std::vector<TDocumentSession::TTab>> tabs =
        TDocumentSession::ReadTabs(root);
    ASSERT_TRUE(tabs);
    // The missing Tab1 is skipped, not read as empty, so Tab2 becomes the second entry.
    ASSERT_EQ(tabs->size(), 2u); // Tab1 is missing
    // From "3,x,,1234567890,-4,7,08" the letter, the empty item, 1234567890 and -4 are dropped,
    // and "08" reads as 8.
    EXPECT_EQ((*tabs)[0].Breakpoints, (std::vector<int>{3, 7, 8}));
    EXPECT_FALSE((*tabs)[0].Active);
    EXPECT_EQ((*tabs)[1].Path, "/b.zem");
    EXPECT_EQ((*tabs)[1].Line, 4);
    // Column defaults to 1 when absent.
    EXPECT_EQ((*tabs)[1].Column, 1);
    // Active follows the element number, 2, not the position in the list, so the second entry is
    // active.
    EXPECT_TRUE((*tabs)[1].Active);
    // The first ten are read; an empty one and a repeated one are left out.
    EXPECT_EQ(TDocumentSession::ReadRecent(root),
              (std::vector<std::string>{"/a", "/b", "/c4", "/c5", "/c6", "/c7", "/c8", "/c9"}));
    // JoinLines joins with bare commas, the form ReadTabs reads back.
    EXPECT_EQ(TDocumentSession::JoinLines({3, 10, 25}), "3,10,25");
}

TEST(DocumentSession, RecentFilesPutTheLatestFirstOnceAndKeepTen) {
    TRecentFiles recent;
    for (int i = 0; i < 12; ++i)
        recent.Add("/f" + std::to_string(i));
    // Twelve adds leave /f11 down to /f2. Adding /f5 again moves it to the front, so /f2 stays
    // last and the count stays ten.
    recent.Add("/f5");
    const std::vector<std::string>& files = recent.Files();
    ASSERT_EQ(files.size(), 10u);
    EXPECT_EQ(files[0], "/f5");
    EXPECT_EQ(files[1], "/f11");
    EXPECT_EQ(files[9], "/f2");
    EXPECT_EQ(std::count(files.begin(), files.end(), "/f5"), 1);
}

namespace {

// The host a view gives the reads: a thread per job, and the owner's
// thread's queue, run when the test says.
class TReadsHost {
public:
    // Joins every job thread. The host is made before the reads in each test, so the threads end
    // before it goes.
    ~TReadsHost() {
        for (std::thread& worker : workers_)
            worker.join();
    }
    // Each job gets its own thread, kept so it can be joined.
    TDocumentReads::TRunner Elsewhere() {
        return [this](std::function<void()> job) { workers_.emplace_back(std::move(job)); };
    }
    // Jobs are posted from worker threads, so the queue is guarded by the mutex.
    TDocumentReads::TRunner Post() {
        return [this](std::function<void()> job) {
            const std::lock_guard guard(lock_);
            posted_.push_back(std::move(job));
        };
    }
    // Runs what was posted until `count` jobs ran (waiting for them).
    void RunPosted(std::size_t count) {
        for (std::size_t ran = 0; ran < count;) {
            std::function<void()> job;
            {
                const std::lock_guard guard(lock_);
                if (!posted_.empty()) {
                    job = std::move(posted_.front());
                    posted_.pop_front();
                }
            }
            if (job) {
                job();
                ++ran;
            } else {
                std::this_thread::yield();
            }
        }
    }

private:
    std::vector<std::thread> workers_;
    std::mutex lock_;
    std::deque<std::function<void()>> posted_;
};

TProgramText Text(const std::string& text) {
    // The text goes first. The other two fields stay empty.
    return {text, {}, {}};
}

} // namespace

TEST(DocumentReads, AReadWaitsForItsTextAndTellsItsKeyOnceDone) {
    TReadsHost host;
    std::vector<const void*> done;
    int a = 0, b = 0, c = 0;
    // The promise holds a's job until another thread sets it. The job captures a shared copy of
    // the future.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    {
        TDocumentReads reads(host.Elsewhere(), host.Post());
        reads.OnDone = [&](const void* key) { done.push_back(key); };
        // The arguments are the key, the kind, the force flag, and the job that makes the text on
        // a worker thread.
        reads.Start(&a, TDocumentReads::TKind::Again, true, [released] {
            released.wait(); // the window asks before the text is there
            return kiv::Result<TProgramText>(Text("<a/>"));
        });
        reads.Start(&b, TDocumentReads::TKind::Open, false,
                    [] { return kiv::Result<TProgramText>(kiv::Status::Fail("cannot read b")); });
        reads.Start(&c, TDocumentReads::TKind::Recovered, false,
                    [] { return kiv::Result<TProgramText>(Text("<c/>")); });
        // A read is reading from Start until Take, not until its job ends.
        EXPECT_TRUE(reads.Reading(&a));
        EXPECT_EQ(reads.Kind(&a), TDocumentReads::TKind::Again);
        EXPECT_TRUE(reads.Force(&a));
        EXPECT_FALSE(reads.Force(&b));

        std::thread later([&] { release.set_value(); });
        EXPECT_EQ(reads.Wait(&a).get().Text, "<a/>"); // blocks until released
        later.join();
        // Waiting does not end the read. Take does, and after it the key is gone.
        EXPECT_TRUE(reads.Reading(&a));
        EXPECT_EQ(reads.Take(&a).get().Text, "<a/>");
        EXPECT_FALSE(reads.Reading(&a));
        // A failed job's status comes back through Wait unchanged.
        EXPECT_EQ(reads.Wait(&b).status().message(), "cannot read b");
        reads.Drop(&c); // its tab closed: its end goes nowhere

        // Each of the three reads posts one end. Only b's end reaches OnDone, because a was taken
        // and c dropped.
        host.RunPosted(3);
        EXPECT_EQ(done, std::vector<const void*>{&b}); // a was taken, c dropped
        // Once taken, the key is unknown, and Wait throws.
        EXPECT_THROW(reads.Wait(&a), std::out_of_range);

        // A read whose owner is gone before its end is posted.
        reads.Start(&a, TDocumentReads::TKind::Open, false,
                    [] { return kiv::Result<TProgramText>(Text("<late/>")); });
        // Waiting makes sure the job ran before the reads object goes away at the brace.
        reads.Wait(&a);
    }
    // The late end runs after the reads object is gone and calls nothing, so `done` keeps one
    // entry.
    host.RunPosted(1);
    EXPECT_EQ(done.size(), 1u);
}

TEST(DocumentRecovery, CopiesGoUnderTheTabsKeysAndAnUnusableFolderIsSaidOnce) {
    zemtest::TTempFolder temp;
    {
        // The recovery folder is under the temp folder. The trailing slash marks it as a folder.
        TDocumentRecovery recovery(temp / "Recovery/");
        TDocumentState a, b;
        a.Name = "a.zem";
        a.FilePath = temp / "a.zem";
        // A written copy clears RecoveryStale.
        a.RecoveryStale = true;
        b.Name = "Program1";
        int asked = 0;
        // Counts how often a copy asks for the text. Each write that is written asks once.
        auto text = [&] {
            ++asked;
            return std::string("<a/>");
        };
        EXPECT_EQ(recovery.Write(a, text, false).Outcome, TDocumentRecovery::TWrite::Written);
        EXPECT_EQ(recovery.Write(b, text, false).Outcome, TDocumentRecovery::TWrite::Written);
        // Keys are given in order from 0.
        EXPECT_EQ(a.RecoveryKey, 0);
        EXPECT_EQ(b.RecoveryKey, 1);
        EXPECT_FALSE(a.RecoveryStale);
        EXPECT_EQ(asked, 2);
        const std::string copy = recovery.Store().FileOf(a.RecoveryKey);
        // The copy holds the file path, the name, an empty field and the text.
        EXPECT_EQ(TRecoveryStore::Read(copy).get(),
                  (TRecoveryEntry{a.FilePath, "a.zem", {}, "<a/>"}));
        EXPECT_EQ(recovery.Write(a, text, false).Outcome, TDocumentRecovery::TWrite::Written);
        EXPECT_EQ(a.RecoveryKey, 0); // the same key again

        a.RecoveryStale = true;
        // Dropping sets the key to -1, clears stale, and leaves nothing to read at the copy's
        // path.
        recovery.Drop(a);
        EXPECT_EQ(a.RecoveryKey, -1);
        EXPECT_FALSE(a.RecoveryStale);
        EXPECT_TRUE(zemtest::ReadFile(copy).empty());
        recovery.Drop(a); // nothing left: nothing happens
    }
    {
        // A later window takes b's copy over, under keys after its own.
        TDocumentRecovery later(temp / "Recovery/");
        // Only b's copy is left, since a's was dropped. It is taken with its old key.
        const TRecoveryStore::TTakeOver taken = later.TakeOver({});
        ASSERT_EQ(taken.Copies.size(), 1u);
        EXPECT_EQ(taken.Copies[0].Name, "Program1");
        TDocumentState c;
        EXPECT_EQ(later
                      .Write(
                          c, [] { return std::string(); }, false)
                      .Outcome,
                  TDocumentRecovery::TWrite::Written);
        // New keys come after every taken key, so the copies do not clash.
        EXPECT_GT(c.RecoveryKey, taken.Copies[0].Key);
        TDocumentState left;
        left.RecoveryKey = taken.Copies[0].Key;
        // Leave gives back the copy's path and unties the tab. The copy stays readable there.
        const std::string where = later.Leave(left);
        EXPECT_EQ(left.RecoveryKey, -1);
        EXPECT_EQ(TRecoveryStore::Read(where).get().Name, "Program1");
    }

    // A file where the folder should be: off after the first try, said once.
    zemtest::WriteFile(temp / "Blocked", "not a folder");
    TDocumentRecovery blocked(temp / "Blocked/");
    TDocumentState d;
    int asked = 0;
    auto text = [&] {
        ++asked;
        return std::string("<d/>");
    };
    // The first try finds the folder unusable and turns writing off.
    EXPECT_EQ(blocked.Write(d, text, false).Outcome, TDocumentRecovery::TWrite::Off);
    // Once off, a write that is not closing is skipped without asking for the text.
    EXPECT_EQ(blocked.Write(d, text, false).Outcome, TDocumentRecovery::TWrite::Skipped);
    EXPECT_EQ(asked, 1); // a pause asks no text of an off folder
    // A closing write still tries, fails, and carries a message.
    const TDocumentRecovery::TWriteResult closing = blocked.Write(d, text, true);
    EXPECT_EQ(closing.Outcome, TDocumentRecovery::TWrite::Failed);
    EXPECT_FALSE(closing.Message.empty());
    // SayOffOnce is true the first time only, so the off folder is said once.
    EXPECT_TRUE(blocked.SayOffOnce());
    EXPECT_FALSE(blocked.SayOffOnce());
}
