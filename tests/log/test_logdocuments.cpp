/*
 * Exercises TLogDocuments, a log document that forwards each call to the documents attached by
 * AddDocument, in the order they were attached. Most tests attach logtest::TRecordingDocument
 * instances, which write what they receive into one shared journal as "name: category/type text".
 * That single journal shows both which documents were reached and in what order. The cases cover
 * the answer the fan-out derives from its documents' answers, a failing document that ends the
 * loop, one node identifier shared by every document's copy of a node, and forwarding of signals,
 * configurations and masks. One case places a real TLogFileText ahead of another document.
 */
#include "unLogDocuments.h"

#include "LogReader.h"
#include "LogTestSupport.h"
#include "TempFolder.h"
#include "unLogFile.h"

#include <gtest/gtest.h>

using kiv::Make;
using kiv::Ptr;
using logtest::TRecordingDocument;
using Journal = std::vector<std::string>;

namespace {

// AddDocument takes the ILogDocument interface; this gets it from a concrete document through
// kiv::Supports, so each test keeps typed access to the same object.
Ptr<ILogDocument> AsDocument(TLogDocument* doc) {
    return kiv::Supports<ILogDocument>(doc);
}

} // namespace

TEST(LogFanOut, WithoutDocumentsNothingIsDelivered) {
    auto fan = Make<TLogDocuments>();
    // With no documents attached nothing can take a line, so the wire call answers -1, MessageW
    // answers -1 and the narrow Message answers false.
    EXPECT_EQ(fan->PutMessage(4, 4, "x").get(), -1);
    EXPECT_EQ(fan->MessageW(mcGeneral, mtInfo, "x"), -1);
    EXPECT_FALSE(fan->Message(mcGeneral, mtInfo, "x"));
    // The fan-out itself is also reachable through the ILogDocuments interface.
    EXPECT_TRUE(kiv::Supports<ILogDocuments>(fan));
}

TEST(LogFanOut, AttachesInOrderAndRefusesEmptyDocument) {
    Journal journal;
    auto fan = Make<TLogDocuments>();
    for (int i = 0; i < 3; ++i) {
        // Each document is held here only by this pass's Ptr, which is dropped at the end of the
        // pass.
        auto doc = Make<TRecordingDocument>(&journal, "d" + std::to_string(i));
        // AddDocument answers the index the document takes in the list: 0, 1 and 2 in turn.
        EXPECT_EQ(fan->AddDocument(AsDocument(doc.get())).get(), i);
    }
    // A null document is refused with a failed result and is not added, so the list still holds
    // three.
    EXPECT_TRUE(fan->AddDocument(nullptr).failed());
    EXPECT_EQ(fan->Documents.size(), 3u);

    // The fan-out alone keeps the attached documents alive.
    EXPECT_TRUE(fan->Message(mcNetwork, mtError, "%s", {"up"}));
    // 1/1 are the wire codes the journal shows for mcNetwork and mtError, and "%s" has been filled
    // with "up" before delivery; the entries follow the order of attachment.
    EXPECT_EQ(journal, (Journal{"d0: 1/1 up", "d1: 1/1 up", "d2: 1/1 up"}));
}

TEST(LogFanOut, FileThenTreeEachOnceAndLateDocumentsMissEarlierLines) {
    zemtest::TTempFolder temp;
    const std::string path = temp / "fan.log";
    Journal journal;
    auto fan = Make<TLogDocuments>();
    // Attached first, the file receives every line before any document added later.
    auto file = Make<TLogFileText>(path);
    ASSERT_EQ(fan->AddDocument(AsDocument(file.get())).get(), 0);

    // Only the file is attached at this point, so "early" never reaches the tree.
    EXPECT_TRUE(fan->Message(mcGeneral, mtInfo, "early"));

    // The tree comes second and checks, as the line reaches it, that the file
    // already holds it.
    class TTree : public TRecordingDocument {
    public:
        using TRecordingDocument::TRecordingDocument;
        std::string FilePath;
        std::vector<std::size_t> FileLinesSeen;
        kiv::Result<int> PutMessage(int c, int t, const std::string& text) override {
            // Counts the lines already in the file at the moment the tree is called; a count of 2
            // means the file has written "late" before the fan-out moved on to the tree.
            FileLinesSeen.push_back(zemtest::SplitLogLines(zemtest::ReadFile(FilePath)).size());
            return TRecordingDocument::PutMessage(c, t, text);
        }
    };
    auto tree = Make<TTree>(&journal, "tree");
    tree->FilePath = path;
    ASSERT_EQ(fan->AddDocument(AsDocument(tree.get())).get(), 1);

    // Both documents accept the line and the fan-out answers 1, the answer of the last of them;
    // category 4 and type 2 appear in the file as "Gen" and "WARNING".
    EXPECT_EQ(fan->PutMessage(4, 2, "late").get(), 1);

    const auto lines = zemtest::SplitLogLines(zemtest::ReadFile(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(" INFO    Gen: early")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" WARNING Gen: late")) << lines[1];
    EXPECT_EQ(journal, Journal{"tree: 4/2 late"});
    // A single entry of 2 shows that the tree was called exactly once, after both of the file's
    // lines existed.
    EXPECT_EQ(tree->FileLinesSeen, std::vector<std::size_t>{2});
}

