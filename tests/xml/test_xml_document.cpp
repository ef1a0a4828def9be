// The libxml2 document component: loading, white space, encodings, saving and
// the lifetime of nodes.

#include "unXmlDocument.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

using kiv::EKivError;
using kiv::Ptr;
using zemtest::ReadFile;
using zemtest::TTempFolder;
using zemtest::WriteFile;

namespace {

const std::string Declaration1251 = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n";

// Returns a new document filled from the file at path, so a test can load and inspect in one
// expression.
Ptr<IXMLDocument> LoadedFrom(const std::string& path) {
    Ptr<IXMLDocument> doc = NewXMLDocument();
    doc->LoadFromFile(path);
    return doc;
}

// Names of the entries of a folder, sorted.
std::vector<std::string> FolderEntries(const std::string& path) {
    // Collects the bare file names in the folder, without their paths.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted to make the list comparable
    // with an expected vector.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Loaded indentation text nodes are kept as they were, and a new child is appended after the last
// one with no indentation of its own.
TEST(XmlDom, KeepsLoadedWhiteSpaceAndAppendsWithoutIndentation) {
    TTempFolder dir;
    const std::string file = dir / "a.config";
    WriteFile(file, Declaration1251 + "<Config>\n  <FormMain>\n    <Left>10</Left>\n  </FormMain>\n"
                                      "</Config>\n");
    Ptr<IXMLDocument> doc = LoadedFrom(file);
    Ptr<IXMLNode> form = doc->DocumentElement()->FindElement("FormMain");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->FindElement("Left")->Text(), "10");
    // The new Top element goes after FormMain's closing "\n  " text node. So in the saved file "
    // <Top>5</Top>" follows the Left line, and "</FormMain>" directly follows "</Top>".
    form->AddChild("Top")->SetText("5");
    doc->SaveToFile(file);
    EXPECT_EQ(ReadFile(file), Declaration1251 + "<Config>\n  <FormMain>\n    <Left>10</Left>\n"
                                                "  <Top>5</Top></FormMain>\n</Config>\n");
}

// Text read from a Windows-1251 file comes back as UTF-8. The declared encoding is kept and used
// again when saving.
TEST(XmlDom, ReadsAndWritesWindows1251Files) {
    TTempFolder dir;
    const std::string file = dir / "cp.config";
    // "Привет" in Windows-1251.
    WriteFile(file, Declaration1251 + "<Config><Name>\xCF\xF0\xE8\xE2\xE5\xF2</Name></Config>");
    Ptr<IXMLDocument> doc = LoadedFrom(file);
    Ptr<IXMLNode> name = doc->DocumentElement()->FindElement("Name");
    EXPECT_EQ(name->Text(), "Привет");
    // Encoding reports the name as written in the declaration.
    EXPECT_EQ(doc->Encoding(), "Windows-1251");

    // A character outside the code page survives as a character reference.
    name->SetText("Мир 中");
    // The document still carries Windows-1251, so SaveToFile writes in that code page.
    doc->SaveToFile(file);
    const std::string bytes = ReadFile(file);
    // 中 has no byte in Windows-1251, so it is written as &#20013;, the decimal form of its code
    // point. The Cyrillic letters stay single bytes.
    EXPECT_NE(bytes.find("<Name>\xCC\xE8\xF0 &#20013;</Name>"), std::string::npos) << bytes;
    // Loading the saved file turns the reference back into the same character, so the text
    // survives the round trip.
    EXPECT_EQ(LoadedFrom(file)->DocumentElement()->FindElement("Name")->Text(), "Мир 中");
}

// The string given to LoadFromXml is taken as UTF-8 even though its declaration names
// Windows-1251.
TEST(XmlDom, ReadsTextInMemoryAsUtf8WhateverItsDeclarationSays) {
    Ptr<IXMLDocument> doc = NewXMLDocument();
    doc->LoadFromXml("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n"
                     "<program name=\"Пример\">Привет &amp; <b/></program>\r\n");
    Ptr<IXMLNode> root = doc->DocumentElement();
    EXPECT_EQ(root->Attribute("name"), "Пример");
    // Xml gives only the element's own markup: the declaration and the trailing CR LF are left
    // out, and &amp; stays escaped.
    EXPECT_EQ(root->Xml(), "<program name=\"Пример\">Привет &amp; <b/></program>");
}

// A load that fails throws, prints nothing, and leaves the document without a tree.
TEST(XmlDom, TextThatIsNotWellFormedLeavesTheDocumentInactive) {
    Ptr<IXMLDocument> doc = NewXMLDocument();
    // The capture checks that the parser's error report is not printed to standard error.
    testing::internal::CaptureStderr();
    EXPECT_THROW(doc->LoadFromXml("<program>\n  <a></b>\n</program>"), EKivError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Active is false after the failed load.
    EXPECT_FALSE(doc->Active());
    try {
        // Asking an inactive document for its root must throw and must not return null.
        doc->DocumentElement();
        FAIL() << "an inactive document has no root";
    } catch (const EKivError& e) {
        EXPECT_NE(std::string(e.what()).find("line 2, column"), std::string::npos) << e.what();
    }
}

// Node pointers that a test still holds stay usable after SetText or RemoveChild takes them out of
// the tree, and after the document itself is released.
TEST(XmlDom, NodesStayValidWhileReferenced) {
    Ptr<IXMLDocument> doc = NewXMLDocument();
    doc->LoadFromXml("<Config><A>one<B/></A><C/></Config>");
    Ptr<IXMLNode> root = doc->DocumentElement();
    Ptr<IXMLNode> a = root->FindElement("A");
    Ptr<IXMLNode> oldText = a->Child(0);
    Ptr<IXMLNode> b = a->FindElement("B");
    ASSERT_TRUE(oldText && b);

    // SetText replaces every child of A, both the text "one" and B, with one text node.
    a->SetText("two");
    EXPECT_EQ(a->Text(), "two");
    EXPECT_EQ(a->ChildCount(), 1);
    // The replaced text node still holds its old value.
    EXPECT_EQ(oldText->Text(), "one");
    EXPECT_EQ(b->NodeName(), "B");
    // B still exists but has been detached, so it has no parent.
    EXPECT_FALSE(b->ParentNode());

    Ptr<IXMLNode> c = root->FindElement("C");
    // The first removal returns true. The second returns false because C is no longer a child.
    EXPECT_TRUE(root->RemoveChild(c));
    EXPECT_FALSE(root->RemoveChild(c));
    EXPECT_FALSE(root->FindElement("C"));
    EXPECT_EQ(c->NodeName(), "C");

    // Dropping the tree and the document leaves the referenced nodes whole.
    doc->SetActive(false);
    // The node keeps its owner document reachable, so owner stays valid after doc.reset().
    Ptr<IXMLDocument> owner = a->OwnerDocument();
    // Only the test's own pointer to the document is dropped here.
    doc.reset();
    EXPECT_FALSE(owner->Active());
    EXPECT_EQ(a->Text(), "two");
    // The held root still prints its subtree as it was last changed: A holds "two", and neither B
    // nor C is in it.
    EXPECT_EQ(root->Xml(), "<Config><A>two</A></Config>");
}

// Names of the children of node, walked by siblings and by index.
std::vector<std::string> SiblingNames(const Ptr<IXMLNode>& node) {
    // Walks the children by FirstChild and NextSibling until the null that follows the last child.
    std::vector<std::string> names;
    for (Ptr<IXMLNode> child = node->FirstChild(); child; child = child->NextSibling())
        names.push_back(child->NodeName());
    return names;
}

// Walks the same children by Child(i) for 0 to ChildCount()-1, so the two lists can be compared.
std::vector<std::string> IndexNames(const Ptr<IXMLNode>& node) {
    std::vector<std::string> names;
    for (int i = 0; i < node->ChildCount(); ++i)
        names.push_back(node->Child(i)->NodeName());
    return names;
}

// Sibling links and indexes must agree after removals, additions and SetText. Node names follow
// libxml2: "#text" and "#comment".
TEST(XmlDom, SiblingsAndIndexesFollowTheTreeAsItChanges) {
    using Names = std::vector<std::string>;
    Ptr<IXMLDocument> doc = NewXMLDocument();
    doc->LoadFromXml("<r>a<b/><!--c--><d>e</d></r>");
    Ptr<IXMLNode> root = doc->DocumentElement();
    EXPECT_EQ(SiblingNames(root), (Names{"#text", "b", "#comment", "d"}));
    EXPECT_EQ(IndexNames(root), SiblingNames(root));
    // Indexes past the last child, and negative indexes, give null rather than throwing.
    EXPECT_FALSE(root->Child(4));
    EXPECT_FALSE(root->Child(-1));
    EXPECT_FALSE(root->FindElement("b")->FirstChild());
    EXPECT_FALSE(root->FindElement("d")->NextSibling());
    // The same node whichever way it is reached.
    EXPECT_EQ(root->Child(3).get(), root->FindElement("d").get());
    // Out of order after a loop: counted again from the first.
    EXPECT_EQ(root->Child(3)->NodeName(), "d");
    // Going from index 3 back to index 1 must still give the right node.
    EXPECT_EQ(root->Child(1)->NodeName(), "b");

    // Changes made while a place among the children is remembered.
    Ptr<IXMLNode> b = root->FindElement("b");
    // This puts the remembered position at index 2 before B, which comes earlier, is removed.
    ASSERT_EQ(root->Child(2)->NodeName(), "#comment");
    // Removing B shifts every later child down by one.
    ASSERT_TRUE(root->RemoveChild(b));
    EXPECT_FALSE(b->NextSibling());
    EXPECT_EQ(root->ChildCount(), 3);
    // Index 2 now has to mean D, not the comment that sat there before the removal.
    EXPECT_EQ(root->Child(2)->NodeName(), "d");
    // The appended child must show up both in the index walk and in the sibling walk.
    root->AddChild("f");
    EXPECT_EQ(IndexNames(root), (Names{"#text", "#comment", "d", "f"}));
    EXPECT_EQ(SiblingNames(root), IndexNames(root));
    Ptr<IXMLNode> d = root->Child(2);
    // An empty text leaves D with no children at all, not with one empty text node.
    d->SetText("");
    EXPECT_EQ(d->ChildCount(), 0);
    EXPECT_FALSE(d->Child(0));
    // SetText on an element that has mixed children keeps only the new text node.
    root->SetText("only");
    EXPECT_EQ(IndexNames(root), (Names{"#text"}));
    EXPECT_EQ(SiblingNames(root), IndexNames(root));
}

// SetText refuses text that XML 1.0 cannot carry. Accepted text must come back unchanged through a
// file saved in Windows-1251.
TEST(XmlDom, SetTextRefusesWhatXmlCannotHold) {
    struct Row {
        const char* name;
        std::string text;
        bool accepted;
    };
    // The three refused characters below each byte class are ones XML 1.0 does not allow, and the
    // accepted rows cover escaping and a character with no Windows-1251 byte.
    const Row rows[] = {
        {"control character", "a\x01z", false},
        {"vertical tab", "a\x0Bz", false},
        {"truncated UTF-8", "a\xC3", false},
        {"overlong UTF-8", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"U+FFFF", "\xEF\xBF\xBF", false},
        {"tab, line feed, carriage return", "a\tb\nc\rd", true},
        {"markup characters", "<&>\"'", true},
        {"outside the BMP", "\xF0\x9F\x98\x80", true},
    };
    TTempFolder dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ptr<IXMLDocument> doc = NewXMLDocument();
        // SetActive(true) gives an empty document that can be built up without loading anything.
        doc->SetActive(true);
        doc->SetEncoding("Windows-1251");
        Ptr<IXMLNode> value = doc->AddChild("Config")->AddChild("Value");
        // A refused text throws at SetText, so nothing reaches the saved file.
        if (!row.accepted) {
            EXPECT_THROW(value->SetText(row.text), EKivError);
            continue;
        }
        value->SetText(row.text);
        // Each accepted row overwrites the same file, and then it is reloaded for the comparison.
        doc->SaveToFile(dir / "t.config");
        EXPECT_EQ(LoadedFrom(dir / "t.config")->DocumentElement()->FindElement("Value")->Text(),
                  row.text);
    }
}

// AddChild refuses a second root, names that are not valid XML names, and names the declared
// encoding cannot write.
TEST(XmlDom, AddChildRefusesNamesTheFileCannotHold) {
    Ptr<IXMLDocument> doc = NewXMLDocument();
    doc->SetActive(true);
    doc->SetEncoding("Windows-1251");
    Ptr<IXMLNode> root = doc->AddChild("Config");
    // The document already has a root, so adding a second one throws.
    EXPECT_THROW(doc->AddChild("Second"), EKivError);
    // From left to right: empty, starting with a digit, containing a space, containing '<', and a
    // valid name that has no Windows-1251 bytes.
    for (const char* bad : {"", "1st", "a b", "a<b", "中"})
        EXPECT_THROW(root->AddChild(bad), EKivError) << bad;
    // A Cyrillic name can be written in Windows-1251, so it is accepted.
    EXPECT_EQ(root->AddChild("Имя")->NodeName(), "Имя");
    // Only the Cyrillic child was added, so every refused call left the tree unchanged.
    EXPECT_EQ(root->ChildCount(), 1);
}

// A save either writes the whole file or leaves the old file unchanged. It also leaves no other
// file behind in the folder.
TEST(XmlDom, SaveReplacesTheFileWholeOrNotAtAll) {
    TTempFolder dir;
    const std::string file = dir / "whole.config";
    WriteFile(file, "old bytes");
    Ptr<IXMLDocument> doc = NewXMLDocument();
    doc->SetActive(true);
    // 100000 bytes of text is far over the 4096-byte file size limit set below, so the write must
    // fail partway through.
    doc->AddChild("Config")->SetText(std::string(100000, 'x'));

    // A write that runs out of room midway fails, and the old file is untouched.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // When a write goes past RLIMIT_FSIZE, the process is sent SIGXFSZ, and by default that ends
    // the process. Ignoring the signal makes the write fail with an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The save must report the failed write as an EKivError.
    EXPECT_THROW(doc->SaveToFile(file), EKivError);
    // The limit and the handler are put back before anything else writes files.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(ReadFile(file), "old bytes");
    // Only the original file is in the folder, so no partly written file was left next to it.
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"whole.config"});

    doc->SaveToFile(file);
    // With the limit lifted, the same document saves in full: all 100000 bytes of text are read
    // back.
    EXPECT_EQ(LoadedFrom(file)->DocumentElement()->Text().size(), 100000u);
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"whole.config"});

    // A folder in the way is an error, not a crash.
    EXPECT_THROW(doc->SaveToFile(dir.Path()), EKivError);
}

// An entity declared with SYSTEM is kept as a reference and is never replaced by the content of
// the file it names.
TEST(XmlDom, ExternalEntitiesAreNeverLoaded) {
    TTempFolder dir;
    WriteFile(dir / "secret.txt", "SECRET");
    const std::string file = dir / "entity.config";
    // The entity points at a file that really exists next to the document, so loading it would be
    // possible and would show up in the tree.
    WriteFile(file, "<?xml version=\"1.0\"?>\n<!DOCTYPE Config [<!ENTITY e SYSTEM \"" +
                        (dir / "secret.txt") + "\">]>\n<Config><A>&e;</A></Config>\n");
    Ptr<IXMLDocument> doc = LoadedFrom(file);
    Ptr<IXMLNode> a = doc->DocumentElement()->FindElement("A");
    // The file's content appears nowhere in the serialized tree.
    EXPECT_EQ(doc->DocumentElement()->Xml().find("SECRET"), std::string::npos);
    // A holds an entity reference node, not text, so it is not a text element.
    EXPECT_FALSE(a->IsTextElement());
    // Text on an element that is not a text element throws instead of returning an empty string.
    EXPECT_THROW(a->Text(), EKivError);
}
