/*
 * Tests TAISourceMemory, the in-memory frame store, and the base TAISource it builds on. A new
 * store has 1024 slots addressed by id. Empty slots answer null, while ids outside the table, or
 * any id after Clear or Dispose, answer the store's shared DefaultFrame. Type frames, frames and
 * NewId draw from one NextId counter, which survives Clear and Finalize and wraps like a signed
 * 32-bit number. Initialize and LoadConfigs report progress through OnMessage, captured by
 * TMessageRecorder. The base store answers fixed values and reports the calls only a real store
 * supplies.
 */
#include "aiSourceMemory.h"

#include "FramesTestSupport.h"
#include "MessageRecorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using kiv::Make;
using kiv::Ptr;
using zemtest::TMessageRecorder;

TEST(MemoryStore, NewStoreHas1024EmptySlotsAndADefaultFrame) {
    auto store = Make<TAISourceMemory>(Ptr<IAISource>(), 0);
    EXPECT_EQ(store->ObjectName, "Memory");
    // GetCount gives the size of the slot table, not the number of frames placed in it.
    EXPECT_EQ(store->GetCount(), 1024);
    EXPECT_FALSE(store->GetFreim(0));
    EXPECT_FALSE(store->GetFreim(1023));
    // An empty slot and an id outside the table both give id 0.
    EXPECT_EQ(store->GetFreimId(5), 0);
    EXPECT_EQ(store->GetFreimId(-1), 0);
    EXPECT_EQ(store->GetFreimId(1024), 0);

    // The smallest int64 checks that a far negative id is answered like -1 rather than landing
    // inside the table.
    for (std::int64_t outside :
         {std::int64_t{1024}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
        SCOPED_TRACE(outside);
        Ptr<IAIFreim> frame = store->GetFreim(outside);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame.get(), static_cast<IAIFreim*>(store->DefaultFrame.get()));
        EXPECT_EQ(frame->GetId().get(), 0);
        EXPECT_FALSE(frame->GetSource().get());
    }
}

namespace {

// A frame that counts how often it is disposed.
class TCountingFreim : public TAIFreim {
public:
    // Counts the call, then forwards to the base so normal disposal still runs.
    void Dispose() override {
        ++disposed;
        TAIFreim::Dispose();
    }
    int disposed = 0;

protected:
    using TAIFreim::TAIFreim;
    // Lets Make reach the protected inherited constructor.
    template <class T, class... A> friend Ptr<T> kiv::Make(A&&... args);
};

} // namespace

// Clear disposes each frame placed in a slot once and empties the slots. Dispose afterwards finds
// nothing, so the count stays at 1.
TEST(MemoryStore, SlotsAnswerTheFramesPlacedInThem) {
    auto store = Make<TAISourceMemory>(Ptr<IAISource>(), 0);
    auto frame = Make<TCountingFreim>(Ptr<IAISource>(store.get()), 3);
    store->Frames[3] = frame.get(); // the table does not count its frames
    EXPECT_EQ(store->GetFreim(3).get(), static_cast<IAIFreim*>(frame.get()));
    EXPECT_EQ(store->GetFreimId(3), 3);
    EXPECT_FALSE(store->GetFreim(4));

    EXPECT_TRUE(store->Clear().get());
    EXPECT_EQ(frame->disposed, 1);
    EXPECT_EQ(store->GetFreimId(3), 0);
    store->Dispose(); // the slots are gone: nothing is disposed twice
    EXPECT_EQ(frame->disposed, 1);
}

