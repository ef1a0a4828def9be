// The language at the code tabs' editor: problems underlined and marked in
// the gutter as one types (and gone when fixed), the newest text's analysis
// winning, completion, the end tag after '>', definition, rename as one undo
// step; in the window, the outline of the samples and the problems list.

#include "uiTestSupport.h"

#include "unAsk.h"
#include "unCodeEditor.h"
#include "unDocuments.h"
#include "unKivControl.h"
#include "unLanguageClient.h"
#include "zemfDeveloper.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QTest>
#include <QTextBlock>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using TLineMark = TCodeEditor::TLineMark;

class EditorLanguage : public ::testing::Test {
protected:
    // The ASSERT ends the set-up if the tab cannot be built. The editor is taken only after Build,
    // and the client is attached to that editor.
    void SetUp() override {
        page->resize(640, 400);
        ASSERT_TRUE(tab.Build().get());
        editor = tab.Memo;
        client = new TLanguageClient(editor);
    }
    // Tests may swap in their own askers, as the F2 test does with Text. Restoring the defaults
    // keeps that asker from reaching later tests.
    void TearDown() override { kiv::ui::Askers() = kiv::ui::DefaultAskers(); }

    // Keys, Ctrl+Space popups and mouse clicks need the page shown, active and focused on the
    // editor. The wait fails the test if the window never becomes active.
    void ShowActive() {
        page->show();
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
        editor->setFocus();
    }
    // The text in, analysed.
    void SetText(const QString& text) {
        editor->SetDocumentText(text);
        ASSERT_TRUE(Analysed());
    }
    // Both conditions are needed: an analysis of older text can finish, so not busy alone does not
    // mean the current text was analysed. The result is false if WaitUntil gives up.
    bool Analysed() {
        return WaitUntil([&] { return client->UpToDate() && !client->Busy(); });
    }
    // The cursor just after the first `marker`.
    void PutCursorAfter(const QString& marker, int shift = 0) {
        const int at = editor->toPlainText().indexOf(marker);
        ASSERT_GE(at, 0) << marker.toStdString();
        QTextCursor cursor(editor->document());
        cursor.setPosition(at + static_cast<int>(marker.size()) + shift);
        editor->setTextCursor(cursor);
    }
    // The wavy underlines, by the text each covers.
    QStringList Underlined() const {
        // Only wave underlines count; other extra selections on the editor are skipped. Each entry
        // is the text that mark covers, such as "foo".
        QStringList texts;
        for (const QTextEdit::ExtraSelection& mark : editor->extraSelections())
            if (mark.format.underlineStyle() == QTextCharFormat::WaveUnderline)
                texts << mark.cursor.selectedText();
        return texts;
    }

    // Whether the gutter, as painted, shows a mark of the colour beside the line (from 1).
    // The image is in device pixels, the places in the widget's: a scaled
    // screen has more of the one than of the other.
    bool GutterShows(int line, QColor colour) const {
        // The line's top is mapped from viewport to editor coordinates and then scaled to image
        // rows. For example, with ratio 2, top 30 and height 16, rows 60 to 91 are scanned across
        // GutterWidth*2 columns. The rows are clamped to the image. A single pixel exactly equal
        // to the colour is enough.
        const QImage image = editor->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const QRect place =
            editor->cursorRect(QTextCursor(editor->document()->findBlockByNumber(line - 1)));
        const int top = editor->viewport()->mapTo(editor, place.topLeft()).y();
        const int from = std::max(0, static_cast<int>(top * ratio));
        const int to = std::min(image.height(), static_cast<int>((top + place.height()) * ratio));
        const int width = static_cast<int>(editor->GutterWidth() * ratio);
        for (int y = from; y < to; ++y)
            for (int x = 0; x < width; ++x)
                if (image.pixelColor(x, y) == colour)
                    return true;
        return false;
    }
    // The amber of warning marks. The comparison in GutterShows is exact, so this must equal the
    // painted colour.
    const QColor warning{0xE0, 0xA0, 0x00};

    // page is declared before tab, so it exists when tab takes page.get() as its parent, and it is
    // destroyed after tab.
    std::unique_ptr<QWidget> page = std::make_unique<QWidget>();
    TZemCodeControl tab{page.get()};
    TCodeEditor* editor = nullptr;
    TLanguageClient* client = nullptr; // owned by the editor
};

