/*
 * Checks the frame classes through their own methods and interfaces: how Initialize locks the
 * identifier and the store, how Finalize clears a frame, how messages reach OnMessage unformatted,
 * and how frames and link lists read and write XML. Frames are built with Make on no store or on
 * an in-memory one from NewStore, and XML through the shared helpers NewRoot and ParseRoot. Two
 * link-list subclasses replace a method or two each, to see what the base XML reading calls and
 * what its writing puts out.
 */
#include "aiBase.h"
#include "aiSourceMemory.h"

#include "FramesTestSupport.h"
#include "MessageRecorder.h"
#include "unXml3.h"

#include <gtest/gtest.h>

#include <cstdint>

using kiv::Make;
using kiv::Ptr;
using zemtest::TMessageRecorder;

namespace {

// An in-memory store with no parent and id 0.
Ptr<IAISource> NewStore() {
    return Make<TAISourceMemory>(Ptr<IAISource>(), 0);
}

// A link list that records what its XML reading hands to Add.
class TRecordingConnects : public TAI_Connects {
public:
    // Records each identifier the XML reading passes and answers its index.
    kiv::Result<int> Add(std::int64_t freimId) override {
        added.push_back(freimId);
        return static_cast<int>(added.size()) - 1;
    }
    std::vector<std::int64_t> added;

protected:
    // Protected constructor with Make as friend: instances come only through Make.
    TRecordingConnects() = default;
    template <class T, class... A> friend Ptr<T> kiv::Make(A&&... args);
};

// A link list that answers two links, as a real one would.
class TTwoLinks : public TAI_Connects {
public:
    // Answers ids 12 and -5 for the writing check, without storing anything.
    kiv::Result<int> Count() override { return 2; }
    kiv::Result<std::int64_t> GetItem(int index) override {
        return index == 0 ? std::int64_t{12} : std::int64_t{-5};
    }

protected:
    TTwoLinks() = default;
    template <class T, class... A> friend Ptr<T> kiv::Make(A&&... args);
};

} // namespace

