// The tasks client as the Tasks page uses it, on a link and a background the
// test drives by hand: what is told as the service comes and goes, and which
// answers are dropped for coming too late.

#include "zemTasksClient.h"

#include "MessageRecorder.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

const std::string Page1 = "<tasks total=\"2\"><task id=\"1\" state=\"waiting\"><text>a</text>"
                          "</task><task id=\"2\" state=\"done\"><text>b</text></task></tasks>";

// A link whose answers the test gives when it likes.
class TFakeLink : public TZemTasksLink {
public:
    void Start() override { ++Starts; }
    // Each read's callback is queued instead of answered, so the test decides when each read
    // finishes and in which order.
    void ReadAll(std::function<void(TPages pages)> done) override {
        Reads.push_back(std::move(done));
    }
    // Records the id and keeps only the latest callback; the test calls RemoveDone itself to
    // deliver the result.
    void Remove(std::int32_t id, std::function<void(kiv::Result<bool> removed)> done) override {
        Removed.push_back(id);
        RemoveDone = std::move(done);
    }

    int Starts = 0;
    std::deque<std::function<void(TPages)>> Reads; // reads without an answer yet
    std::vector<std::int32_t> Removed;
    std::function<void(kiv::Result<bool>)> RemoveDone;
};

class TasksClient : public ::testing::Test {
protected:
    // The background's two hooks only queue: the first takes parsing jobs, the second what those
    // jobs hand back. Nothing runs until RunBackground, which lets a test change the service's
    // state between a parse and its delivery.
    TasksClient() {
        auto owned = std::make_unique<TFakeLink>();
        // Taken before the unique_ptr moves into the client; it dangles once client is reset, so
        // the last test does not touch link after that.
        link = owned.get();
        TZemBackground background{
            [this](std::function<void()> job) { jobs.push_back(std::move(job)); },
            [this](std::function<void()> back) { backs.push_back(std::move(back)); }};
        client = std::make_unique<TZemTasksClient>(std::move(owned), std::move(background));
        client->OnMessage = messages.Callback();
        client->OnRows = [this](std::vector<TZemTaskRow> rows) {
            shown.push_back(std::move(rows));
        };
        client->Attach();
    }

    // Runs the parsing jobs, then what they hand back to the owner.
    void RunBackground() {
        // All jobs first, then all hand-backs: a hand-back queued by a job runs in the same call,
        // but a job queued by a hand-back waits for the next call.
        while (!jobs.empty()) {
            // Moved out and popped before it runs, so a job that queues more work changes the
            // deque safely.
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
        while (!backs.empty()) {
            auto back = std::move(backs.front());
            backs.pop_front();
            back();
        }
    }
    // Answers the oldest read with these pages.
    void Answer(TZemTasksLink::TPages pages) {
        ASSERT_FALSE(link->Reads.empty());
        auto done = std::move(link->Reads.front());
        link->Reads.pop_front();
        done(std::move(pages));
    }

    TFakeLink* link = nullptr; // owned by client
    std::deque<std::function<void()>> jobs, backs;
    zemtest::TMessageRecorder messages;
    std::vector<std::vector<TZemTaskRow>> shown;
    std::unique_ptr<TZemTasksClient> client;
};

// Connecting, Attached, NoService, Attached: the first attach is silent and read, NoService clears
// the list at once, and only the later changes are told.
TEST_F(TasksClient, TellsComingsAndGoingsAfterTheStartAndClearsTheListWhenTheServiceGoes) {
    EXPECT_EQ(link->Starts, 1);
    link->OnState(TZemTasksState::Connecting);
    link->OnState(TZemTasksState::Attached);
    EXPECT_TRUE(client->Attached());
    EXPECT_TRUE(messages.Texts().empty()) << "what the start finds is not told";
    // Answering alone shows nothing; rows appear only after RunBackground runs the parse and its
    // hand-back.
    Answer(std::vector<std::string>{Page1});
    RunBackground();
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0].size(), 2u);
    EXPECT_EQ(shown[0][1].State, TZemTaskState::Done);

    link->OnState(TZemTasksState::NoService);
    EXPECT_FALSE(client->Attached());
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[1].empty());
    link->OnState(TZemTasksState::Attached);
    EXPECT_EQ(messages.Texts(), (std::vector<std::string>{TZemTasksClient::TextDetached,
                                                          TZemTasksClient::TextAttached}));
    EXPECT_EQ(messages.Messages[0].category, mcNetwork);
    EXPECT_EQ(messages.Messages[0].type, mtWarning);
    EXPECT_EQ(messages.Messages[1].type, mtInfo);
    EXPECT_EQ(link->Reads.size(), 1u) << "a service that comes is read";
}