const QString Program = QStringLiteral("<program name=\"P\" class=\"A\">\n"
                                       "  <class name=\"A\">\n"
                                       "    <method name=\"Main\">\n"
                                       "      \n"
                                       "    </method>\n"
                                       "  </class>\n"
                                       "</program>\n");

TEST_F(EditorLanguage, AnUndeclaredElementTypedIsUnderlinedAndMarkedUntilFixed) {
    SetText(Program);
    EXPECT_TRUE(Underlined().isEmpty());
    EXPECT_EQ(editor->DiagnosticMarkOf(4), TLineMark::None);
    PutCursorAfter("\"Main\">\n      ");
    QTest::keyClicks(editor, "<foo/>");
    ASSERT_TRUE(Analysed());
    // Only the element name is underlined, not the whole "<foo/>".
    EXPECT_EQ(Underlined(), QStringList{"foo"});
    EXPECT_EQ(editor->DiagnosticMarkOf(4), TLineMark::Warning);
    EXPECT_TRUE(GutterShows(4, warning));
    EXPECT_FALSE(GutterShows(3, warning));
    ASSERT_EQ(editor->Diagnostics().size(), 1u);
    EXPECT_TRUE(editor->Diagnostics()[0].Text.contains("[undeclared-element]"));
    EXPECT_EQ(editor->DiagnosticMarkOf(3), TLineMark::None);

    // Not well-formed: an error, in the error's colour.
    QTest::keyClicks(editor, "<");
    ASSERT_TRUE(Analysed());
    bool error = false;
    // An unfinished tag may be reported on any line, so every line, numbered from 1, is checked
    // for an error mark.
    for (int line = 1; line <= editor->blockCount(); ++line)
        error = error || editor->DiagnosticMarkOf(line) == TLineMark::Error;
    EXPECT_TRUE(error);

    // Fixed: the marks go.
    PutCursorAfter("\"Main\">\n      ");
    QTextCursor typed = editor->textCursor();
    typed.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    typed.removeSelectedText();
    ASSERT_TRUE(Analysed());
    EXPECT_TRUE(Underlined().isEmpty());
    EXPECT_TRUE(editor->Diagnostics().empty());
    EXPECT_EQ(editor->DiagnosticMarkOf(4), TLineMark::None);
    EXPECT_FALSE(GutterShows(4, warning));
}

TEST_F(EditorLanguage, TypingDoesNotWaitForAnAnalysisAndTheNewestTextWins) {
    // Long enough that the analysis is still under way when typing goes on.
    QString text = QStringLiteral("<program name=\"P\" class=\"A\"><class name=\"A\">\n");
    // 40000 methods make the analysis slow enough that the second insert happens while it is
    // running.
    for (int i = 0; i < 40000; ++i)
        text += QStringLiteral("<method name=\"M%1\"><call method=\"M%1\"/></method>\n").arg(i);
    text += QStringLiteral("</class></program>\n");
    SetText(text);
    // Results are counted from here, so only analyses of the two edits below are measured.
    const int before = client->Results();
    editor->moveCursor(QTextCursor::End);
    editor->insertPlainText("<a/>");
    client->Schedule(0);
    // Waiting for Busy makes sure the analysis of the text ending in "<a/>" has started before
    // "<b/>" goes in.
    ASSERT_TRUE(WaitUntil([&] { return client->Busy(); }));
    // The edit goes in while the analysis of the text before it runs.
    editor->insertPlainText("<b/>");
    EXPECT_TRUE(editor->toPlainText().endsWith("<a/><b/>"));
    // The large text gets a 30-second wait instead of WaitUntil's default.
    ASSERT_TRUE(WaitUntil([&] { return client->UpToDate() && !client->Busy(); }, 30000));
    // The result for "<a/>" alone was dropped; the one taken has both.
    EXPECT_EQ(client->Results(), before + 1);
    EXPECT_TRUE(QString::fromStdString(client->Latest()->Text()).endsWith("<a/><b/>"));
}