// Each call takes the next number whatever its arguments: type frame 0, frames 1 and 2, NewId 3
// through the interface, type frame 4. NextId then holds 5.
TEST(MemoryStore, IdentifiersComeFromOneSequence) {
    auto store = Make<TAISourceMemory>(Ptr<IAISource>(), 0);
    Ptr<IAISource> source(store.get());
    EXPECT_EQ(store->NewTypeFrame("Task", 0), 0);
    EXPECT_EQ(store->NewFreim(0, 0), 1);
    EXPECT_EQ(store->NewFreim(7, 9), 2);
    EXPECT_EQ(source->NewId(), 3);
    EXPECT_EQ(store->NewTypeFrame("Other", 5), 4);
    EXPECT_EQ(store->NextId, 5);
}

// Starting at 2147483647, that value is returned, then -2147483648 and -2147483647, although NewId
// returns a 64-bit value.
TEST(MemoryStore, CounterWrapsAfterTheLargest32BitValue) {
    auto store = Make<TAISourceMemory>(Ptr<IAISource>(), 0);
    store->NextId = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(store->NewId(), 2147483647);
    EXPECT_EQ(store->NewId(), -2147483648LL);
    EXPECT_EQ(store->NewId(), -2147483647LL);
}

// Two NewId calls use 0 and 1. After Clear the count is 0 and every id, 0 included, gets
// DefaultFrame. The counter continues at 2, and at 3 after Finalize.
TEST(MemoryStore, ClearRemovesTheSlotsButNotTheSequence) {
    auto store = Make<TAISourceMemory>(Ptr<IAISource>(), 0);
    (void)store->NewId();
    (void)store->NewId();
    EXPECT_TRUE(store->Clear().get());
    EXPECT_EQ(store->GetCount(), 0);
    for (std::int64_t id : {0, 1, 1023}) {
        Ptr<IAIFreim> frame = store->GetFreim(id);
        EXPECT_EQ(frame.get(), static_cast<IAIFreim*>(store->DefaultFrame.get()));
    }
    EXPECT_EQ(store->NewId(), 2);
    (void)store->Finalize();
    EXPECT_EQ(store->NewId(), 3);
}

// Initialize always sets Initialized and sends two mtInfo messages. It answers true only in the
// case with an owner and id 2; without an owner, or with id 0, it answers false. The second
// message is in mcDatabase on success and mcGeneral on failure. Each case makes its own owner
// store.
TEST(MemoryStore, InitializeReportsAndAnswersWhetherPlaced) {
    struct Case {
        const char* name;
        bool withOwner;
        std::int64_t id;
        bool answer;
        const char* second;
        TMessageCategory secondCategory;
    };
    const Case cases[] = {
        {"no owner", false, 0, false, "Ошибка при инициализации объекта \"TAISourceMemory\"",
         mcGeneral},
        {"owner, id 0", true, 0, false, "Ошибка при инициализации объекта \"TAISourceMemory\"",
         mcGeneral},
        {"owner, id 2", true, 2, true, "Объект \"TAISourceMemory\" инициализирован", mcDatabase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owner = Make<TAISourceMemory>(Ptr<IAISource>(), 0);
        auto store = Make<TAISourceMemory>(
            c.withOwner ? Ptr<IAISource>(owner.get()) : Ptr<IAISource>(), c.id);
        TMessageRecorder recorder;
        store->OnMessage = recorder.Callback();
        EXPECT_EQ(store->Initialize().get(), c.answer);
        EXPECT_TRUE(store->Initialized);
        ASSERT_EQ(recorder.Messages.size(), 2u);
        EXPECT_EQ(recorder.Messages[0].category, mcGeneral);
        EXPECT_EQ(recorder.Messages[0].type, mtInfo);
        EXPECT_EQ(recorder.Messages[0].Filled(), "Инициализация обекта \"TAISourceMemory\"");
        EXPECT_EQ(recorder.Messages[1].category, c.secondCategory);
        EXPECT_EQ(recorder.Messages[1].type, mtInfo);
        EXPECT_EQ(recorder.Messages[1].Filled(), c.second);
        // Placed stores keep their owner until they are finalised.
        (void)store->Finalize();
    }
}

// LoadConfigs reads the Configs field, not its argument. It fails until Configs is set, and then
// succeeds even when given a null node. The success message is in mcDatabase. LoadFromXml on the
// same node answers false.
TEST(MemoryStore, LoadConfigsReportsAndLoadsFromItsOwnNode) {
    auto store = Make<TAISourceMemory>(Ptr<IAISource>(), 0);
    TMessageRecorder recorder;
    store->OnMessage = recorder.Callback();

    // The argument is not passed on: without Configs the load fails.
    Ptr<IXMLDocument> document;
    auto node = NewRoot(document, "Memory");
    EXPECT_FALSE(store->LoadConfigs(node).get());
    EXPECT_EQ(recorder.Texts(),
              (std::vector<std::string>{"Загрузка конфигураций", "Конфигурации не заданы"}));

    recorder.Messages.clear();
    store->Configs = node;
    EXPECT_TRUE(store->LoadConfigs(Ptr<IXMLNode>()).get());
    EXPECT_EQ(recorder.Texts(),
              (std::vector<std::string>{"Загрузка конфигураций", "Конфигурации загружены"}));
    EXPECT_EQ(recorder.Messages[1].category, mcDatabase);

    EXPECT_FALSE(store->LoadFromXml(node).get());
}

// After Dispose the table is empty, yet GetFreim still hands out the default frame with id 0.
TEST(MemoryStore, DisposeKeepsTheDefaultFrameUsable) {
    auto store = Make<TAISourceMemory>(Ptr<IAISource>(), 0);
    store->Dispose();
    EXPECT_EQ(store->GetCount(), 0);
    Ptr<IAIFreim> frame = store->GetFreim(3);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetId().get(), 0);
}