TEST(LogFanOut, AnswerIsLastNonNegativeResult) {
    struct Case {
        const char* name;
        std::vector<int> answers;
        int expected;
    };
    // Each list gives, in attach order, what PutMessage answers for one recording document. For
    // {5, -1} the second document refuses, so the answer stays 5; for {-1, 0} the zero is kept,
    // because only negative answers count as refusals.
    const Case cases[] = {
        {"one delivers", {1}, 1},
        {"later refusal keeps earlier answer", {5, -1}, 5},
        {"zero counts as delivered", {-1, 0}, 0},
        {"last delivering wins", {2, 3}, 3},
        {"none delivers", {-1, -1}, -1},
    };
    for (const Case& c : cases) {
        Journal journal;
        auto fan = Make<TLogDocuments>();
        for (int answer : c.answers)
            (void)fan->AddDocument(
                AsDocument(Make<TRecordingDocument>(&journal, "d", answer).get()));
        EXPECT_EQ(fan->PutMessage(0, 0, "x").get(), c.expected) << c.name;
        // The narrow Message reports delivery as a bool: true exactly when the same documents give
        // a non-negative answer.
        EXPECT_EQ(fan->Message(mcNone, mtNone, "x"), c.expected >= 0) << c.name;
        // Each document journals once for PutMessage and once for Message, which shows that a
        // refusal does not stop the documents after it from being asked.
        EXPECT_EQ(journal.size(), 2 * c.answers.size()) << c.name;
    }
}

TEST(LogFanOut, FailingDocumentEndsTheLoopAndIsReported) {
    Journal journal;
    auto fan = Make<TLogDocuments>();
    auto first = Make<TRecordingDocument>(&journal, "first");
    auto broken = Make<TRecordingDocument>(&journal, "broken");
    auto last = Make<TRecordingDocument>(&journal, "last");
    // Fail makes this document answer with a failed result instead of a count.
    broken->Fail = true;
    for (auto* doc : {first.get(), broken.get(), last.get()})
        (void)fan->AddDocument(AsDocument(doc));

    const auto answer = fan->PutMessage(4, 4, "x");
    EXPECT_TRUE(answer.failed());
    EXPECT_EQ(answer.status().message(), "document failed");
    // "last" is missing from the journal: the loop ends at the failing document instead of
    // skipping it, and the failure comes back with the document's own message.
    EXPECT_EQ(journal, Journal{"first: 4/4 x"});
    // MessageW turns the same failed result into an EKivError exception.
    EXPECT_THROW(fan->MessageW(mcGeneral, mtInfo, "y"), kiv::EKivError);

    // An object reporting through the fan-out never sees the failure.
    class TReporter : public TKivObject {};
    auto reporter = Make<TReporter>();
    reporter->Log = kiv::Supports<ILogNode>(fan);
    // The reporter gets -1, the answer for a line nobody took, instead of the exception that
    // MessageW on the fan-out throws.
    EXPECT_EQ(reporter->MessageW(mcGeneral, mtInfo, "z"), -1);
}