TEST_F(EditorLanguage, CtrlSpaceOffersThenInsideIfAndTakingItReplacesWhatIsTyped) {
    ShowActive();
    SetText(QStringLiteral("<program name=\"P\" class=\"A\"><class name=\"A\">"
                           "<method name=\"Main\"><if><th</if></method></class></program>"));
    PutCursorAfter("<if><th");
    QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(client->Completer->popup()->isVisible());
    QAbstractItemModel* offered = client->Completer->completionModel();
    QStringList labels;
    for (int row = 0; row < offered->rowCount(); ++row)
        labels << offered->index(row, 0).data().toString();
    ASSERT_TRUE(labels.contains("then")) << labels.join(' ').toStdString();
    // The row is found by its label, so the test does not depend on the order of the offered
    // items.
    client->Completer->popup()->setCurrentIndex(offered->index(labels.indexOf("then"), 0));
    QTest::keyClick(client->Completer->popup(), Qt::Key_Return);
    EXPECT_FALSE(client->Completer->popup()->isVisible());
    EXPECT_TRUE(editor->toPlainText().contains("<if><then")) << editor->toPlainText().toStdString();
    // The typed "th" is replaced, not left in front of the inserted name.
    EXPECT_FALSE(editor->toPlainText().contains("<thth"));
}

TEST_F(EditorLanguage, GreaterThanEndingAStartTagInsertsItsEndTag) {
    ShowActive();
    struct TRow {
        const char* Before;
        const char* After; // the text once '>' is typed, "|" the cursor
    };
    // An end tag is added only when '>' closes a start tag, whether on one line or over several.
    // Nothing is added after a self-closing tag or an end tag. Nothing is added inside a comment,
    // inside an open attribute value, or in text outside any tag.
    const TRow rows[] = {
        {"<program><class name=\"A\"", "<program><class name=\"A\">|</class>"},
        {"<program>\n<call\n  method=\"M\"", "<program>\n<call\n  method=\"M\">|</call>"},
        {"<program><br/", "<program><br/>|"},
        {"<program></program", "<program></program>|"},
        {"<!-- <a", "<!-- <a>|"},
        {"<program><a x=\"1", "<program><a x=\"1>|"},
        {"text", "text>|"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Before);
        editor->SetDocumentText(QString::fromUtf8(row.Before));
        editor->moveCursor(QTextCursor::End);
        // '>' is sent with Shift, as on keyboards where it is a shifted key.
        QTest::keyClick(editor, Qt::Key_Greater, Qt::ShiftModifier);
        QString shown = editor->toPlainText();
        // A '|' at the cursor lets text and cursor position be compared in one string.
        shown.insert(editor->textCursor().position(), u'|');
        EXPECT_EQ(shown, QString::fromUtf8(row.After));
        // A single undo restores Before, so the '>' and the added end tag form one edit block.
        editor->undo(); // one step takes both back
        EXPECT_EQ(editor->toPlainText(), QString::fromUtf8(row.Before));
    }
}

// Typing an end tag by hand before the one '>' added (right before it, or
// with only white space between, as after Enter) types over it; an end tag
// of another name, or one the editor did not add, is typed as it is.
TEST_F(EditorLanguage, ATypedEndTagTakesThePlaceOfTheAddedOne) {
    ShowActive();
    struct TRow {
        const char* Text;  // put in first
        const char* Typed; // then typed at its end; "\n" is Enter
        const char* After; // "|" the cursor
    };
    // The rows cover these cases. First, typing over the added "</comment>". Second, the same
    // after Enter indents the text by two spaces. Third, a nested same-name tag, whose inner end
    // tag is typed over its own added one and leaves the outer "</a>". Fourth, another name, which
    // is inserted and keeps "</a>". Fifth, an end tag the editor did not add.
    const TRow rows[] = {
        {"<program><comment", ">hello</comment>", "<program><comment>hello</comment>|"},
        {"<program><comment", ">\nhello</comment>", "<program><comment>\n  hello</comment>|"},
        {"<program><a", "><a></a>", "<program><a><a></a>|</a>"},
        {"<program><a", "></b>", "<program><a></b>|</a>"},
        {"<program><a></a>", "</a>", "<program><a></a></a>|"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Typed);
        editor->SetDocumentText(QString::fromUtf8(row.Text));
        editor->moveCursor(QTextCursor::End);
        // Each character goes in as its own key press, so every '>' and '/' passes through the
        // editor's key handling. "\n" becomes Return.
        for (const QChar c : QString::fromUtf8(row.Typed)) {
            if (c == u'\n')
                QTest::keyClick(editor, Qt::Key_Return);
            else
                QTest::keyClicks(editor, QString(c));
        }
        QString shown = editor->toPlainText();
        shown.insert(editor->textCursor().position(), u'|');
        EXPECT_EQ(shown, QString::fromUtf8(row.After));
    }
}