// On the base store, GetFreim and GetFreimData answer null and NewFreim answers 0. Each logs one
// mcDatabase message naming the function, mtInfo for GetFreimData and mtError for the other two.
// The other calls answer without messages, ResetEntries clears both Entries and EntriesValid, and
// NewId counts up from 0.
TEST(AbstractStore, OperationsOnlyARealStoreSuppliesAnswerFixedValues) {
    auto store = Make<TAISource>(Ptr<IAISource>(), 0);
    TMessageRecorder recorder;
    store->OnMessage = recorder.Callback();

    EXPECT_FALSE(store->GetFreim(1));
    EXPECT_FALSE(store->GetFreimData(1));
    EXPECT_EQ(store->NewFreim(1, 0), 0);
    struct Expected {
        const char* text;
        TMessageType type;
    };
    const Expected expected[] = {
        {"Функция \"GetFreim\" не переопределена", mtError},
        {"Функция \"GetFreimData\" не переопределена", mtInfo},
        {"Функция \"NewFreim\" не переопределена", mtError},
    };
    ASSERT_EQ(recorder.Messages.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(recorder.Messages[i].category, mcDatabase);
        EXPECT_EQ(recorder.Messages[i].type, expected[i].type);
        EXPECT_EQ(recorder.Messages[i].Filled(), expected[i].text);
    }

    // The rest answers quietly.
    recorder.Messages.clear();
    EXPECT_EQ(store->GetCount(), 0);
    EXPECT_EQ(store->NewTypeFrame("Task", 0), 0);
    EXPECT_EQ(store->GetFreimId(0), 0);
    EXPECT_TRUE(store->IsReady());
    store->Entries.push_back({1, 2});
    store->EntriesValid = 1;
    EXPECT_TRUE(store->ResetEntries());
    EXPECT_TRUE(store->Entries.empty());
    EXPECT_EQ(store->EntriesValid, 0);
    auto links = store->NewConnects();
    ASSERT_TRUE(links);
    EXPECT_EQ(links->Count().get(), 0);
    EXPECT_TRUE(recorder.Messages.empty());
    // The identifier counter is the base's own.
    EXPECT_EQ(store->NewId(), 0);
    EXPECT_EQ(store->NewId(), 1);
}