// The parse of the first answer is queued, then the service goes and comes back before it runs;
// the result from the earlier attachment must be dropped.
TEST_F(TasksClient, DropsAListReadFromAServiceThatHasGoneSince) {
    link->OnState(TZemTasksState::Attached);
    Answer(std::vector<std::string>{Page1});
    ASSERT_EQ(jobs.size(), 1u) << "parsed off the owner's thread";
    link->OnState(TZemTasksState::NoService); // the list is cleared
    link->OnState(TZemTasksState::Attached);  // and read again
    RunBackground();
    EXPECT_EQ(shown, (std::vector<std::vector<TZemTaskRow>>{{}})) << "the old list is not shown";
    ASSERT_EQ(link->Reads.size(), 1u);
    Answer(std::vector<std::string>{Page1});
    RunBackground();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].size(), 2u);
}

// Changes that come while a read is out are folded: two OnChanged calls give one further read, and
// it starts only after the first read's parse is handed back.
TEST_F(TasksClient, ReadsOnceMoreAfterChangesThatCameWhileItRead) {
    link->OnState(TZemTasksState::Attached);
    ASSERT_EQ(link->Reads.size(), 1u);
    link->OnChanged();
    link->OnChanged();
    EXPECT_EQ(link->Reads.size(), 1u) << "never two reads at once";
    Answer(std::vector<std::string>{Page1});
    EXPECT_EQ(link->Reads.size(), 0u) << "the next read waits for the parsing";
    RunBackground();
    EXPECT_EQ(link->Reads.size(), 1u) << "the changes meanwhile make one more read";
    Answer(std::vector<std::string>{});
    RunBackground();
    EXPECT_EQ(link->Reads.size(), 0u);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[1].empty());
}

// Every failure kind must be told with its reason, keep the rows last shown, and end the read so
// the next change reads again.
TEST_F(TasksClient, ToldWhyAListOrARemovalFailedAndReadsAgainOnTheNextChange) {
    link->OnState(TZemTasksState::Attached);
    struct Case {
        const char* name;
        TZemTasksLink::TPages pages;
        const char* reason;
    };
    // A failed status with an error name is told as "name: message", without one as the message
    // alone; XML faults give their own text.
    const Case cases[] = {
        {"the service failed", kiv::Status::Fail("no answer"), "no answer"},
        {"the service refused",
         kiv::Status::Fail("the disk is full", kiv::E_Fail, "org.zem.Tasks.Error.Storage"),
         "org.zem.Tasks.Error.Storage: the disk is full"},
        {"not a list", std::vector<std::string>{"<other/>"}, "The answer is not a <tasks> element"},
        {"a bad id", std::vector<std::string>{"<tasks total=\"1\"><task id=\"x\"/></tasks>"},
         "A task of the tasks' XML has the id \"x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.Messages.clear();
        // A guard: the first case uses the read from attaching, and the OnChanged at each case's
        // end leaves one queued for the next case.
        if (link->Reads.empty())
            link->OnChanged();
        Answer(c.pages);
        RunBackground();
        EXPECT_EQ(messages.Texts(), (std::vector<std::string>{
                                        kiv::Format(TZemTasksClient::TextReadFailed, {c.reason})}));
        EXPECT_TRUE(shown.empty()) << "the list shown stays";
        link->OnChanged();
        EXPECT_EQ(link->Reads.size(), 1u) << "a failed read is over";
    }

    messages.Messages.clear();
    client->Remove(7);
    EXPECT_EQ(link->Removed, (std::vector<std::int32_t>{7}));
    // The removal's result is delivered by calling the stored callback; the text must hold id 7
    // and the name-prefixed reason.
    link->RemoveDone(kiv::Status::Fail("no task 7", kiv::E_Fail, "org.zem.Tasks.Error.NoSuchTask"));
    EXPECT_EQ(
        messages.Texts(),
        (std::vector<std::string>{kiv::Format(TZemTasksClient::TextRemoveFailed,
                                              {7, "org.zem.Tasks.Error.NoSuchTask: no task 7"})}));
}

// The client is destroyed while its parse and hand-back are still queued; running them afterwards
// must not reach OnRows.
TEST_F(TasksClient, AnAnswerAfterTheClientIsGoneDoesNothing) {
    link->OnState(TZemTasksState::Attached);
    Answer(std::vector<std::string>{Page1});
    client.reset();
    RunBackground(); // with a sanitizer, a use after free would stop here
    EXPECT_TRUE(shown.empty());
}

} // namespace