// A completion taken leaves the cursor where the typing goes on: between
// an attribute's quotes, after an element's name.
TEST_F(EditorLanguage, ATakenCompletionLeavesTheCursorWhereTypingGoesOn) {
    struct TRow {
        const char* Before; // "|" the cursor at Ctrl+Space
        const char* Take;
        const char* After;
    };
    // The rows are: an element name inside if; an attribute name, which becomes name="" with the
    // cursor between the quotes; and an attribute offered after a bare space, with nothing typed.
    const TRow rows[] = {
        {"<program><class><method name=\"M\"><if><th|</if></method></class></program>", "then",
         "<program><class><method name=\"M\"><if><then|</if></method></class></program>"},
        {"<program name=\"P\" class=\"A\"><class na|></class></program>", "name",
         "<program name=\"P\" class=\"A\"><class name=\"|\"></class></program>"},
        {"<program name=\"P\" class=\"A\"><class |></class></program>", "pclass",
         "<program name=\"P\" class=\"A\"><class pclass=\"|\"></class></program>"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Before);
        QString text = QString::fromUtf8(row.Before);
        // The '|' marks the cursor: its index is taken and the character removed before the text
        // goes in.
        const int at = static_cast<int>(text.indexOf(u'|'));
        text.remove(at, 1);
        SetText(text);
        QTextCursor cursor(editor->document());
        cursor.setPosition(at);
        editor->setTextCursor(cursor);
        // Each row's popup took activation, so the page is made active again before the next
        // Ctrl+Space.
        ShowActive(); // the popup of the row before was active last
        QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
        ASSERT_TRUE(client->Completer->popup()->isVisible());
        QAbstractItemModel* offered = client->Completer->completionModel();
        int take = -1;
        // If a label appears more than once, the last match is taken. The ASSERT stops the row
        // when the label is not offered.
        for (int i = 0; i < offered->rowCount(); ++i)
            if (offered->index(i, 0).data().toString() == QString::fromUtf8(row.Take))
                take = i;
        ASSERT_GE(take, 0);
        client->Completer->popup()->setCurrentIndex(offered->index(take, 0));
        QTest::keyClick(client->Completer->popup(), Qt::Key_Return);
        QString shown = editor->toPlainText();
        shown.insert(editor->textCursor().position(), u'|');
        EXPECT_EQ(shown, QString::fromUtf8(row.After));
    }
}

const QString Calls =
    QStringLiteral("<program name=\"P\" class=\"A\">\n"
                   "  <class name=\"A\">\n"
                   "    <method name=\"Main\"><call method=\"Later\"/></method>\n"
                   "    <object class=\"A\">\n"
                   "      <method name=\"Later\"><call method=\"Main\"/></method>\n"
                   "    </object>\n"
                   "  </class>\n"
                   "</program>\n");

TEST_F(EditorLanguage, F12OnACallSelectsItsMethodDefinedBeforeOrAfterIt) {
    ShowActive();
    SetText(Calls);
    struct TRow {
        const char* Call;
        const char* Definition;
    };
    for (const TRow row :
         {TRow{"method=\"La", "<method name=\""}, TRow{"call method=\"Ma", "<method name=\""}}) {
        SCOPED_TRACE(row.Call);
        PutCursorAfter(row.Call);
        // The expected name follows from the marker: "La" means Later, otherwise Main.
        const QString name = QString::fromUtf8(row.Call).contains("La") ? "Later" : "Main";
        QTest::keyClick(editor, Qt::Key_F12);
        EXPECT_EQ(editor->textCursor().selectedText(), name);
        // 14 is the length of `<method name="`, so the selection must start at the definition's
        // first name character.
        EXPECT_EQ(editor->textCursor().selectionStart(),
                  editor->toPlainText().indexOf("<method name=\"" + name) + 14);
    }
    // Ctrl+click does the same.
    PutCursorAfter("call method=\"Ma");
    // The call's place is taken before the cursor moves to Start, so the Ctrl+click, not the old
    // cursor, has to bring the cursor back.
    const QRect place = editor->cursorRect();
    editor->moveCursor(QTextCursor::Start);
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, Qt::ControlModifier, place.center());
    EXPECT_EQ(editor->textCursor().selectedText(), "Main");
    EXPECT_EQ(editor->textCursor().selectionStart(), Calls.indexOf("\"Main\"") + 1);
}

