/*
 * Tests log nodes and the documents that keep them. TLogDocumentA numbers automatic nodes as its
 * node count + 1, accepts explicit identifiers, and its FindNode returns the first match. A node's
 * text starts with its creation time. A node sends its messages to its owning document wrapped in
 * "###<NewNode ParentNodeID=…>…</NewNode>". Further cases cover nodes with no document or a freed
 * one, the code setters' tables, and the base TLogDocument, which keeps no nodes and hands lines
 * to its owner or to MessageHandler.
 */
#include "LogTestSupport.h"
#include "unLogGlobals.h"

#include "unDateTime.h"
#include "unKivGlobals.h"

#include <gtest/gtest.h>

using kiv::Make;
using kiv::Ptr;
using logtest::TRecordingDocument;

namespace {

std::string TextAfterStamp(const Ptr<TLogNode>& node) {
    return node ? node->Text.substr(node->Text.find(' ', 11) + 1) : std::string("<none>");
}

} // namespace

TEST(LogNodeTree, AutomaticIdsCountNodesSoExplicitIdsCanRepeat) {
    auto doc = Make<TLogDocumentA>(nullptr, "doc");
    EXPECT_FALSE(doc->FindNode(1)) << "an empty document finds nothing";

    for (int i = 0; i < 3; ++i)
        (void)doc->AddNode(0, "n", 0, 0);
    // Three nodes exist, so the fourth automatic node gets 4.
    EXPECT_EQ(doc->AddNode(0, "fourth", 0, 0)->ID, 4);
    // An explicit identifier, 10, is kept as given, with 2 as the parent.
    EXPECT_EQ(doc->AddNode(0, "explicit", 2, 10)->ID, 10);
    // Five nodes exist, so the next automatic identifier is 6, not 11.
    EXPECT_EQ(doc->AddNode(0, "auto", 0, 0)->ID, 6) << "count + 1, not last id + 1";

    // An explicit id equal to a later automatic one: FindNode answers the first.
    auto dup = Make<TLogDocumentA>(nullptr, "dup");
    (void)dup->AddNode(0, "one", 0, 0);
    (void)dup->AddNode(0, "explicit three", 1, 3);
    (void)dup->AddNode(0, "automatic three", 1, 0);
    // "automatic three" is the third node and gets 3, the same as the explicit one; FindNode
    // returns the earlier node.
    EXPECT_EQ(TextAfterStamp(dup->FindNode(3)), "explicit three");
    EXPECT_FALSE(dup->FindNode(99));

    const Ptr<TLogNode> node = doc->FindNode(10);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->ParentID, 2);
    EXPECT_EQ(node->OwnerDocument, doc.get());
    // GetDocument answers a result holding a pointer, hence the two get calls; it names the same
    // object as the owner.
    EXPECT_EQ(node->GetDocument().get().get(), static_cast<ILogDocument*>(doc.get()));
    EXPECT_EQ(node->Kind, 0);
}

TEST(LogNodeTree, NodeTextStartsWithDateAndTimeOfCreation) {
    auto doc = Make<TLogDocumentA>(nullptr, "doc");
    const kiv::TDateTime before = kiv::Now();
    const Ptr<TLogNode> node = doc->AddNode(0, "a", 0, 0);
    const kiv::TDateTime after = kiv::Now();

    // 21 characters: the 19-character stamp, a space and "a".
    ASSERT_EQ(node->Text.size(), 21u) << node->Text;
    EXPECT_EQ(node->Text.substr(19), " a");
    kiv::TDateTime stamped = 0;
    // "dd.mm.yyyy hh:mm:ss" with the second "mm" being the minute.
    ASSERT_TRUE(kiv::TextToDateTime(node->Text.substr(0, 19), stamped)) << node->Text;
    // TDateTime counts days, so this is one second; the stamp keeps only whole seconds, so it can
    // lie up to a second before `before`.
    const double second = 1.0 / 86400;
    EXPECT_GE(stamped, before - second);
    EXPECT_LE(stamped, after);
}

TEST(LogNodeTree, NodeMessageReachesDocumentAsWireLine) {
    std::vector<std::string> journal;
    auto doc = Make<TRecordingDocument>(&journal, "doc");
    // The node's own identifier, 7, becomes the ParentNodeID of every line it sends.
    const Ptr<TLogNode> node = doc->AddNode(0, "n", 0, 7);

    EXPECT_TRUE(node->Message(mcGeneral, mtWarning, "%s", {"x"}));
    EXPECT_EQ(node->MessageW(mcUser, mtError, "%d%%", {5}), 1);
    // Category and type travel as wire codes (4/2, 256/1), and "%d%%" with 5 becomes "5%" inside
    // the wrapper.
    EXPECT_EQ(journal, (std::vector<std::string>{
                           "doc: 4/2 ###<NewNode ParentNodeID=7>x</NewNode>",
                           "doc: 256/1 ###<NewNode ParentNodeID=7>5%</NewNode>",
                       }));

    // A node raises a mismatched format to the reporting code.
    EXPECT_THROW(node->MessageW(mcGeneral, mtInfo, "%d", {"text"}), kiv::EKivError);

    EXPECT_TRUE(node->NodeSignal(3).ok());
    EXPECT_EQ(journal.back(), "doc: signal 3");
}