// Initialize answers true only with a store and an id above 0, yet sets Initialized in every case;
// a second call answers true and keeps the id.
TEST(FramePlacement, InitializeAnswersWhetherPlacedAndAlwaysInitialises) {
    struct Case {
        const char* name;
        bool withStore;
        std::int64_t id;
        bool answer;
    };
    const Case cases[] = {
        {"no store, id 5", false, 5, false},
        {"store, id 0", true, 0, false},
        {"store, negative id", true, -3, false},
        {"store, id 1", true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto frame = Make<TAIFreim>(c.withStore ? NewStore() : Ptr<IAISource>(), c.id);
        EXPECT_EQ(frame->Initialize().get(), c.answer);
        EXPECT_TRUE(frame->Initialized);
        // A second Initialize answers true and changes nothing.
        EXPECT_TRUE(frame->Initialize().get());
        EXPECT_EQ(frame->ID, c.id);
    }
}

// Before Initialize, AssignId changes the id; after it, SetId, AssignId and AttachToStore have no
// effect, while SetSource, SetType and SetDateTimeCreate still apply.
TEST(FramePlacement, InitialisationBlocksIdAndStoreButNotTheOtherSetters) {
    auto frame = Make<TAIFreim>(Ptr<IAISource>(), 5);
    frame->AssignId(6);
    EXPECT_EQ(frame->ID, 6);
    (void)frame->Initialize();

    Ptr<IAIFreim> outside(frame.get());
    // The call succeeds, as Check shows, but the id stays 6.
    outside->SetId(9).Check();
    frame->AssignId(10);
    EXPECT_EQ(outside->GetId().get(), 6);

    auto store = NewStore();
    frame->AttachToStore(store);
    EXPECT_FALSE(frame->Source);
    outside->SetSource(store).Check();
    EXPECT_EQ(outside->GetSource().get(), store);
    outside->SetType(4).Check();
    outside->SetDateTimeCreate(1.5).Check();
    EXPECT_EQ(outside->GetType().get(), 4);
    EXPECT_EQ(outside->GetDateTimeCreate().get(), 1.5);
    EXPECT_EQ(outside->GetIdText().get(), "6");
}

// Finalize resets id, type, time and store and clears Initialized, so AssignId takes effect again.
TEST(FramePlacement, FinalizeClearsTheFrame) {
    auto store = NewStore();
    auto frame = Make<TAIFreim>(Ptr<IAISource>(), 0);
    frame->AttachToStore(store);
    // A negative id is taken before initialisation and shown as -7.
    frame->AssignId(-7);
    EXPECT_EQ(frame->GetIdText().get(), "-7");
    frame->AssignId(3);
    frame->Type = 128;
    frame->DateTimeCreate = 39000;
    EXPECT_TRUE(frame->Initialize().get());

    EXPECT_TRUE(frame->Finalize().get());
    EXPECT_FALSE(frame->Initialized);
    EXPECT_EQ(frame->ID, 0);
    EXPECT_EQ(frame->Type, 0);
    EXPECT_EQ(frame->DateTimeCreate, 0);
    EXPECT_FALSE(frame->Source);
    // Cleared frames take a new identifier again.
    frame->AssignId(4);
    EXPECT_EQ(frame->ID, 4);
}

// Format and arguments reach the receiver unfilled; Message answers whether the receiver gave
// nonzero, and MessageW passes on its number.
TEST(FrameMessages, GoUnformattedToOnMessage) {
    auto frame = Make<TAIFreim>(Ptr<IAISource>(), 0);
    // Without a receiver nothing is raised, even for a format that does not match.
    EXPECT_FALSE(frame->Message(mcGeneral, mtError, "%d %d", {"text"}));
    EXPECT_EQ(frame->MessageW(mcGeneral, mtError, "%d %d", {"text"}), 0);

    TMessageRecorder recorder;
    frame->OnMessage = recorder.Callback(7);
    EXPECT_TRUE(frame->Message(mcKey, mtWarning, "a %s b %d", {"x", 2}));
    // A format that does not fit its arguments still reaches the receiver as it is.
    EXPECT_EQ(frame->MessageW(mcUser, mtInfo, "%d %d", {"mismatch"}), 7);
    ASSERT_EQ(recorder.Messages.size(), 2u);
    EXPECT_EQ(recorder.Messages[0].category, mcKey);
    EXPECT_EQ(recorder.Messages[0].type, mtWarning);
    EXPECT_EQ(recorder.Messages[0].format, "a %s b %d");
    EXPECT_EQ(recorder.Messages[0].args, (kiv::FormatArgs{"x", 2}));
    EXPECT_EQ(recorder.Messages[1].format, "%d %d");

    // A receiver that answers 0 makes Message false; one that raises is swallowed.
    frame->OnMessage = recorder.Callback(0);
    EXPECT_FALSE(frame->Message(mcGeneral, mtInfo, "x"));
    frame->OnMessage = [](TMessageCategory, TMessageType, const std::string&,
                          const kiv::FormatArgs&) -> int { throw kiv::EKivError("receiver"); };
    // The thrown error is caught inside: false and 0.
    EXPECT_FALSE(frame->Message(mcGeneral, mtInfo, "x"));
    EXPECT_EQ(frame->MessageW(mcGeneral, mtInfo, "x"), 0);
}

// The base Prepare answers false and reports an error with its own name filled in.
TEST(FrameMessages, PrepareReportsThatItIsNotOverridden) {
    auto frame = Make<TAIFreim>(Ptr<IAISource>(), 0);
    TMessageRecorder recorder;
    frame->OnMessage = recorder.Callback();
    EXPECT_FALSE(frame->Prepare());
    ASSERT_EQ(recorder.Messages.size(), 1u);
    EXPECT_EQ(recorder.Messages[0].category, mcGeneral);
    EXPECT_EQ(recorder.Messages[0].type, mtError);
    EXPECT_EQ(recorder.Messages[0].format, "Функция \"%s\" не переопределена");
    EXPECT_EQ(recorder.Messages[0].Filled(), "Функция \"Prepare\" не переопределена");
}

// Six child elements in a fixed order; the name holds <, > and & to check that escaping survives
// the trip.
TEST(FrameXml, NamedFrameRoundTrip) {
    auto frame = Make<TAIFreimNamed>(Ptr<IAISource>(), 0);
    frame->ID = 42;
    frame->Type = 128;
    frame->DateTimeCreate = kiv::EncodeDateTime(2007, 3, 5, 14, 7, 9, 0);
    frame->Name = "Задача <1> & co";
    frame->Title = "Заголовок";
    frame->Description = "Описание";

    Ptr<IXMLDocument> document;
    auto node = NewRoot(document, "frame");
    ASSERT_TRUE(frame->SaveToXml(node).get());
    EXPECT_EQ(ChildElementNames(node), (std::vector<std::string>{"ID", "DateTimeCreate", "Type",
                                                                 "Description", "Name", "Title"}));

    // Through text and back, as a file would carry it.
    Ptr<IXMLDocument> reread;
    // Written out as text and parsed again, so escaping and the number texts are tested, not only
    // the node tree.
    auto loaded = ParseRoot(reread, document->Xml());
    auto copy = Make<TAIFreimNamed>(Ptr<IAISource>(), 0);
    ASSERT_TRUE(copy->LoadFromXml(loaded).get());
    EXPECT_EQ(copy->ID, 42);
    EXPECT_EQ(copy->Type, 128);
    EXPECT_DOUBLE_EQ(copy->DateTimeCreate, frame->DateTimeCreate);
    EXPECT_EQ(copy->Name, frame->Name);
    EXPECT_EQ(copy->Title, frame->Title);
    EXPECT_EQ(copy->Description, frame->Description);
}

// ID and Type are written as signed 32-bit text: 2^32 + 7 keeps 7, 0xFFFFFFFF becomes -1 and reads
// back as -1, and 2147483647 survives intact.
TEST(FrameXml, IdentifiersTravelAsTheirLow32Bits) {
    struct Case {
        const char* name;
        std::int64_t id;
        const char* text;
        std::int64_t readBack;
    };
    const Case cases[] = {
        {"above 32 bits", (std::int64_t{1} << 32) + 7, "7", 7},
        {"minus one", -1, "-1", -1},
        {"high bit set", 0xFFFFFFFFLL, "-1", -1},
        {"largest 32-bit", 2147483647, "2147483647", 2147483647},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto frame = Make<TAIFreim>(Ptr<IAISource>(), c.id);
        // Type gets the same value, to show it is cut the same way.
        frame->Type = c.id;
        Ptr<IXMLDocument> document;
        auto node = NewRoot(document);
        ASSERT_TRUE(frame->SaveToXml(node).get());
        EXPECT_EQ(node->FindElement("ID")->Text(), c.text);
        EXPECT_EQ(node->FindElement("Type")->Text(), c.text);
        auto copy = Make<TAIFreim>(Ptr<IAISource>(), 0);
        ASSERT_TRUE(copy->LoadFromXml(node).get());
        EXPECT_EQ(copy->ID, c.readBack);
        EXPECT_EQ(copy->Type, c.readBack);
    }
}

// Loading starts from a cleared frame: the unreadable ID gives 0, the absent Type and time give 0,
// and the store is dropped; Name is read while the absent Title keeps its value, and an empty
// Connects is added to the node.
TEST(FrameXml, LoadingClearsTheFrameAndKeepsNamedTextsThatAreMissing) {
    Ptr<IXMLDocument> document;
    auto node = ParseRoot(document, "<f><ID>twelve</ID><Name>N</Name></f>");
    auto frame = Make<TAIFreimNamed>(NewStore(), 9);
    frame->Type = 3;
    frame->DateTimeCreate = 5;
    frame->Title = "kept";
    ASSERT_TRUE(frame->LoadFromXml(node).get());
    EXPECT_EQ(frame->ID, 0); // unreadable: the default
    EXPECT_EQ(frame->Type, 0);
    EXPECT_EQ(frame->DateTimeCreate, 0);
    EXPECT_FALSE(frame->Source);
    EXPECT_EQ(frame->Name, "N");
    EXPECT_EQ(frame->Title, "kept");
    // The missing "Connects" has been added, empty.
    auto links = node->FindElement("Connects");
    ASSERT_TRUE(links);
    EXPECT_EQ(links->ChildCount(), 0);
}

// A null node: both answer false and the frame is left as it was.
TEST(FrameXml, EmptyNodeAnswersFalseAndLeavesTheFrame) {
    auto frame = Make<TAIFreimNamed>(Ptr<IAISource>(), 8);
    frame->Name = "n";
    EXPECT_FALSE(frame->LoadFromXml(Ptr<IXMLNode>()).get());
    EXPECT_FALSE(frame->SaveToXml(Ptr<IXMLNode>()).get());
    EXPECT_EQ(frame->ID, 8);
    EXPECT_EQ(frame->Name, "n");
}

// A Type element with a child element cannot take the value, so the save fails; ID, written before
// it, keeps its text.
TEST(FrameXml, ValueThatCannotBeWrittenFailsTheSave) {
    Ptr<IXMLDocument> document;
    auto node = ParseRoot(document, "<f><Type><x/></Type></f>");
    auto frame = Make<TAIFreim>(Ptr<IAISource>(), 3);
    auto saved = frame->SaveToXml(node);
    EXPECT_TRUE(saved.failed());
    // What came before the failing value stays written.
    EXPECT_EQ(node->FindElement("ID")->Text(), "3");
}

// Only Connect elements with an IdFreim child are read: bare text, other element names and an
// unreadable IdFreim are skipped, so Add sees 3 and -1. Writing makes one Connect per link, with
// the id as its text.
TEST(FrameXml, LinkListsReadIdFreimAndWriteTheIdentifierAsText) {
    Ptr<IXMLDocument> document;
    auto node = ParseRoot(document, "<Connects>"
                                    "<Connect><IdFreim>3</IdFreim></Connect>"
                                    "<Connect>4</Connect>"
                                    "<Other><IdFreim>5</IdFreim></Other>"
                                    "<Connect><IdFreim>-1</IdFreim></Connect>"
                                    "<Connect><IdFreim>oops</IdFreim></Connect>"
                                    "</Connects>");
    auto reader = Make<TRecordingConnects>();
    ASSERT_TRUE(reader->LoadFromXml(node).get());
    EXPECT_EQ(reader->added, (std::vector<std::int64_t>{3, -1}));
    EXPECT_FALSE(reader->LoadFromXml(Ptr<IXMLNode>()).get());

    Ptr<IXMLDocument> target;
    auto out = NewRoot(target, "Connects");
    auto writer = Make<TTwoLinks>();
    ASSERT_TRUE(writer->SaveToXml(out).get());
    ASSERT_EQ(out->ChildCount(), 2);
    EXPECT_EQ(out->Child(0)->NodeName(), "Connect");
    EXPECT_EQ(out->Child(0)->Text(), "12");
    EXPECT_EQ(out->Child(1)->Text(), "-5");
}

// A frame holding a base link list writes Connects, empty because the base list counts 0.
TEST(FrameXml, FrameWithALinkListWritesAnEmptyConnects) {
    auto frame = Make<TAIFreim>(Ptr<IAISource>(), 1);
    frame->Connects = Make<TAI_Connects>();
    Ptr<IXMLDocument> document;
    auto node = NewRoot(document);
    ASSERT_TRUE(frame->SaveToXml(node).get());
    auto links = node->FindElement("Connects");
    ASSERT_TRUE(links);
    EXPECT_EQ(links->ChildCount(), 0);
    EXPECT_TRUE(frame->GetConnects().get());
}

// The base list has fixed answers and stores nothing but its list id.
TEST(FrameLinks, AnswersFixedValues) {
    auto links = Make<TAI_Connects>();
    Ptr<IAILinks> list(links.get());
    EXPECT_EQ(list->Add(5).get(), -1);
    EXPECT_FALSE(list->Clear().get());
    EXPECT_FALSE(list->Remove(5).get());
    EXPECT_FALSE(list->Delete(0).get());
    EXPECT_EQ(list->GetItem(0).get(), 0);
    EXPECT_EQ(list->IndexOf(5).get(), -1);
    EXPECT_EQ(list->Count().get(), 0);
    EXPECT_FALSE(list->SpareA(0).get());
    EXPECT_FALSE(list->SpareB(0).get());
    EXPECT_FALSE(list->SpareC(0, 1).get());
    list->SetListId(77).Check();
    EXPECT_EQ(list->GetListId().get(), 77);
}

// A store answers the frame, store and object interfaces; a frame answers the frame one but not
// the store one.
TEST(FrameInterfaces, AreFoundByIdentifier) {
    auto store = Make<TAISourceMemory>(Ptr<IAISource>(), 0);
    EXPECT_TRUE(kiv::Supports<IAIFreim>(store.get()));
    EXPECT_TRUE(kiv::Supports<IAISource>(store.get()));
    EXPECT_TRUE(kiv::Supports<IKivObject>(store.get()));
    auto frame = Make<TAIFreim>(Ptr<IAISource>(), 0);
    EXPECT_TRUE(kiv::Supports<IAIFreim>(frame.get()));
    EXPECT_FALSE(kiv::Supports<IAISource>(frame.get()));
    auto links = Make<TAI_Connects>();
    EXPECT_TRUE(kiv::Supports<IAILinks>(links.get()));
}