TEST_F(EditorLanguage, ShiftF12ListsTheNamesPlacesAndEnterGoesToOne) {
    ShowActive();
    SetText(Calls);
    PutCursorAfter("call method=\"La");
    QTest::keyClick(editor, Qt::Key_F12, Qt::ShiftModifier);
    QListWidget* list = client->ReferencesList;
    ASSERT_TRUE(list->isVisible());
    ASSERT_EQ(list->count(), 2);
    EXPECT_TRUE(list->item(0)->text().startsWith("3:")) << list->item(0)->text().toStdString();
    EXPECT_TRUE(list->item(1)->text().startsWith("5:")) << list->item(1)->text().toStdString();
    list->setCurrentRow(1);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(list->isVisible());
    // Row 1, the line-5 definition, is block 4 when counted from 0, and its name is selected.
    EXPECT_EQ(editor->textCursor().blockNumber(), 4);
    EXPECT_EQ(editor->textCursor().selectedText(), "Later");
}

TEST_F(EditorLanguage, F2RenamesEveryPlaceAsOneUndoStepThatPutsTheCursorBack) {
    ShowActive();
    SetText(Calls);
    QString asked;
    // The asker stands in for the dialog: it records the name offered and answers "Sooner" without
    // showing anything.
    kiv::ui::Askers().Text = [&](QWidget*, const QString&, const QString&,
                                 const QString& initial) -> std::optional<QString> {
        asked = initial;
        return QStringLiteral("Sooner");
    };
    PutCursorAfter("call method=\"La");
    const int at = editor->textCursor().position();
    QTest::keyClick(editor, Qt::Key_F2);
    EXPECT_EQ(asked, "Later");
    QString renamed = Calls;
    // Every occurrence, both the call and the definition, is expected to be renamed.
    renamed.replace("Later", "Sooner");
    EXPECT_EQ(editor->toPlainText(), renamed);
    const int after = editor->textCursor().position();
    // Undone and redone with the cursor where the rename was asked and left it.
    editor->moveCursor(QTextCursor::End);
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor->toPlainText(), Calls);
    EXPECT_EQ(editor->textCursor().position(), at);
    editor->moveCursor(QTextCursor::End);
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(editor->toPlainText(), renamed);
    EXPECT_EQ(editor->textCursor().position(), after);
}

// An outline item's tooltip holds its whole name, which the panel may cut.
TEST_F(EditorLanguage, OutlineItemsShowTheirWholeNameAsATooltip) {
    // The name is longer than the outline can show, so only the tooltip is sure to hold all of it.
    const QString name = QStringLiteral("AMethodWhoseNameIsLongerThanAnyOutlinePanelIsWide");
    SetText(QStringLiteral("<program name=\"P\" class=\"A\"><class name=\"A\">"
                           "<method name=\"%1\"/></class></program>")
                .arg(name));
    TOutlineTree outline(page.get());
    outline.Show(client);
    ASSERT_EQ(outline.topLevelItemCount(), 1);
    // The path is program, then class A, then the method. The ASSERT guards against a missing
    // level.
    const QTreeWidgetItem* method = outline.topLevelItem(0)->child(0)->child(0);
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->text(0), name);
    EXPECT_EQ(method->toolTip(0), QStringLiteral("%1 (method)").arg(name));
    EXPECT_EQ(outline.topLevelItem(0)->toolTip(0), QStringLiteral("P (program)"));
}

// The window ---------------------------------------------------------------------

class WindowLanguage : public ::testing::Test {
protected:
    void TearDown() override { CloseMainWindow(window); }

    // The centre page is switched and its code tab's client fetched. The wait lasts until the
    // outline shows this client's analysis. EXPECT is used instead of ASSERT so the function can
    // still return, possibly null, and callers check it.
    TLanguageClient* ShowTab(int index) {
        window->CentrePages->setCurrentIndex(index);
        TZemCodeControl* tab = window->Documents->CurrentCodeTab();
        EXPECT_NE(tab, nullptr);
        TLanguageClient* client = tab ? TLanguageClient::Of(tab->Memo) : nullptr;
        EXPECT_NE(client, nullptr);
        EXPECT_TRUE(WaitUntil(
            [&] { return client && client->UpToDate() && window->Outline->Client() == client; }));
        return client;
    }
    // The outline's items, depth first, each indented by its depth.
    QStringList OutlineItems() const {
        QStringList items;
        // std::function allows the lambda to call itself. Two spaces per level, so "    Main" is
        // at depth 2, under a class under a program.
        const std::function<void(QTreeWidgetItem*, int)> add = [&](QTreeWidgetItem* item,
                                                                   int depth) {
            items << QString(depth * 2, u' ') + item->text(0);
            for (int i = 0; i < item->childCount(); ++i)
                add(item->child(i), depth + 1);
        };
        for (int i = 0; i < window->Outline->topLevelItemCount(); ++i)
            add(window->Outline->topLevelItem(i), 0);
        return items;
    }