TEST(LogFanOut, MismatchedFormatIsDeliveredUnfilledOnce) {
    Journal journal;
    auto fan = Make<TLogDocuments>();
    (void)fan->AddDocument(AsDocument(Make<TRecordingDocument>(&journal, "d").get()));
    // "%d of %d" needs two arguments but gets one, so the format is passed on as it stands instead
    // of failing; 64/2 are the wire codes of mcAlgorithm and mtWarning.
    EXPECT_TRUE(fan->Message(mcAlgorithm, mtWarning, "%d of %d", {1}));
    EXPECT_EQ(journal, Journal{"d: 64/2 %d of %d"});
}

TEST(LogFanOut, AddNodeGivesOneIdentifierEverywhere) {
    Journal journal;
    auto fan = Make<TLogDocuments>();
    auto empty = Make<TLogDocumentA>(nullptr, "empty");
    auto busy = Make<TLogDocumentA>(nullptr, "busy");
    // busy already holds three nodes, so its own next automatic identifier would be 4.
    for (int i = 0; i < 3; ++i)
        (void)busy->AddNode(0, "old", 0, 0);
    (void)fan->AddDocument(AsDocument(empty.get()));
    (void)fan->AddDocument(AsDocument(busy.get()));
    (void)fan->AddDocument(AsDocument(Make<TLogDocument>(nullptr, "no nodes").get()));

    // The fan-out numbers the node itself: none was made through it before, so the identifier is
    // 1; 5 is the parent and 0 asks for an automatic identifier.
    const Ptr<TLogNode> node = fan->AddNode(0, "t", 5, 0);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->ID, 1);
    EXPECT_EQ(node->OwnerDocument, fan.get());
    for (TLogDocumentA* doc : {empty.get(), busy.get()}) {
        SCOPED_TRACE(doc->Text);
        const Ptr<TLogNode>& copy = doc->Nodes.back();
        // Each copy carries the fan-out's identifier, so one number names the node in every
        // document, even in busy where count + 1 would give 4.
        EXPECT_EQ(copy->ID, 1) << "not the document's own count + 1";
        EXPECT_EQ(copy->ParentID, 5);
        EXPECT_TRUE(copy->Text.ends_with(" t")) << copy->Text;
        // Each copy belongs to the document that holds it, while the node the fan-out returns
        // belongs to the fan-out.
        EXPECT_EQ(copy->OwnerDocument, doc);
    }
}

TEST(LogFanOut, ForwardsSignalsActionsMasksAndConfigs) {
    Journal journal;
    auto fan = Make<TLogDocuments>();
    auto a = Make<TRecordingDocument>(&journal, "a");
    auto b = Make<TRecordingDocument>(&journal, "b");
    (void)fan->AddDocument(AsDocument(a.get()));
    (void)fan->AddDocument(AsDocument(b.get()));

    EXPECT_TRUE(fan->NodeSignal(7).ok());
    EXPECT_TRUE(fan->NodeSignalEx(8).ok());
    EXPECT_TRUE(fan->DocumentActionEx().ok());
    // Without a configuration node and without an argument the fan-out answers
    // false and reports that to its documents; each document is then asked with
    // an empty node all the same.
    EXPECT_FALSE(fan->LoadConfigs(nullptr).get());
    EXPECT_FALSE(fan->SaveConfigs(nullptr).get());
    const std::string noConfigs = std::string("4/1 ") + TKivObject::TextNoConfigs;
    // Each call reaches a and then b before the next call starts; for each configuration call, the
    // 4/1 (Gen, ERROR) message about the missing node goes to both documents before either is
    // asked to load or save.
    EXPECT_EQ(journal, (Journal{"a: signal 7", "b: signal 7", "a: signalEx 8", "b: signalEx 8",
                                "a: actionEx", "b: actionEx", "a: " + noConfigs, "b: " + noConfigs,
                                "a: load empty", "b: load empty", "a: " + noConfigs,
                                "b: " + noConfigs, "a: save empty", "b: save empty"}));

    // SetMasks stores both masks on the fan-out and copies them to every attached document.
    fan->SetMasks(0x1F, 0x6);
    for (TLogDocument* doc :
         {static_cast<TLogDocument*>(fan.get()), static_cast<TLogDocument*>(a.get()),
          static_cast<TLogDocument*>(b.get())}) {
        EXPECT_EQ(doc->CategoryMask, 0x1F);
        EXPECT_EQ(doc->TypeMask, 0x6);
    }
}