TEST(LogNodeTree, NodeWithoutDocumentDeliversNothing) {
    // Made with a null document, the node has nowhere to send lines.
    auto orphan = Make<TLogNode>(nullptr, 0, "orphan", 1);
    EXPECT_FALSE(orphan->Message(mcGeneral, mtInfo, "x"));
    EXPECT_EQ(orphan->MessageW(mcGeneral, mtInfo, "x"), -1);
    EXPECT_EQ(orphan->PutMessage(4, 4, "x").get(), -1);
    // A signal with no document still answers ok.
    EXPECT_TRUE(orphan->NodeSignal(1).ok());

    // A node kept after its document has gone must not reach the freed document.
    std::vector<std::string> journal;
    auto doc = Make<TRecordingDocument>(&journal, "doc");
    Ptr<TLogNode> kept = doc->AddNode(0, "kept", 0, 0);
    // The node's link to its document does not keep the document alive: once doc goes, PutMessage
    // answers -1, GetDocument is empty and nothing reaches the journal.
    doc.reset();
    EXPECT_EQ(kept->PutMessage(4, 4, "late").get(), -1);
    EXPECT_FALSE(kept->GetDocument().get());
    EXPECT_TRUE(journal.empty());
}

TEST(LogNodeTree, CodeSettersIgnoreCodesOutsideTheirTables) {
    struct Case {
        const char* name;
        // Member pointers let one table drive all three setter and getter pairs.
        kiv::Status (ILogNode::*set)(int);
        kiv::Result<int> (ILogNode::*get)();
        int code;
        // Unknown codes leave a fresh node's value, read back as 0.
        int expected; // code read back
    };
    const Case cases[] = {
        {"kind 16", &ILogNode::SetKind, &ILogNode::GetKind, 16, 16},
        {"kind 3 unknown", &ILogNode::SetKind, &ILogNode::GetKind, 3, 0},
        {"kind 4", &ILogNode::SetKind, &ILogNode::GetKind, 4, 4},
        {"category 128", &ILogNode::SetCategory, &ILogNode::GetCategory, 128, 128},
        {"category 3 unknown", &ILogNode::SetCategory, &ILogNode::GetCategory, 3, 0},
        {"type 4", &ILogNode::SetMsgType, &ILogNode::GetMsgType, 4, 4},
        {"type 3 unknown", &ILogNode::SetMsgType, &ILogNode::GetMsgType, 3, 0},
    };
    for (const Case& c : cases) {
        auto node = Make<TLogNode>(nullptr, 0, "", 1);
        Ptr<ILogNode> intf = kiv::Supports<ILogNode>(node);
        ASSERT_TRUE(intf);
        EXPECT_TRUE(((*intf).*c.set)(c.code).ok()) << c.name;
        EXPECT_EQ(((*intf).*c.get)().get(), c.expected) << c.name;
    }

    auto node = Make<TLogNode>(nullptr, 0, "", 1);
    EXPECT_TRUE(node->SetKind(16).ok());
    // Kind code 16 is found at index 1 of its table, and the index is what is stored.
    EXPECT_EQ(node->Kind, 1) << "kind is stored as the index into the code table";
    EXPECT_TRUE(node->SetKind(99).ok());
    EXPECT_EQ(node->Kind, 1) << "unknown code leaves the kind as it was";
    EXPECT_TRUE(node->SetCategory(16).ok());
    // Category code 16 is stored as mcKey.
    EXPECT_EQ(node->Category, mcKey);
}

TEST(LogDocument, IsAlwaysReadyAndSilent) {
    auto doc = Make<TLogDocument>(nullptr, "doc");
    EXPECT_TRUE(doc->Initialize().get());
    // Initialize answers true but leaves Initialized false; Finalize also answers true without the
    // report other objects give.
    EXPECT_FALSE(doc->Initialized);
    EXPECT_TRUE(doc->Finalize().get()) << "unlike other objects, no 'already finalised'";
    EXPECT_FALSE(doc->Initialized);

    // A top-level document delivers nowhere; narrow messages need a handler.
    EXPECT_EQ(doc->PutMessage(4, 4, "x").get(), -1);
    EXPECT_FALSE(doc->Message(mcGeneral, mtInfo, "x"));
    std::vector<std::string> handled;
    // The handler gets category and type as enum values, and the format and its arguments apart,
    // so it can fill them itself; here it records both codes, the raw format and the filled text.
    doc->MessageHandler = [&](TMessageCategory c, TMessageType t, const std::string& f,
                              const kiv::FormatArgs& a) {
        handled.push_back(std::to_string(c) + std::to_string(t) + f + kiv::Format(f, a));
        return true;
    };
    EXPECT_TRUE(doc->Message(mcUser, mtError, "%d", {2}));
    EXPECT_EQ(handled, std::vector<std::string>{"91%d2"});

    EXPECT_FALSE(doc->FindNode(0));
    // The base document keeps no nodes, so AddNode answers null.
    EXPECT_FALSE(doc->AddNode(0, "x", 0, 0)) << "the base document keeps no nodes";
    EXPECT_TRUE(kiv::Supports<ILogDocument>(doc));
}

TEST(LogDocument, MismatchedFormatIsDeliveredUnfilled) {
    std::vector<std::string> journal;
    auto owner = Make<TRecordingDocument>(&journal, "owner");
    // Made with an owner, the child hands its lines to the owner.
    auto doc = Make<TLogDocument>(owner.get(), "child");
    EXPECT_EQ(doc->MessageW(mcSetup, mtInfo, "%d items", {"many"}), 1);
    EXPECT_EQ(doc->MessageW(mcSetup, mtInfo, "%d items", {3}), 1);
    // A mismatched argument leaves "%d items" unfilled instead of raising as a node does, and both
    // calls get the owner's answer, 1; 2/4 are mcSetup and mtInfo.
    EXPECT_EQ(journal, (std::vector<std::string>{"owner: 2/4 %d items", "owner: 2/4 3 items"}));
}