    // home is made before the window. TearDown closes the window before the members are destroyed.
    THomeFolder home;
    TfmDeveloperZem* window = OpenMainWindow();
};

TEST_F(WindowLanguage, TheOutlineListsTheSamplesClassesAndMethodsAndFollowsTheCursor) {
    // Tabs 0 and 1 are the two samples checked below.
    ASSERT_GE(window->Documents->CodeTabs.size(), 2u);
    TLanguageClient* example = ShowTab(0);
    ASSERT_NE(example, nullptr);
    EXPECT_EQ(OutlineItems(), (QStringList{"ExampleProgram", "  ExampleClass", "    Main"}));
    TLanguageClient* reason = ShowTab(1);
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(OutlineItems(), (QStringList{"ReasonProgram", "  Reason", "    Tasks", "    Task",
                                           "    Method", "    Main"}));

    // The cursor in Main's body makes Main current; a click on the class goes there.
    TCodeEditor* editor = reason->Editor();
    // The first "<while>" in the Reason sample is taken to be inside Main's body.
    const int inMain = editor->toPlainText().indexOf("<while>");
    QTextCursor cursor(editor->document());
    cursor.setPosition(inMain);
    editor->setTextCursor(cursor);
    ASSERT_NE(window->Outline->currentItem(), nullptr);
    EXPECT_EQ(window->Outline->currentItem()->text(0), "Main");
    // As Qt tells a click on the item, wherever fonts and scale put it: the
    // press makes it current, the release tells the click.
    QTreeWidgetItem* reasonClass = window->Outline->topLevelItem(0)->child(0);
    window->Outline->setCurrentItem(reasonClass);
    emit window->Outline->itemClicked(reasonClass, 0);
    EXPECT_EQ(editor->textCursor().selectedText(), "Reason");
    EXPECT_EQ(editor->textCursor().selectionStart(),
              editor->toPlainText().indexOf("<class name=\"Reason") + 13);
    EXPECT_EQ(window->Outline->currentItem(), reasonClass);
}

// A program nested deeper than any stack: the outline stops at its cap with
// one "…" item, and the window goes on taking keys.
TEST_F(WindowLanguage, ADeeplyNestedProgramShowsItsOutlineToTheCapAndTypingGoesOn) {
    // 30000 nested classes, closed in reverse, with each tag on its own line.
    constexpr int Depth = 30000;
    std::string text = "<program name=\"Deep\">\n";
    for (int i = 0; i < Depth; ++i)
        text += "<class name=\"C" + std::to_string(i) + "\">\n";
    for (int i = 0; i < Depth; ++i)
        text += "</class>\n";
    text += "</program>\n";
    const QString path = home.File("deep.xml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A short write would leave the document different from the one built, so the byte count is
    // checked.
    ASSERT_EQ(file.write(text.data(), static_cast<qint64>(text.size())),
              static_cast<qint64>(text.size()));
    file.close();

    TZemCodeControl* tab = window->Documents->OpenFile(path);
    ASSERT_NE(tab, nullptr);
    TLanguageClient* client = TLanguageClient::Of(tab->Memo);
    ASSERT_NE(client, nullptr);
    const auto shown = [&] {
        return client->UpToDate() && !client->Busy() && window->Outline->Client() == client &&
               window->Outline->topLevelItemCount() == 1;
    };
    // Opening and analysing a document this deep gets 60 seconds.
    ASSERT_TRUE(WaitUntil(shown, 60000));
    // Down the only line of items: program, then classes to the cap, then "…".
    const auto chain = [&] {
        QStringList items;
        // The chain follows the first child only. Each item must have at most one child, and any
        // item with a child must be expanded.
        for (QTreeWidgetItem* item = window->Outline->topLevelItem(0); item;
             item = item->childCount() ? item->child(0) : nullptr) {
            EXPECT_LE(item->childCount(), 1);
            EXPECT_TRUE(item->childCount() == 0 || item->isExpanded())
                << item->text(0).toStdString();
            items << item->text(0);
        }
        return items;
    };
    QStringList items = chain();
    // The program is item 0 and class Ck is item k+1, so index MaxDepth-1 is C(MaxDepth-2). For
    // MaxDepth 100, that gives Deep, C0 to C98, then "…": 101 items.
    ASSERT_EQ(items.size(), TOutlineTree::MaxDepth + 1);
    EXPECT_EQ(items.first(), "Deep");
    EXPECT_EQ(items[TOutlineTree::MaxDepth - 1],
              QStringLiteral("C%1").arg(TOutlineTree::MaxDepth - 2));
    EXPECT_EQ(items.last(), TOutlineTree::TextDeeper);

    // Typing goes on, and its analysis shows the same capped outline.
    tab->Memo->setFocus();
    tab->Memo->moveCursor(QTextCursor::Start);
    // A comment before the program changes the text but not the structure, so the new analysis
    // must give the same chain.
    QTest::keyClicks(tab->Memo, "<!-- x -->");
    EXPECT_TRUE(tab->Memo->toPlainText().startsWith("<!-- x --><program"));
    ASSERT_TRUE(WaitUntil(shown, 60000));
    EXPECT_EQ(chain(), items);
    // The "…" item goes nowhere.
    QTreeWidgetItem* more = window->Outline->topLevelItem(0);
    // The leaf of the chain is the "…" item.
    while (more->childCount())
        more = more->child(0);
    const int before = tab->Memo->textCursor().position();
    emit window->Outline->itemClicked(more, 0);
    EXPECT_EQ(tab->Memo->textCursor().position(), before);
}

TEST_F(WindowLanguage, TheProblemsListGoesToTheProblemOnDoubleClickAndEnter) {
    TLanguageClient* client = ShowTab(1);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(window->Problems->Count(), 0);
    TCodeEditor* editor = client->Editor();
    QTextCursor cursor(editor->document()->findBlockByNumber(4));
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText("<foo/><bar/>");
    // Two undeclared elements give two problems. Row 1 is expected to be bar.
    ASSERT_TRUE(WaitUntil([&] { return window->Problems->Count() == 2; }));
    EXPECT_EQ(window->Problems->Text(1, 0), TProblemsList::TextWarning);
    // The place is the line, a colon, and the column counted from 1.
    EXPECT_EQ(window->Problems->Text(1, 1),
              QStringLiteral("5:%1").arg(
                  editor->document()->findBlockByNumber(4).text().indexOf("bar") + 1));
    EXPECT_EQ(window->Problems->Text(1, 2), "undeclared-element");
    const QModelIndex bar = window->Problems->model()->index(1, 0);
    editor->moveCursor(QTextCursor::Start);
    window->ShowBottomPage(window->ProblemsPage);
    // A double-click on the row, as Qt tells it wherever fonts and scale put
    // the row: the press makes it current, the double click activates it.
    window->Problems->setCurrentIndex(bar);
    // The press makes the row current, then double-click and activation are emitted as Qt would
    // emit them. Both signals are sent, so the jump works whichever one the list acts on.
    emit window->Problems->doubleClicked(bar);
    emit window->Problems->activated(bar);
    EXPECT_EQ(editor->textCursor().blockNumber(), 4);
    EXPECT_EQ(editor->textCursor().selectedText(), "bar");
    // Enter on the other one.
    window->Problems->setCurrentIndex(window->Problems->model()->index(0, 0));
    QTest::keyClick(window->Problems, Qt::Key_Return);
    // Enter on row 0 goes to the first problem, foo.
    EXPECT_EQ(editor->textCursor().selectedText(), "foo");
}

TEST_F(EditorLanguage, GreaterThanInAReadOnlyEditorInsertsNothing) {
    ShowActive();
    const QString text = QStringLiteral("<program><class name=\"A\"");
    editor->SetDocumentText(text);
    editor->moveCursor(QTextCursor::End);
    // The text ends inside an open start tag, where a writable editor would add "></class>".
    editor->setReadOnly(true);
    QTest::keyClick(editor, Qt::Key_Greater, Qt::ShiftModifier);
    EXPECT_EQ(editor->toPlainText(), text);
}

} // namespace
