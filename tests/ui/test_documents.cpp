// Programs as documents in the real window: files opened and saved byte for
// byte, the questions before an edit is lost, recovery after a kill, the open
// tabs across restarts, the editor's highlighting and search, errors shown
// where they are, and input that cannot freeze the window.

#include "uiTestSupport.h"

#include "ChildProcess.h"
#include "LogReader.h"
#include "fDialog.h"
#include "unAsk.h"
#include "unCodeEditor.h"
#include "unCodec1251.h"
#include "unDocuments.h"
#include "unFindBar.h"
#include "unMemo.h"
#include "unXml3.h"
#include "zemOpenFiles.h"
#include "zemRecovery.h"
#include "zemfDeveloper.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

using kiv::ui::TSaveAnswer;

// Scans every line for part as a substring and stops at the first hit; an empty list gives false.
// The tests use it on log bodies, where only presence matters and not how often a line appears.
bool Contains(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    });
}

// A sample program made of Windows-1251 bytes with CRLF line ends and non-ASCII names. Tests
// compare files on disk against it byte for byte, so any change the editor makes to the encoding,
// the declaration or the line ends on a save makes them fail.
const std::string Cp1251Program =
    kiv::Utf8ToCp1251("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n"
                      "<program name=\"Пример\">\r\n"
                      "  <!-- Комментарий -->\r\n"
                      "  <call name=\"Привет\"/>\r\n"
                      "</program>\r\n");

// Counts every match of part in text. The next search starts one character after the last match,
// so matches may overlap: "aaa" with "aa" gives 2. An empty part matches at every position, giving
// text.size() + 1.
int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Counts lines that hold part at least once. Unlike the string overload, a line with two matches
// counts once, so the result is the number of separate log entries.
int CountOf(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    }));
}

// Declared ahead of its definition because the recovery and loading tests that call it come before
// it in the file.
QString BigProgram(int megabytes);

// What the program writes on standard error while the object lives.
class TStderrCapture {
public:
    // Flushes stderr before the swap, so text buffered earlier still reaches the real stream. It
    // then keeps a duplicate of descriptor 2 and points 2 at the temporary file, so anything the
    // program writes there lands in the file, whichever stdio or raw write produced it.
    TStderrCapture() : file_(std::tmpfile()) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        ::dup2(::fileno(file_), 2);
    }
    // Flushes first so nothing pending is lost, and points descriptor 2 back at the saved
    // duplicate before closing it. Closing the tmpfile stream last also removes the temporary
    // file, as the C library does for tmpfile.
    ~TStderrCapture() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        std::fclose(file_);
    }
    // Reads the whole file from offset 0 with pread, which leaves the shared file position alone,
    // so later writes to descriptor 2 keep appending. The loop ends on end of file (0) or an error
    // (-1) and returns what it has read by then.
    std::string Text() const {
        std::fflush(stderr);
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(::fileno(file_), buffer, sizeof buffer, at);
            if (n <= 0)
                return text;
            text.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
    }

private:
    // Temporary file that descriptor 2 points at while the object lives; owned here and closed in
    // the destructor.
    std::FILE* file_;
    // Duplicate of the original descriptor 2, kept to restore it.
    int saved_ = -1;
};

// Writes past the size fail as on a full disk (EFBIG, no signal).
class TFileSizeLimit {
public:
    // Saves the current limit for the destructor. It ignores SIGXFSZ, so a write past the limit
    // fails with EFBIG instead of killing the test process. It then lowers only the soft limit to
    // bytes and keeps the hard limit, so the destructor can raise it again without privileges.
    explicit TFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        handler_ = ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, old_.rlim_max};
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    // Restores the limit before the handler, so no write can meet the lowered limit while SIGXFSZ
    // has its default action again.
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, handler_);
    }

private:
    // Limit in force before the constructor, restored by the destructor.
    rlimit old_{};
    // SIGXFSZ disposition in force before the constructor, restored by the destructor.
    sighandler_t handler_;
};

// Fixture for one window in a temporary home folder. The window's dialogs are replaced by lambdas
// that record the question and return whatever the fixture fields hold, so a test sets Answer,
// Yes, Chosen, SaveAsPath or OpenPaths before the action that asks.
class Documents : public ::testing::Test {
protected:
    // Recorded errors are cleared first so each test sees only the boxes it caused. The askers
    // capture this, so they read the fields at the moment they are asked and not when SetUp runs.
    void SetUp() override {
        RecordedErrors().clear();
        kiv::ui::TAskers& askers = kiv::ui::Askers();
        // The one-file save question: its text is appended to Questions and the current Answer is
        // returned.
        askers.SaveDiscardCancel = [this](QWidget*, const QString& question) {
            Questions << question;
            return Answer;
        };
        // Yes/no questions, such as the numeric-reference offer on a save or opening an oversized
        // recovered text, return the Yes field.
        askers.YesNo = [this](QWidget*, const QString& question) {
            Questions << question;
            return Yes;
        };
        // Answers as the one-program question does, every file ticked.
        askers.SaveMany = [this](QWidget*, const QString& question, const QStringList& files) {
            Questions << question;
            ManyFiles << files;
            return kiv::ui::TSaveManyAnswer{Answer, Chosen};
        };
        // The save-file dialog returns SaveAsPath as it stands. The tests clear it where the
        // dialog is to give no file, and set it where a save under a new name must go somewhere
        // known.
        askers.SaveFile = [this](QWidget*, const QString&, const QString&) { return SaveAsPath; };
        // The open dialog hands back OpenPaths, so the Open menu item opens exactly these files.
        askers.OpenFiles = [this](QWidget*, const QString&) { return OpenPaths; };
    }
    // Answer is set to Discard before the window is closed, so a tab a test leaves modified is
    // dropped without writing and no Cancel can keep the window open. The default askers come back
    // last, after every question the close can raise has been answered here.
    void TearDown() override {
        Answer = TSaveAnswer::Discard;
        Close();
        kiv::ui::Askers() = kiv::ui::DefaultAskers();
    }

    // The window is stored in the fixture so that Close, Current and the other helpers act on it;
    // every test window is 640 by 420.
    TfmDeveloperZem* Open() { return window = OpenMainWindow(QSize(640, 420)); }
    void Close() { CloseMainWindow(window); }
    // As SIGTERM does: nothing is asked.
    void Kill() {
        window->PrepareShutdown();
        Close();
    }

    // A path inside the fixture's own home folder, so tests never touch real files.
    QString File(const QString& name) const { return home.File(name); }
    // Writes the bytes unchanged, with no text or encoding conversion. The QFile closes when it
    // goes out of scope, so the bytes are on disk before the window opens the path. It returns the
    // path as std::string for comparisons with log lines.
    std::string WriteProgram(const QString& name, const std::string& bytes) {
        QFile file(File(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return File(name).toStdString();
    }
    // Returns an empty string when the file cannot be opened. The disk-change rows rely on this,
    // giving "" as the contents expected of a deleted file.
    std::string ReadBytes(const std::string& path) const {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll().toStdString();
    }
    // Reads the log the window writes under the home folder, named after BaseName(); each element
    // is one entry's body.
    std::vector<std::string> LogBodies() const {
        return zemtest::ReadLogBodies(home.File("Logs/" + BaseName() + ".log").toStdString());
    }
    // The code tab on the current centre page, or null when the page is no code tab, such as
    // "Frames" or "Help".
    TZemCodeControl* Current() const { return window->Documents->CurrentCodeTab(); }
    // The caption as the tab bar shows it, with its marks: "*" for modified, " (new)" and "
    // (read-only)".
    QString CurrentCaption() const {
        return window->CentrePages->tabText(window->CentrePages->currentIndex());
    }
    // line is 1-based. The text is inserted at the end of that line through the editor, so it
    // counts as an edit: the tab becomes modified and undoable. Example: Type(tab, 1, "<b/>") on
    // "<a/>\n" leaves "<a/><b/>\n".
    static void Type(TZemCodeControl* tab, int line, const QString& text) {
        QTextCursor cursor(tab->Memo->document()->findBlockByNumber(line - 1));
        cursor.movePosition(QTextCursor::EndOfBlock);
        tab->Memo->setTextCursor(cursor);
        tab->Memo->insertPlainText(text);
    }

    // A fresh temporary home per test, holding the logs, configs, recovery copies and the programs
    // the test writes.
    THomeFolder home;
    TfmDeveloperZem* window = nullptr;
    // Every question any asker was shown, in order; tests clear it before the step whose questions
    // they check.
    QStringList Questions;
    // Starts as Cancel, so a question a test did not expect keeps the edit rather than writing or
    // dropping it.
    TSaveAnswer Answer = TSaveAnswer::Cancel;
    // Passed as is with Answer by the SaveMany asker.
    std::vector<bool> Chosen; // what the question for several files ticks (none: all)
    QStringList ManyFiles;    // the files it listed
    // What the yes/no asker answers; tests set it to false to see a refusal.
    bool Yes = true;
    QString SaveAsPath;
    QStringList OpenPaths;
};

// Separators show up as empty texts among the menu's actions, which is why "" appears twice in the
// list.
TEST_F(Documents, FileMenuHasItsItemsKeysAndStates) {
    Open();
    QStringList texts;
    for (const QAction* action : window->FileMenu->actions())
        texts << action->text();
    EXPECT_EQ(texts, (QStringList{"&Create", "&Open", "&Save", "Save &As…", "Sa&ve All", "C&lose",
                                  "", "&Recent", "", "&Quit"}));
    EXPECT_EQ(window->FileMenu->title(), QStringLiteral("&File"));
    EXPECT_EQ(window->OpenItem->shortcut(), QKeySequence(QKeySequence::Open));
    EXPECT_EQ(window->Documents->SaveAsItem->shortcut(), QKeySequence("Ctrl+Shift+S"));
    EXPECT_EQ(window->Documents->QuitItem->shortcut(), QKeySequence("Ctrl+Q"));
    EXPECT_EQ(window->Documents->SaveAllItem->shortcut(), QKeySequence("Ctrl+Alt+S"));

    EXPECT_TRUE(window->SaveItem->isEnabled());
    // The last centre page is "Frames", which is no code tab: Save, Close and Recent must turn off
    // there, and the next Create must turn Save back on.
    window->CentrePages->setCurrentIndex(window->CentrePages->count() - 1); // "Frames"
    EXPECT_FALSE(window->SaveItem->isEnabled());
    EXPECT_FALSE(window->CloseItem->isEnabled());
    EXPECT_FALSE(window->Documents->RecentMenu->isEnabled());

    // Each Create adds a tab numbered in turn, placed after the code tabs and before "Frames", and
    // makes it current.
    window->CreateItem->trigger();
    window->CreateItem->trigger();
    EXPECT_EQ(TabTexts(window->CentrePages),
              (QStringList{"Example1", "Reason", "Program1", "Program2", "Frames"}));
    EXPECT_EQ(CurrentCaption(), QStringLiteral("Program2"));
    EXPECT_TRUE(window->SaveItem->isEnabled());
}

TEST_F(Documents, Windows1251CrLfFileSavesBackByteForByteAndEditsKeepItsForm) {
    // The file is opened through the menu, with OpenPaths as the dialog's answer, so the open is
    // also recorded in the recent list.
    const std::string path = WriteProgram("a.zem", Cp1251Program);
    Open();
    OpenPaths = {QString::fromStdString(path)};
    window->OpenItem->trigger();
    TZemCodeControl* tab = Current();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(CurrentCaption(), QStringLiteral("a.zem"));
    EXPECT_EQ(tab->Memo->Line(1), "<program name=\"Пример\">");
    EXPECT_FALSE(tab->Memo->document()->isUndoAvailable()); // loading is no edit
    EXPECT_EQ(window->Documents->RecentFiles(), QStringList{QString::fromStdString(path)});

    // Marked modified without any edit, so Save writes the unchanged text. The comparison then
    // shows that reading and writing back loses no byte of the encoding or of the CRLF ends.
    tab->Memo->document()->setModified(true); // saved as it is
    window->SaveItem->trigger();
    EXPECT_EQ(ReadBytes(path), Cp1251Program);

    Type(tab, 4, QStringLiteral(" <!-- Ещё -->"));
    EXPECT_EQ(CurrentCaption(), QStringLiteral("a.zem*"));
    window->SaveItem->trigger();
    EXPECT_EQ(CurrentCaption(), QStringLiteral("a.zem"));
    std::string expected = Cp1251Program;
    expected.insert(expected.find("/>\r\n") + 2, kiv::Utf8ToCp1251(" <!-- Ещё -->"));
    EXPECT_EQ(ReadBytes(path), expected);
    EXPECT_TRUE(Contains(LogBodies(), "Saved \"" + path + "\""));

    // Opening it again activates its tab.
    window->CentrePages->setCurrentIndex(0);
    window->Documents->OpenFiles({QString::fromStdString(path)});
    EXPECT_EQ(Current(), tab);
    EXPECT_TRUE(RecordedErrors().empty());
}

TEST_F(Documents, Utf8FileWithCharactersOutsideWindows1251SurvivesOpenAndSave) {
    // A UTF-8 file with a byte order mark, an LF end and characters that Windows-1251 lacks.
    // Saving it must keep the mark and the encoding instead of converting to the default.
    const std::string bytes = "\xEF\xBB\xBF<program>€ 日本 ё\u00A0</program>\n";
    const std::string path = WriteProgram("u.xml", bytes);
    Open();
    TZemCodeControl* tab = window->Documents->OpenFile(QString::fromStdString(path));
    ASSERT_NE(tab, nullptr);
    // Forced modified so Save writes the unchanged text; the bytes must come back exactly as
    // written.
    tab->Memo->document()->setModified(true);
    ASSERT_TRUE(window->Documents->Save(tab));
    EXPECT_EQ(ReadBytes(path), bytes);
}

// A tab for a file that is not there yet (a name on the command line): named
// after it and marked new, said on "Сообщения" and in the log, nothing written
// until the first save, which asks for no name and says that it created it.
TEST_F(Documents, ATabForAMissingFileIsSaidAndItsFirstSaveSaysItCreatesIt) {
    Open();
    const QString path = File("new.zem");
    const std::string file = path.toStdString();
    // A path that must stay unused: the first save of a named new tab writes to its own path and
    // asks for none.
    SaveAsPath = File("asked.zem"); // where a save that asked would go
    // Reads the "Сообщения" text afresh on each call, so later checks see messages added after
    // this point.
    const auto messages = [&] { return window->GreetingMemo->toPlainText().toStdString(); };
    const std::string missing = kiv::Format(TDocuments::TextMissingFile, {file});
    TZemCodeControl* tab = window->Documents->NewForFile(path);
    ASSERT_EQ(Current(), tab);
    EXPECT_EQ(CurrentCaption(), QStringLiteral("new.zem (new)"));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_NE(messages().find(missing), std::string::npos) << messages();
    EXPECT_TRUE(Contains(LogBodies(), missing));
    window->CentrePages->setCurrentIndex(0);
    // Calling again for the same path returns the existing tab and makes it current, instead of
    // adding a second.
    EXPECT_EQ(window->Documents->NewForFile(path), tab) << "one tab for one path";
    EXPECT_EQ(Current(), tab);

    Type(tab, 1, QStringLiteral("<program name=\"новая\"/>"));
    // The edit adds "*" but keeps " (new)": the mark goes only when the file exists.
    EXPECT_EQ(CurrentCaption(), QStringLiteral("new.zem* (new)")) << "new until saved";
    window->SaveItem->trigger();
    EXPECT_NE(ReadBytes(file).find("<program name=\""), std::string::npos);
    EXPECT_FALSE(QFile::exists(SaveAsPath));
    EXPECT_EQ(CurrentCaption(), QStringLiteral("new.zem"));
    const std::string created = kiv::Format(TDocuments::TextCreated, {file});
    EXPECT_NE(messages().find(created), std::string::npos) << messages();
    EXPECT_EQ(window->StatusBar->currentMessage().toStdString(), created);
    EXPECT_TRUE(Contains(LogBodies(), created));
    // The first save is logged as a creation only; the plain "Saved" line must not appear for it.
    EXPECT_FALSE(Contains(LogBodies(), "Saved \"" + file + "\""));

    // Later saves are plain saves.
    Type(tab, 1, QStringLiteral(" "));
    window->SaveItem->trigger();
    EXPECT_TRUE(Contains(LogBodies(), "Saved \"" + file + "\""));
    // The first and last positions of the message match only when it appears once: the later save
    // must not report a creation again.
    EXPECT_EQ(messages().find(created), messages().rfind(created)) << "said once";
    EXPECT_TRUE(RecordedErrors().empty());
}

TEST_F(Documents, ClosingAModifiedTabAsksAndActsOnTheAnswer) {
    const std::string path = WriteProgram("a.zem", "<a/>\n");
    Open();
    TZemCodeControl* tab = window->Documents->OpenFile(QString::fromStdString(path));
    Type(tab, 1, QStringLiteral("<b/>"));

    // Cancel leaves the tab open and current, and its edit in place.
    Answer = TSaveAnswer::Cancel;
    window->CloseItem->trigger();
    EXPECT_EQ(Questions, QStringList{"Save the changes to \"a.zem\"?"});
    EXPECT_EQ(Current(), tab);

    Answer = TSaveAnswer::Save;
    window->CloseItem->trigger();
    // Save writes the tab's text before closing it; only the samples and "Frames" remain.
    EXPECT_EQ(ReadBytes(path), "<a/><b/>\n");
    EXPECT_EQ(TabTexts(window->CentrePages), (QStringList{"Example1", "Reason", "Frames"}));

    // Discard: the text is gone, the file as it was; an unmodified tab asks nothing.
    tab = window->Documents->OpenFile(QString::fromStdString(path));
    Type(tab, 1, QStringLiteral("<c/>"));
    Answer = TSaveAnswer::Discard;
    window->CloseItem->trigger();
    EXPECT_EQ(ReadBytes(path), "<a/><b/>\n");
    // Only the two sample tabs remain: the discarded tab closed without writing.
    EXPECT_EQ(window->Documents->CodeTabs.size(), 2u);
    Questions.clear();
    // "Example1" was never edited, so closing it asks nothing.
    window->CentrePages->setCurrentIndex(0);
    window->CloseItem->trigger();
    EXPECT_TRUE(Questions.empty());
    EXPECT_EQ(TabTexts(window->CentrePages), (QStringList{"Reason", "Frames"}));
}

TEST_F(Documents, WindowCloseAsksAndCancelKeepsItOpen) {
    Open();
    // The second code tab ("Reason") is edited, so closing the window must ask about it.
    Type(window->Documents->CodeTabs[1].get(), 1, QStringLiteral(" "));
    Answer = TSaveAnswer::Cancel;
    // With Cancel, close() returns false and the window stays shown with the mark on the tab.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(Questions, QStringList{"Save the changes to \"Reason\"?"});
    EXPECT_EQ(CurrentCaption(), QStringLiteral("Reason*"));

    Answer = TSaveAnswer::Discard;
    // Quit with Discard closes the window without writing, and leaves no recovery copy behind: the
    // folder is either absent or holds no files.
    window->Documents->QuitItem->trigger();
    EXPECT_FALSE(window->isVisible());
    Close();
    EXPECT_FALSE(QFileInfo::exists(File("Recovery")) &&
                 !QDir(File("Recovery")).isEmpty(QDir::Files));
}

// A save that fails while closing cancels the close, whichever way it came:
// the tab stays modified and its recovery copy stays as it was.
TEST_F(Documents, ASaveThatFailsWhileClosingKeepsTheTabAndItsRecoveryCopy) {
    // One way of closing a tab, with a name for the trace.
    struct TWay {
        const char* Name;
        std::function<void(TfmDeveloperZem*)> Close;
    };
    const TWay ways[] = {
        {"Close", [](TfmDeveloperZem* w) { w->CloseItem->trigger(); }},
        {"closing the window", [](TfmDeveloperZem* w) { w->close(); }},
        {"Quit", [](TfmDeveloperZem* w) { w->Documents->QuitItem->trigger(); }},
    };
    const std::string path = WriteProgram("a.zem", "<a/>\n");
    Open();
    // Each way reopens the same file. It is made writable first, since the previous way left it
    // read-only, so opening and writing the recovery copy work.
    for (const TWay& way : ways) {
        SCOPED_TRACE(way.Name);
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        TZemCodeControl* tab = window->Documents->OpenFile(QString::fromStdString(path));
        ASSERT_TRUE(tab);
        Type(tab, 1, QStringLiteral("<b/>"));
        // A recovery copy is written now, so the check below can show the failed save leaves it
        // unchanged.
        window->Documents->WriteRecovery();
        const std::string copy = window->Documents->Recovery().FileOf(tab->RecoveryKey);
        const std::string edits = ReadBytes(copy);
        ASSERT_FALSE(edits.empty());
        // The program refuses a file without write permission, also to root.
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        RecordedErrors().clear();
        Questions.clear();

        Answer = TSaveAnswer::Save;
        // Save is answered, the write fails on the read-only file, and the close that started it
        // must stop.
        way.Close(window);
        EXPECT_EQ(Questions, QStringList{"Save the changes to \"a.zem\"?"});
        // Exactly one box, with the file's path and the read-only reason.
        ASSERT_EQ(RecordedErrors().size(), 1u);
        EXPECT_EQ(RecordedErrors()[0].toStdString(),
                  "Cannot save \"" + path + "\": " + TProgramFile::TextReadOnly);
        EXPECT_TRUE(window->isVisible());
        const auto& tabs = window->Documents->CodeTabs;
        // Whether the tab object is still among the open tabs; compared by pointer, since a closed
        // tab would be gone from CodeTabs.
        const bool kept = std::any_of(tabs.begin(), tabs.end(),
                                      [&](const auto& open) { return open.get() == tab; });
        EXPECT_TRUE(kept);
        // Joined with kept so a tab that was closed, which would be a freed object, is never
        // dereferenced.
        EXPECT_TRUE(kept && tab->Modified());
        EXPECT_EQ(ReadBytes(copy), edits);
        EXPECT_EQ(ReadBytes(path), "<a/>\n");

        // Discarded now, so that the next way starts afresh.
        Answer = TSaveAnswer::Discard;
        // The tab is closed with Discard so the next way starts with the file freshly opened.
        // show() brings the window back in case this way hid it.
        if (kept)
            window->Documents->CloseTab(tab);
        window->show();
    }
}

TEST_F(Documents, AKilledWindowGivesItsEditsBackAsModifiedTabs) {
    const std::string path = WriteProgram("a.zem", Cp1251Program);
    Open();
    TZemCodeControl* file = window->Documents->OpenFile(QString::fromStdString(path));
    Type(file, 2, QStringLiteral("<!-- правка -->"));
    // The first sample gets an edit too, so the restart must recover an untitled sample as well as
    // a file tab.
    Type(window->Documents->CodeTabs[0].get(), 1, QStringLiteral("<!-- и здесь -->"));
    // Taken before the kill, to compare with what the next window shows.
    const QString edited = file->Memo->DocumentText();
    window->Documents->WriteRecovery(); // as after 10 s of idle time
    EXPECT_FALSE(QDir(File("Recovery")).entryList({"*.zemrec"}).isEmpty());
    Kill();
    EXPECT_EQ(ReadBytes(path), Cp1251Program); // nothing saved behind the user's back

    // The restart brings both edited tabs back marked modified, in their old places. The file tab
    // keeps its encoding so a later save writes Windows-1251 again.
    Open();
    EXPECT_EQ(TabTexts(window->CentrePages),
              (QStringList{"Example1*", "Reason", "a.zem*", "Frames"}));
    TZemCodeControl* back = window->Documents->CodeTabs[2].get();
    EXPECT_EQ(back->Memo->DocumentText(), edited);
    EXPECT_TRUE(back->Modified());
    EXPECT_EQ(back->Format.Encoding, TProgramEncoding::Windows1251);
    EXPECT_NE(window->Documents->CodeTabs[0]->Memo->Line(0).find("<!-- и здесь -->"),
              std::string::npos);
    const std::vector<std::string> bodies = LogBodies();
    EXPECT_TRUE(Contains(bodies, "The unsaved text of \"a.zem\" was recovered"));
    EXPECT_TRUE(Contains(bodies, "The unsaved text of \"Example1\" was recovered"));

    // Saved now: its copy goes, and the next start brings back nothing more.
    window->Documents->Save(back);
    EXPECT_EQ(ReadBytes(path).find(kiv::Utf8ToCp1251("<!-- правка -->")) != std::string::npos,
              true);
    // Discard drops Example1's recovered edit at the close, so the next start recovers nothing and
    // no tab is marked.
    Answer = TSaveAnswer::Discard;
    Close();
    Open();
    EXPECT_EQ(TabTexts(window->CentrePages),
              (QStringList{"Example1", "Reason", "a.zem", "Frames"}));
}

TEST_F(Documents, AnUnusableRecoveryFolderTurnsCrashCopiesOffOnce) {
    // A plain file named "Recovery" occupies the place of the folder, so copies cannot be written
    // there.
    WriteProgram("Recovery", "not a folder");
    // Opened before the window so that a report written while it starts is captured as well.
    const TStderrCapture err;
    ASSERT_TRUE(Open());
    TZemCodeControl* tab = window->Documents->CodeTabs[0].get();
    // Two edit-and-write rounds: each write fails, yet the log and standard error must say it
    // once, with no box, and the tab stays modified.
    for (int pause = 0; pause < 2; ++pause) {
        Type(tab, 1, QStringLiteral(" "));
        window->Documents->WriteRecovery();
    }
    const std::string off = "Crash copies of unsaved programs are off: ";
    EXPECT_EQ(CountOf(LogBodies(), off), 1);
    EXPECT_EQ(CountOf(err.Text(), "Zem_Developer: " + off), 1) << err.Text();
    EXPECT_TRUE(RecordedErrors().empty());
    EXPECT_EQ(CurrentCaption(), QStringLiteral("Example1*"));
}

TEST_F(Documents, ALongRecoveredTextFillsItsTabOffTheWindowsThread) {
    Open();
    const std::string text = BigProgram(3).toStdString();
    // The text is larger than ReadAtOnceSize, so filling the tab goes the way that does not finish
    // at once.
    ASSERT_GT(text.size(), TDocuments::ReadAtOnceSize);
    // When wait is false the test waits for the text to arrive; when true it asks for the text
    // straight away, and the whole text must come back either way.
    for (bool wait : {false, true}) {
        SCOPED_TRACE(wait ? "asking at once" : "waiting");
        // A different name in each pass, so the second Restore cannot find the tab made by the
        // first.
        const std::string name = wait ? "Program8" : "Program7";
        {
            // A store owned by another owner name ("crashed") writes one copy. It is destroyed
            // before Restore so the copy is complete on disk.
            TRecoveryStore gone(File("Recovery").toStdString(), "crashed");
            ASSERT_TRUE(gone.Write(0, {"", name, {}, text}).ok());
        }
        // Restored again: no turn of the event loop comes between the
        // take-over and the checks.
        window->Documents->Restore();
        TZemCodeControl* tab = nullptr;
        for (const auto& open : window->Documents->CodeTabs)
            if (open->Name == name)
                tab = open.get();
        ASSERT_TRUE(tab);
        // Straight after Restore the tab exists but is still loading and empty, and it already
        // counts as modified, since the text is not on disk.
        EXPECT_TRUE(tab->Memo->Loading());
        EXPECT_TRUE(tab->Memo->document()->isEmpty());
        EXPECT_TRUE(tab->Modified());
        if (!wait) {
            ASSERT_TRUE(WaitUntil([&] { return !tab->Memo->Loading(); }, 60000));
        }
        EXPECT_EQ(tab->DocumentText(), text);
        EXPECT_TRUE(tab->Modified());
        // Its copy is this window's now, as it was.
        EXPECT_EQ(ReadBytes(window->Documents->Recovery().FileOf(tab->RecoveryKey)),
                  TRecoveryStore::Serialize({"", name, {}, text}));
        EXPECT_TRUE(Contains(LogBodies(), "The unsaved text of \"" + name + "\" was recovered"));
    }
}

TEST_F(Documents, RecoveredTextsOverTheLimitsOfOpenStayInTheFolder) {
    Open();
    const std::string folder = File("Recovery").toStdString();
    // Sparse files with a valid header, as large as they say.
    auto plant = [&](const std::string& file, const std::string& name, std::uint64_t size) {
        std::string header = TRecoveryStore::Serialize({"", name, {}, ""});
        // Serialize ends an empty text with "Text 0\n\n"; that tail is cut and replaced by a
        // "Text" line with the claimed size.
        header.resize(header.size() - std::string("Text 0\n\n").size());
        header += "Text " + std::to_string(size) + "\n";
        std::filesystem::create_directories(folder);
        zemtest::WriteFile(folder + "/" + file, header);
        std::filesystem::resize_file(folder + "/" + file, header.size() + size + 1);
        std::fstream out(folder + "/" + file, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(header.size() + size));
        out.put('\n');
    };
    // One just over the size that needs a question, and one over the largest size that may be
    // opened at all.
    plant("50-0-0.zemrec", "Asked", TProgramFile::AskAboveSize + 1);
    plant("51-0-0.zemrec", "Refused", TProgramFile::MaxSize + 1);
    // No is answered, so the first copy is refused after asking. The second is refused without a
    // question: Questions must hold only the first.
    Yes = false;
    Questions.clear();
    const std::size_t tabs = window->Documents->CodeTabs.size();
    window->Documents->Restore();
    EXPECT_EQ(Questions, QStringList{QStringLiteral("The unsaved text of \"Asked\" in the recovery "
                                                    "folder is 64 MiB, larger than 64 MiB; opening "
                                                    "it may take a while. Open it anyway?")});
    EXPECT_EQ(window->Documents->CodeTabs.size(), tabs + 2); // the samples again, nothing more
    // Neither copy is deleted: both stay in the folder for a later start, and the log says why
    // each was not opened.
    EXPECT_TRUE(std::filesystem::exists(folder + "/50-0-0.zemrec"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/51-0-0.zemrec"));
    const std::vector<std::string> bodies = LogBodies();
    EXPECT_TRUE(Contains(bodies, "The unsaved text of \"Asked\" stays in the recovery folder, not "
                                 "opened: the user chose not to open it"));
    EXPECT_TRUE(Contains(bodies, "The unsaved text of \"Refused\" stays in the recovery folder, "
                                 "not opened: the file is too large"));
}

TEST_F(Documents, ACopyThatCannotBeWrittenAtExitIsSaidAndTheOlderOneKept) {
    Open();
    TZemCodeControl* tab = window->Documents->New();
    Type(tab, 1, QStringLiteral("<a/>"));
    window->Documents->WriteRecovery();
    const std::string copy = window->Documents->Recovery().FileOf(tab->RecoveryKey);
    const std::string older = ReadBytes(copy);
    ASSERT_FALSE(older.empty());
    // 200000 repetitions of "x\n" are 400000 characters, beyond the 256 KiB (262144-byte) limit
    // set below, so writing the new copy must fail.
    Type(tab, 1, QStringLiteral("x\n").repeated(200000)); // past the limit below
    const std::string failed = "Cannot write the recovery copy of \"Program1\": ";
    {
        // The size limit and the capture are scoped so both are undone before the window opens
        // again.
        const TFileSizeLimit full(256 * 1024);
        const TStderrCapture err;
        // A close that no signal started: the user is told in a box too.
        window->Documents->Finish();
        ASSERT_EQ(RecordedErrors().size(), 1u);
        EXPECT_TRUE(RecordedErrors()[0].startsWith(QString::fromStdString(failed)));
        RecordedErrors().clear();
        // A signal: nobody could answer a box.
        Kill();
        EXPECT_TRUE(RecordedErrors().empty());
        EXPECT_EQ(CountOf(err.Text(), "Zem_Developer: " + failed), 2) << err.Text();
    }
    // The failed write must leave the earlier copy unchanged, and the log must not claim the texts
    // were written.
    EXPECT_EQ(ReadBytes(copy), older);
    const std::vector<std::string> bodies = LogBodies();
    EXPECT_TRUE(Contains(bodies, failed));
    EXPECT_FALSE(Contains(bodies, "Unsaved texts written to the recovery folder"));

    Open();
    // The restart recovers the older text "<a/>", in one modified "Program1" tab.
    EXPECT_EQ(window->Documents->CodeTabs.back()->DocumentText(), "<a/>");
    EXPECT_EQ(TabTexts(window->CentrePages).filter(QStringLiteral("Program1*")).size(), 1);
}

TEST_F(Documents, OpenTabsComeBackAfterARestart) {
    const std::string a = WriteProgram("a.zem", "<a>\n  <b/>\n</a>\n");
    const std::string b = WriteProgram("b.zem", "<b/>\n");
    Open();
    window->Documents->OpenFiles({QString::fromStdString(a), QString::fromStdString(b)});
    EXPECT_EQ(CurrentCaption(), QStringLiteral("b.zem"));
    // Positions are 1-based here: (2, 4) puts the cursor on block 1 at offset 3, as the checks
    // after the restart read it.
    window->Documents->CodeTabs[2]->Memo->MoveCursorTo(2, 4);
    // CodeTabs[2] is a.zem (after the two samples), made current so the restart must bring it back
    // as the current tab.
    window->CentrePages->setCurrentWidget(window->Documents->CodeTabs[2]->Sheet);
    window->Documents->CloseTab(window->Documents->CodeTabs[0].get()); // "Example1"
    Close();

    Open();
    EXPECT_EQ(TabTexts(window->CentrePages), (QStringList{"Reason", "a.zem", "b.zem", "Frames"}));
    EXPECT_EQ(CurrentCaption(), QStringLiteral("a.zem"));
    const QTextCursor cursor = Current()->Memo->textCursor();
    EXPECT_EQ(cursor.blockNumber(), 1);
    EXPECT_EQ(cursor.positionInBlock(), 3);
    // The recent list puts the most recent first: b was opened after a.
    EXPECT_EQ(window->Documents->RecentFiles(),
              (QStringList{QString::fromStdString(b), QString::fromStdString(a)}));
    Close();

    // A file that is gone is skipped with a line in the log.
    QFile::remove(QString::fromStdString(b));
    Open();
    EXPECT_EQ(TabTexts(window->CentrePages), (QStringList{"Reason", "a.zem", "Frames"}));
    EXPECT_TRUE(Contains(LogBodies(), "The file \"" + b + "\" of an open tab is gone"));
    EXPECT_TRUE(RecordedErrors().empty());
}

TEST_F(Documents, ACharacterWindows1251CannotHoldIsRefusedOrWrittenAsAReference) {
    const std::string path = WriteProgram("a.zem", Cp1251Program);
    Open();
    TZemCodeControl* tab = window->Documents->OpenFile(QString::fromStdString(path));
    Type(tab, 3, QStringLiteral(" 日"));

    // Declining the offer keeps the file and the tab's modified state, and reports the line in a
    // box.
    Yes = false;
    window->SaveItem->trigger();
    ASSERT_EQ(Questions.size(), 1);
    EXPECT_TRUE(Questions[0].startsWith("Line 3, column 24: the character U+65E5 \"日\""))
        << Questions[0].toStdString();
    ASSERT_EQ(RecordedErrors().size(), 1u);
    EXPECT_TRUE(RecordedErrors()[0].contains("Line 3: the character U+65E5"));
    EXPECT_EQ(ReadBytes(path), Cp1251Program);
    EXPECT_TRUE(tab->Modified());

    // Accepting writes the character as a decimal reference: U+65E5 is 26085, so the line ends
    // "--> &#26085;" before its CRLF.
    Yes = true;
    window->SaveItem->trigger();
    EXPECT_NE(ReadBytes(path).find("-->"
                                   " &#26085;\r\n"),
              std::string::npos);
    EXPECT_FALSE(tab->Modified());
}

TEST_F(Documents, AReadOnlyTargetIsReportedAndTheTabStaysModified) {
    const std::string path = WriteProgram("a.zem", "<a/>\n");
    // The file is made read-only before the window opens it, so the first save fails.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    Open();
    TZemCodeControl* tab = window->Documents->OpenFile(QString::fromStdString(path));
    Type(tab, 1, QStringLiteral("<b/>"));
    window->SaveItem->trigger();
    ASSERT_EQ(RecordedErrors().size(), 1u);
    EXPECT_EQ(RecordedErrors()[0].toStdString(),
              "Cannot save \"" + path + "\": " + TProgramFile::TextReadOnly);
    EXPECT_EQ(ReadBytes(path), "<a/>\n");
    EXPECT_EQ(CurrentCaption(), QStringLiteral("a.zem*"));

    // Save As elsewhere works, and the tab follows the new file.
    SaveAsPath = File("b.zem");
    window->Documents->SaveAsItem->trigger();
    EXPECT_EQ(ReadBytes(SaveAsPath.toStdString()), "<a/><b/>\n");
    EXPECT_EQ(CurrentCaption(), QStringLiteral("b.zem"));
}

TEST_F(Documents, WhatIsNoProgramIsReportedAndOpensNothing) {
    // Seven bytes including NULs; the explicit length keeps the bytes after the first NUL.
    const std::string binary = WriteProgram("a.bin", std::string("\x7F"
                                                                 "ELF\0\0\0",
                                                                 7));
    const std::string latin =
        WriteProgram("l.xml", "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><a/>");
    // A named pipe: a path that exists but is no regular file.
    ASSERT_EQ(::mkfifo(File("fifo").toLocal8Bit().constData(), 0600), 0);
    Open();
    // Five paths, each failing for a different reason: NUL bytes, an encoding that is refused, a
    // pipe, a folder and a missing file. The errors come in this order and no tab is added.
    window->Documents->OpenFiles({QString::fromStdString(binary), QString::fromStdString(latin),
                                  File("fifo"), home.Path(), File("missing.zem")});
    ASSERT_EQ(RecordedErrors().size(), 5u);
    EXPECT_TRUE(RecordedErrors()[0].contains("binary"));
    EXPECT_TRUE(RecordedErrors()[1].contains("\"KOI8-R\" is not supported"));
    EXPECT_TRUE(RecordedErrors()[2].contains(TProgramFile::TextNotRegular));
    EXPECT_TRUE(RecordedErrors()[3].contains(TProgramFile::TextFolder));
    EXPECT_TRUE(RecordedErrors()[4].startsWith("Cannot open \"" + File("missing.zem") + "\""));
    EXPECT_EQ(TabTexts(window->CentrePages), (QStringList{"Example1", "Reason", "Frames"}));
}

TEST_F(Documents, ABrokenProgramShowsWhereItBreaks) {
    Open();
    TZemCodeControl* tab = window->Documents->New();
    tab->Memo->SetDocumentText("<program>\n  <call>\n</program>\n");
    const std::size_t before = LogBodies().size();
    window->RunItem->trigger();
    // The walk runs on a worker; its end comes back as an event.
    WaitUntil([&] { return !window->Running(); }, 60000);
    ASSERT_FALSE(window->Running()) << "the run did not end";
    ASSERT_EQ(RecordedErrors().size(), 1u);
    const QString shown = RecordedErrors()[0];
    EXPECT_TRUE(shown.startsWith("Программа не является правильным XML: строка 3, столбец "))
        << shown.toStdString();
    EXPECT_FALSE(shown.contains("(line"));
    EXPECT_EQ(tab->Memo->textCursor().blockNumber(), 2);
    const std::vector<std::string> bodies = LogBodies();
    // The error, then the run's summary.
    ASSERT_EQ(bodies.size(), before + 2);
    EXPECT_NE(bodies[before].find("(line 3, column "), std::string::npos);
}

TEST_F(Documents, AnOpenedProgramRunsAsItsTabHoldsItAlsoAfterAnEdit) {
    // Line breaks inside a value, a comment, an instruction and characters
    // outside ASCII: what a run reports of them must not depend on how the
    // text reached the tab.
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n"
                             "<program name=\"Пример\">\r\n"
                             "  <!-- Комментарий -->\r\n"
                             "  <?step go?>\r\n"
                             "  <call name=\"Привет\">строка\r\nи ещё</call>\r\n"
                             "</program>\r\n";
    Open();
    // Runs the given tab and returns the log entries that the run added. The earlier entries are
    // cut off by the count taken before, and the last entry must be the summary, which is dropped
    // so runs can be compared.
    auto runReports = [this](TZemCodeControl* tab) {
        window->CentrePages->setCurrentWidget(tab->Sheet);
        const std::size_t before = LogBodies().size();
        window->RunItem->trigger();
        EXPECT_TRUE(WaitUntil([&] { return !window->Running(); }, 60000));
        std::vector<std::string> bodies = LogBodies();
        // Cast to long so the count can be added to the iterator as a signed offset.
        bodies.erase(bodies.begin(), bodies.begin() + static_cast<long>(before));
        // The run's summary, whose time differs from run to run, ends them.
        EXPECT_FALSE(bodies.empty());
        if (!bodies.empty()) {
            EXPECT_EQ(bodies.back().rfind("Выполнение завершено: ", 0), 0u) << bodies.back();
            bodies.pop_back();
        }
        return bodies;
    };

    TZemCodeControl* typed = window->Documents->New();
    typed->Memo->SetDocumentText(QString::fromStdString(utf8));
    // Text put into a new tab directly gives the reference reports that the opened file must
    // match.
    const std::vector<std::string> expected = runReports(typed);
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(expected.front(), "Выполняем программу \"Пример\"");
    // The CRLF inside the call's value is reported as "#13#10", so the run sees the line break as
    // written.
    EXPECT_EQ(expected.back(), "Выполняем не известный элемент \"call\" \"строка#13#10и ещё\"");

    TZemCodeControl* opened = window->Documents->OpenFile(
        QString::fromStdString(WriteProgram("same.zem", kiv::Utf8ToCp1251(utf8))));
    ASSERT_TRUE(opened);
    ASSERT_TRUE(WaitUntil([&] { return !opened->Memo->Loading(); }, 60000));
    // Highlighting formats the document without editing it, so the loaded text is still used for
    // the run.
    opened->Memo->HighlightVisible(); // formats, which is no edit
    EXPECT_TRUE(opened->Memo->LoadedText()) << "the loaded text is copied out, not taken";
    EXPECT_EQ(runReports(opened), expected);

    // An edit that changes as many characters as it removes.
    QTextCursor cursor = opened->Memo->document()->find(QStringLiteral("Пример"));
    ASSERT_FALSE(cursor.isNull());
    opened->Memo->setTextCursor(cursor);
    opened->Memo->insertPlainText(QStringLiteral("Другой"));
    EXPECT_FALSE(opened->Memo->LoadedText());
    const std::vector<std::string> edited = runReports(opened);
    ASSERT_FALSE(edited.empty());
    EXPECT_EQ(edited.front(), "Выполняем программу \"Другой\"");
}

TEST_F(Documents, EditorFindsAndGoesToLines) {
    Open();
    TZemCodeControl* tab = window->Documents->CodeTabs[1].get(); // "Reason"
    TCodeEditor* editor = tab->Memo;
    // The line asker answers the largest line it is offered, so Go To Line must land on the last
    // block.
    kiv::ui::Askers().Number = [](QWidget*, const QString&, const QString&, int, int, int max) {
        return std::optional<int>(max);
    };
    window->CentrePages->setCurrentIndex(1);
    editor->FindAction->trigger();
    ASSERT_TRUE(tab->FindBar->isVisible());
    EXPECT_LT(tab->FindBar->geometry().top(), tab->Sheet->height());
    EXPECT_GE(tab->FindBar->geometry().top(), editor->geometry().bottom()) << "under the editor";
    // Setting the search text searches at once: the first match is selected without another
    // action.
    tab->FindBar->FindEdit->setText(QStringLiteral("property"));
    const int first = editor->textCursor().blockNumber();
    EXPECT_EQ(editor->textCursor().selectedText(), QStringLiteral("property"));
    // Find Next moves to a later line than the first match.
    editor->FindNextAction->trigger();
    EXPECT_GT(editor->textCursor().blockNumber(), first);
    editor->GoToLineAction->trigger();
    EXPECT_EQ(editor->textCursor().blockNumber(), editor->blockCount() - 1);

    tab->FindBar->FindEdit->setText(QStringLiteral("nowhere to be found"));
    EXPECT_EQ(tab->FindBar->Status->text(), QStringLiteral("Not found: \"nowhere to be found\""));
    // A tab stop is the width of two spaces, and lines do not wrap.
    EXPECT_EQ(editor->tabStopDistance(), editor->fontMetrics().horizontalAdvance(' ') * 2);
    EXPECT_EQ(editor->lineWrapMode(), QPlainTextEdit::NoWrap);
}

// The formats of a block as "start+length:kind" with the highlighter's kinds.
QStringList Spans(const TCodeEditor* editor, const QTextBlock& block) {
    QStringList spans;
    for (const QTextLayout::FormatRange& range : block.layout()->formats())
        for (int kind = 0; kind < TXmlHighlighter::KindCount; ++kind)
            if (range.format == editor->Highlighter()->Format(TXmlHighlighter::TKind(kind)))
                spans << QStringLiteral("%1+%2:%3").arg(range.start).arg(range.length).arg(kind);
    return spans;
}

// A line past the bound keeps no formats, yet the line after it starts in
// the state the long one ends in.
TEST_F(Documents, HighlighterLeavesALongLineUnformatted) {
    Open();
    TCodeEditor* editor = window->Documents->New()->Memo;
    // A line one character past LongLineChars in its run of x alone, opening an element and ending
    // inside an unclosed comment.
    const QString longLine = QStringLiteral("<a x=\"1\">") +
                             QString(TXmlHighlighter::LongLineChars, u'x') +
                             QStringLiteral("<!-- open");
    editor->SetDocumentText(longLine + QStringLiteral("\nstill -->\n<b/>"));
    // Highlighting runs later, so the wait lasts until the last line has formats.
    WaitUntil([&] { return !Spans(editor, editor->document()->lastBlock()).isEmpty(); });
    const QTextDocument* doc = editor->document();
    EXPECT_EQ(Spans(editor, doc->firstBlock()), QStringList());
    // The first line gets no formats at all. The second ("still -->", nine characters) is coloured
    // as comment, since the first line ended inside one.
    EXPECT_EQ(Spans(editor, doc->findBlockByNumber(1)),
              QStringList{QStringLiteral("0+9:%1").arg(TXmlHighlighter::KComment)});
}

TEST_F(Documents, HighlighterColoursXmlAcrossLines) {
    Open();
    TCodeEditor* editor = window->Documents->New()->Memo;
    editor->SetDocumentText("<a x=\"1\">&amp;<!-- c\nstill -->text<![CDATA[d\n]]><?pi x?>\n"
                            "<b\n  y='2'/>");
    WaitUntil([&] { return !Spans(editor, editor->document()->lastBlock()).isEmpty(); });
    using H = TXmlHighlighter;
    const QTextDocument* doc = editor->document();
    // For "<a x=\"1\">&amp;<!-- c": "<a" at 0, x at 3, "\"1\"" at 5, ">" at 8, "&amp;" at 9 (5
    // long), and "<!-- c" from 14 to the end (6).
    EXPECT_EQ(
        Spans(editor, doc->findBlockByNumber(0)),
        (QStringList{
            QStringLiteral("0+2:%1").arg(H::KElement), QStringLiteral("3+1:%1").arg(H::KAttribute),
            QStringLiteral("5+3:%1").arg(H::KValue), QStringLiteral("8+1:%1").arg(H::KElement),
            QStringLiteral("9+5:%1").arg(H::KEntity), QStringLiteral("14+6:%1").arg(H::KComment)}));
    // "still -->" ends the comment (0+9); the plain "text" gets no span; "<![CDATA[d" starts at 13
    // and runs 10 to the end.
    EXPECT_EQ(Spans(editor, doc->findBlockByNumber(1)),
              (QStringList{QStringLiteral("0+9:%1").arg(H::KComment),
                           QStringLiteral("13+10:%1").arg(H::KCData)}));
    EXPECT_EQ(Spans(editor, doc->findBlockByNumber(2)),
              (QStringList{QStringLiteral("0+3:%1").arg(H::KCData),
                           QStringLiteral("3+8:%1").arg(H::KPi)}));
    EXPECT_EQ(Spans(editor, doc->findBlockByNumber(4)),
              (QStringList{QStringLiteral("2+1:%1").arg(H::KAttribute),
                           QStringLiteral("4+3:%1").arg(H::KValue),
                           QStringLiteral("7+2:%1").arg(H::KElement)}));

    // Opening a comment above recolours the lines below it.
    QTextCursor cursor(doc->findBlockByNumber(3));
    cursor.insertText("<!--");
    const QStringList commented{QStringLiteral("0+9:%1").arg(H::KComment)};
    WaitUntil([&] { return Spans(editor, doc->findBlockByNumber(4)) == commented; });
    EXPECT_EQ(Spans(editor, doc->findBlockByNumber(4)), commented);
}

// A program of about `megabytes` MB: many small elements and a comment that
// spans lines now and then.
QString BigProgram(int megabytes) {
    QString text = QStringLiteral("<program name=\"big\">\n");
    const QString chunk = QStringLiteral("  <call name=\"step\" value='1'>текст &amp; ещё</call>\n"
                                         "  <!-- a comment\n       over two lines -->\n");
    text.reserve(megabytes * 1024 * 1024 + chunk.size());
    while (text.size() < megabytes * 1024 * 1024 / 2) // two bytes a character, roughly
        text += chunk;
    text += QStringLiteral("  <last attr=\"end\"/>\n</program>\n");
    return text;
}

TEST_F(Documents, HighlightingABigProgramOnlyFormatsWhatIsInView) {
    Open();
    // One value per size: index 0 for 1 MB, index 1 for 10 MB.
    long long formatted[2] = {};
    long long visited[2] = {};
    int index = 0;
    for (int megabytes : {1, 10}) {
        TCodeEditor* editor = window->Documents->New()->Memo;
        editor->SetDocumentText(BigProgram(megabytes));
        // A fixed wait: the delayed full pass would run here, and must not.
        QTest::qWait(20);
        // FormattedBlocks and VisitedBlocks count, respectively, the blocks the highlighter
        // formatted and the blocks it was run on.
        formatted[index] = editor->Highlighter()->FormattedBlocks;
        visited[index++] = editor->Highlighter()->VisitedBlocks;
        // The end, reached at once, is coloured with the states from above it.
        editor->MoveCursorTo(editor->blockCount() - 1, 1);
        editor->HighlightVisible();
        const QTextBlock last = editor->document()->findBlockByNumber(editor->blockCount() - 3);
        // "<last" at 2, "attr" at 8, "\"end\"" at 13, "/>" at 18. This needs the state of every
        // line above, even those never shown.
        EXPECT_EQ(Spans(editor, last),
                  (QStringList{QStringLiteral("2+5:%1").arg(TXmlHighlighter::KElement),
                               QStringLiteral("8+4:%1").arg(TXmlHighlighter::KAttribute),
                               QStringLiteral("13+5:%1").arg(TXmlHighlighter::KValue),
                               QStringLiteral("18+2:%1").arg(TXmlHighlighter::KElement)}));
    }
    // The work on opening does not grow with the program.
    EXPECT_GT(formatted[0], 0);
    EXPECT_LT(formatted[0], 200);
    EXPECT_LT(formatted[1], 200);
    // Nor does Qt's own pass over every block, though it would format none.
    EXPECT_LT(visited[0], 1000);
    EXPECT_LT(visited[1], 1000);
}

// A long file goes into its tab a piece per event-loop turn: the tab shows
// its start at once, takes no typing until the rest is in, and whoever asks
// for the text (a save, a run) gets all of it.
// A jump far below what has been scanned is coloured at once, and again once
// the scan, a slice per turn, has come down to it.
TEST_F(Documents, AJumpFarDownIsColouredRightOnceTheScanArrives) {
    // No blinking cursor whose repaints would bring the scan down instead.
    const int flash = QApplication::cursorFlashTime();
    // Saved and restored by hand around the test: with no blinking cursor, only the scan itself
    // can bring the colouring down to the jump.
    QApplication::setCursorFlashTime(0);
    Open();
    TCodeEditor* editor = window->Documents->New()->Memo;
    QString text = QStringLiteral("<!-- a comment over every line\n");
    // Ten scan slices' worth of lines, all inside the comment opened on the first line, so the end
    // cannot be coloured right until the scan has passed through them.
    for (int i = 0; i < 10 * TCodeEditor::ScanPerTurn; ++i)
        text += QStringLiteral("<a x=\"1\"/>\n");
    text += QStringLiteral("-->\n");
    editor->SetDocumentText(text);
    editor->MoveCursorTo(editor->blockCount() - 2, 1);
    editor->HighlightVisible();
    // The last "<a x=\"1\"/>" line: ten characters, which must end up wholly coloured as comment.
    const QTextBlock line = editor->document()->findBlockByNumber(editor->blockCount() - 3);
    const QStringList comment{QStringLiteral("0+10:%1").arg(TXmlHighlighter::KComment)};
    // Waits up to 20 s for the scan to arrive, turn by turn, and colour the line as comment.
    EXPECT_TRUE(WaitUntil([&] { return Spans(editor, line) == comment; }, 20000))
        << Spans(editor, line).join(QLatin1Char(' ')).toStdString();
    QApplication::setCursorFlashTime(flash);
}

TEST_F(Documents, ALongFileLoadsInPiecesAndIsWholeWhenAskedFor) {
    Open();
    // Long enough to be read off the window's thread too.
    const QString text = BigProgram(3);
    ASSERT_GT(text.toUtf8().size(), static_cast<qsizetype>(TDocuments::ReadAtOnceSize));
    const std::string path = WriteProgram("long.zem", text.toStdString());
    // The waiting pass runs first, then the one asking at once, each on a fresh tab of the same
    // file.
    for (bool wait : {true, false}) {
        SCOPED_TRACE(wait ? "waiting" : "asking at once");
        TZemCodeControl* tab = window->Documents->OpenFile(QString::fromStdString(path));
        ASSERT_TRUE(tab);
        TCodeEditor* editor = tab->Memo;
        // Just after OpenFile the tab is loading and read-only, and holds fewer lines than the
        // text.
        ASSERT_TRUE(editor->Loading());
        EXPECT_TRUE(editor->isReadOnly());
        EXPECT_LT(editor->blockCount(), text.count(QLatin1Char('\n')));
        int gutter = 0;
        if (wait) {
            // Once the text is there, the gutter is as wide as the whole
            // text needs: widening it later lays every line out again.
            ASSERT_TRUE(WaitUntil([&] { return editor->blockCount() > 1; }, 60000));
            gutter = editor->GutterWidth();
            EXPECT_TRUE(WaitUntil([&] { return !editor->Loading(); }, 60000));
        }
        // Asked at once, while it is still loading, DocumentText must return all of the text; the
        // load counts neither as an edit nor as undoable.
        EXPECT_EQ(editor->DocumentText(), text);
        if (wait) {
            EXPECT_EQ(editor->GutterWidth(), gutter);
        }
        EXPECT_FALSE(editor->Loading());
        EXPECT_FALSE(editor->isReadOnly());
        EXPECT_FALSE(tab->Modified());
        EXPECT_FALSE(editor->document()->isUndoAvailable());
        EXPECT_EQ(TabTexts(window->CentrePages).filter(QStringLiteral("long.zem")).size(), 1);
        EXPECT_EQ(window->Documents->RecentFiles().value(0), QString::fromStdString(path));
        EXPECT_TRUE(Contains(LogBodies(), "Opened \"" + path + "\""));
        // Closing the tab before the next pass; qWait(1) lets events queued by the close run
        // first.
        ASSERT_TRUE(window->Documents->CloseTab(tab));
        QTest::qWait(1);
    }
}

TEST_F(Documents, ALongFileThatIsNoProgramClosesItsTabAndIsReported) {
    // 3 MiB of "x" with one NUL 2 MiB in: large enough that the tab is shown before the contents
    // are found to be binary.
    std::string binary(3 << 20, 'x');
    binary[2 << 20] = '\0';
    const std::string path = WriteProgram("long.bin", binary);
    Open();
    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "saved at once" : "left alone");
        RecordedErrors().clear();
        TZemCodeControl* tab = window->Documents->OpenFile(QString::fromStdString(path));
        ASSERT_TRUE(tab); // shown while the file is read
        if (save) {
            // Waits for the read, which fails: there is nothing to write, and
            // the file is not the tab's any more.
            EXPECT_FALSE(window->Documents->Save(tab));
            EXPECT_EQ(ReadBytes(path), binary);
        }
        // The error arrives later, from the read; the tab is gone by then and the file is not in
        // the recent list.
        ASSERT_TRUE(WaitUntil([&] { return !RecordedErrors().empty(); }, 60000));
        EXPECT_TRUE(RecordedErrors()[0].contains("binary")) << RecordedErrors()[0].toStdString();
        EXPECT_EQ(TabTexts(window->CentrePages), (QStringList{"Example1", "Reason", "Frames"}));
        EXPECT_TRUE(window->Documents->RecentFiles().isEmpty());
    }
    EXPECT_EQ(ReadBytes(path), binary);
}

// The first code tab whose Name equals name, or null when there is none.
TZemCodeControl* TabNamed(TfmDeveloperZem* window, const std::string& name) {
    for (const auto& tab : window->Documents->CodeTabs)
        if (tab->Name == name)
            return tab.get();
    return nullptr;
}

TEST_F(Documents, ARestoredLongFileShowsAtOnceAndItsCursorLandsWhenItsTextArrives) {
    const std::string path = WriteProgram("long.zem", BigProgram(3).toStdString());
    Open();
    TZemCodeControl* tab = window->Documents->OpenFile(QString::fromStdString(path));
    ASSERT_TRUE(tab);
    // The load is finished first so that the cursor can be moved near the end.
    tab->Memo->FinishLoading();
    // Ten lines before the end, a place only a complete text holds. MoveCursorTo is 1-based, so
    // this is block line - 1, offset 4.
    const int line = tab->Memo->blockCount() - 10;
    tab->Memo->MoveCursorTo(line, 5);
    Close();

    // The window is made with the tab there and its text still coming (it
    // comes through the event loop, which has not run); a quit before it
    // comes keeps the place the cursor is to go to.
    window = CreateForm<TfmDeveloperZem>();
    tab = TabNamed(window, "long.zem");
    ASSERT_TRUE(tab);
    EXPECT_TRUE(tab->Memo->Loading());
    EXPECT_LT(tab->Memo->blockCount(), line);
    // Initialize alone does not deliver the text; closing now must keep the cursor's target for
    // the next start.
    ASSERT_TRUE(window->Initialize());
    EXPECT_TRUE(tab->Memo->Loading());
    Close();

    // The next start delivers the text, and the cursor lands on the kept place.
    Open();
    tab = TabNamed(window, "long.zem");
    ASSERT_TRUE(tab);
    ASSERT_TRUE(WaitUntil([&] { return !tab->Memo->Loading(); }, 60000));
    const QTextCursor cursor = tab->Memo->textCursor();
    EXPECT_EQ(cursor.blockNumber(), line - 1);
    EXPECT_EQ(cursor.positionInBlock(), 4);
    EXPECT_TRUE(RecordedErrors().empty());
}

TEST_F(Documents, LeftoversOfKilledSavesAreRemovedWhenTheFileIsOpenedOrSaved) {
    const std::string path = WriteProgram("a.zem", "<a/>\n");
    // A pid with no process behind it, and the parent's pid for a process that runs.
    const std::string gone = std::to_string(zemtest::GonePid());
    const std::string live = std::to_string(::getppid()); // another process that runs
    // These must survive: a temporary file of a live process, one whose suffix is no number, one
    // for another file, and a backup.
    const QStringList kept = {"a.zem.tmp-" + QString::fromStdString(live) + "-1",
                              "a.zem.tmp-" + QString::fromStdString(gone) + "-x",
                              "b.zem.tmp-" + QString::fromStdString(gone) + "-1", "a.zem.bak"};
    for (const QString& name : kept)
        WriteProgram(name, "kept");
    // A 64 KiB temporary file of the gone process for a.zem, which opening a.zem must remove and
    // log.
    const std::string leftover =
        WriteProgram(QString::fromStdString("a.zem.tmp-" + gone + "-1"), std::string(1 << 16, 'x'));
    Open();
    TZemCodeControl* tab = window->Documents->OpenFile(QString::fromStdString(path));
    ASSERT_TRUE(tab);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(leftover)));
    EXPECT_TRUE(Contains(LogBodies(), "Removed \"" + leftover + "\", left behind by a save"));

    // Made after the open, so only the save can remove it.
    const std::string later = WriteProgram(QString::fromStdString("a.zem.tmp-" + gone + "-7"), "");
    Type(tab, 1, QStringLiteral("<b/>"));
    ASSERT_TRUE(window->Documents->Save(tab));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(later)));
    EXPECT_TRUE(Contains(LogBodies(), "Removed \"" + later + "\""));
    for (const QString& name : kept)
        EXPECT_EQ(ReadBytes(File(name).toStdString()), "kept") << name.toStdString();
}

TEST_F(Documents, AFileAnotherWindowHasOpenIsAReadOnlyViewOrOpenedAnyway) {
    const std::string small = WriteProgram("a.zem", "<a/>\n");
    // A long one, whose text comes after the tab: it stays read-only too.
    const std::string longer = WriteProgram("long.zem", BigProgram(2).toStdString());
    // A second window's list of open files, in the shared folder, marks both files as open
    // elsewhere.
    TOpenFiles other(home.Path().toStdString() + "/" + TDocuments::OpenFilesFolder);
    ASSERT_TRUE(other.Set({small, longer}).ok());
    kiv::ui::TOpenAnswer answer = kiv::ui::TOpenAnswer::Cancel;
    kiv::ui::Askers().ReadOnlyOrEdit = [&](QWidget*, const QString& question) {
        Questions << question;
        return answer;
    };
    Open();
    TDocuments& documents = *window->Documents;

    // Cancel opens nothing.
    EXPECT_EQ(documents.OpenFile(QString::fromStdString(small)), nullptr);
    EXPECT_EQ(Questions, QStringList{"\"" + QString::fromStdString(small) +
                                     "\" is open in another window. Open a read-only view of "
                                     "it, or open it for editing anyway?"});
    EXPECT_EQ(documents.CodeTabs.size(), 2u);

    answer = kiv::ui::TOpenAnswer::ReadOnly;
    // The read-only answer for both: the short file, and the long one whose text arrives after the
    // tab. Both must stay read-only once loaded.
    for (const std::string& path : {small, longer}) {
        SCOPED_TRACE(path);
        TZemCodeControl* tab = documents.OpenFile(QString::fromStdString(path));
        ASSERT_TRUE(tab);
        ASSERT_TRUE(WaitUntil([&] { return !tab->Memo->Loading(); }, 60000));
        EXPECT_TRUE(tab->Memo->isReadOnly());
        EXPECT_TRUE(documents.ReadOnlyView(tab));
        EXPECT_EQ(CurrentCaption(), QString::fromStdString(tab->Name) + " (read-only)");
    }
    // A view is no editing: the other window is not warned of it.
    EXPECT_FALSE(other.OpenElsewhere(small));

    // Save goes to Save As; under another name the tab is that file's own.
    TZemCodeControl* view = TabNamed(window, "a.zem");
    // With no path given, Save fails and the tab stays a view.
    SaveAsPath.clear(); // cancelled
    EXPECT_FALSE(documents.Save(view));
    EXPECT_TRUE(documents.ReadOnlyView(view));
    // Saving under a new path makes the tab that file's, editable, and registers it as open.
    SaveAsPath = File("copy.zem");
    ASSERT_TRUE(documents.Save(view));
    EXPECT_EQ(ReadBytes(File("copy.zem").toStdString()), "<a/>\n");
    EXPECT_FALSE(view->Memo->isReadOnly());
    EXPECT_FALSE(documents.ReadOnlyView(view));
    EXPECT_EQ(window->CentrePages->tabText(window->CentrePages->indexOf(view->Sheet)),
              QStringLiteral("copy.zem"));
    EXPECT_TRUE(other.OpenElsewhere(File("copy.zem").toStdString()));

    // Opened anyway: editable, and the other windows are told.
    answer = kiv::ui::TOpenAnswer::Edit;
    TZemCodeControl* edited = documents.OpenFile(QString::fromStdString(small));
    ASSERT_TRUE(edited);
    EXPECT_FALSE(edited->Memo->isReadOnly());
    EXPECT_EQ(CurrentCaption(), QStringLiteral("a.zem"));
    EXPECT_TRUE(other.OpenElsewhere(small));
    ASSERT_TRUE(documents.CloseTab(edited));
    EXPECT_FALSE(other.OpenElsewhere(small));
    Close();
    // Closing the window takes its remaining files off the list too.
    EXPECT_FALSE(other.OpenElsewhere(File("copy.zem").toStdString()));
    EXPECT_TRUE(RecordedErrors().empty());
}

TEST_F(Documents, AListOfOpenFilesThatCannotBeKeptStopsNoOpeningAndIsSaidOnce) {
    // A plain file where the open-files folder should be, so the list cannot be written.
    WriteProgram("OpenFiles", "a file where its folder should be");
    const std::string a = WriteProgram("a.zem", "<a/>\n");
    const std::string b = WriteProgram("b.zem", "<b/>\n");
    Open();
    ASSERT_TRUE(window->Documents->OpenFile(QString::fromStdString(a)));
    ASSERT_TRUE(window->Documents->OpenFile(QString::fromStdString(b)));
    const std::vector<std::string> bodies = LogBodies();
    // Two opens, each failing to update the list, produce one log line and no box.
    EXPECT_EQ(std::count_if(bodies.begin(), bodies.end(),
                            [](const std::string& line) {
                                return line.find("Cannot keep the list of this window's open "
                                                 "files") != std::string::npos;
                            }),
              1);
    EXPECT_TRUE(RecordedErrors().empty());
}

TEST_F(Documents, ANewTabDiscardedAtTheCloseDoesNotComeBack) {
    Open();
    // Program1 is edited, Program2 is left untouched and the first sample is edited; the close
    // asks one question listing only the two modified tabs.
    Type(window->Documents->New(), 1, QStringLiteral("<a/>"));          // Program1, discarded
    window->Documents->New();                                           // Program2, never edited
    Type(window->Documents->CodeTabs[0].get(), 1, QStringLiteral(" ")); // a sample, discarded
    Answer = TSaveAnswer::Discard;
    Close();
    EXPECT_EQ(Questions.size(), 1); // one question for both
    EXPECT_EQ(ManyFiles, (QStringList{"Example1", "Program1"}));

    Open();
    // After the restart the untouched Program2 comes back, but the discarded Program1 does not,
    // and the sample shows no mark.
    EXPECT_EQ(TabTexts(window->CentrePages),
              (QStringList{"Example1", "Reason", "Program2", "Frames"}));
}

// Files changed on disk by someone else -------------------------------------------

class DiskChanges : public Documents {
protected:
    void SetUp() override {
        Documents::SetUp();
        // Adds the on-disk-conflict asker, recording the question like the others and returning
        // Conflict.
        kiv::ui::Askers().DiskConflict = [this](QWidget*, const QString& question) {
            Questions << question;
            return Conflict;
        };
    }

    // As another program does it: a new file renamed over the old one.
    static void ReplaceByMv(const std::string& path, const std::string& bytes) {
        QFile file(QString::fromStdString(path + ".new"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        file.close();
        ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    }
    // The same file, truncated and written again.
    static void RewriteInPlace(const std::string& path, const std::string& bytes) {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    // Null times set both timestamps to now and leave the bytes as they were.
    static void Touch(const std::string& path) {
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
    }
    // Looked up by object name; null while the tab has no such bar.
    static QWidget* Bar(TZemCodeControl* tab) {
        return tab->Sheet->findChild<QWidget*>(QStringLiteral("DiskChangeBar"));
    }
    static QString BarText(TZemCodeControl* tab) {
        const auto* text = tab->Sheet->findChild<QLabel*>(QStringLiteral("DiskChangeText"));
        return text ? text->text() : QString();
    }
    // Tested with isHidden, which reads the widget's own hidden flag rather than its visibility on
    // screen.
    static bool BarShown(TZemCodeControl* tab) { return Bar(tab) && !Bar(tab)->isHidden(); }
    static QPushButton* Button(TZemCodeControl* tab, const char* name) {
        return tab->Sheet->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // Counts log entries that contain part, once per entry.
    long Count(const std::string& part) const {
        const std::vector<std::string> bodies = LogBodies();
        return std::count_if(bodies.begin(), bodies.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    }

    // Starts as Cancel.
    kiv::ui::TDiskConflictAnswer Conflict = kiv::ui::TDiskConflictAnswer::Cancel;
};

using kiv::ui::TDiskConflictAnswer;

TEST_F(DiskChanges, ASaveAsksBeforeItWritesOverANewerFileAndDoesWhatTheAnswerSays) {
    const std::string original = "<a/>\n";
    // Same length as the original, so only a comparison of bytes can tell the change.
    const std::string theirs = "<c/>\n"; // as long: only the bytes tell
    const std::string mine = "<a/><b/>\n";
    enum class Disk { Mv, InPlace, Touched, Deleted };
    struct Row {
        const char* Name;
        Disk Change;
        TDiskConflictAnswer Answer;
        bool Asked;
        std::string File;    // a.zem afterwards ("" : missing)
        std::string Tab;     // the tab's text afterwards
        bool Modified;       // the tab afterwards
        const char* Caption; // the tab afterwards (and the file "save elsewhere" picks)
    };
    // Each row: how the file changed, the answer, whether a question came, the file's and the
    // tab's text afterwards, the modified state and the caption. An empty File means the file is
    // missing.
    const Row rows[] = {
        {"mv, cancel", Disk::Mv, TDiskConflictAnswer::Cancel, true, theirs, mine, true, "a.zem*"},
        {"mv, overwrite", Disk::Mv, TDiskConflictAnswer::Overwrite, true, mine, mine, false,
         "a.zem"},
        {"mv, save elsewhere", Disk::Mv, TDiskConflictAnswer::SaveElsewhere, true, theirs, mine,
         false, "b.zem"},
        {"mv, reload", Disk::Mv, TDiskConflictAnswer::Reload, true, theirs, theirs, false, "a.zem"},
        // The file dialog asked about replacing it: once is enough.
        {"mv, save elsewhere onto the same file", Disk::Mv, TDiskConflictAnswer::SaveElsewhere,
         true, mine, mine, false, "a.zem"},
        {"in place, cancel", Disk::InPlace, TDiskConflictAnswer::Cancel, true, theirs, mine, true,
         "a.zem*"},
        {"in place, overwrite", Disk::InPlace, TDiskConflictAnswer::Overwrite, true, mine, mine,
         false, "a.zem"},
        {"in place, save elsewhere", Disk::InPlace, TDiskConflictAnswer::SaveElsewhere, true,
         theirs, mine, false, "b.zem"},
        {"in place, reload", Disk::InPlace, TDiskConflictAnswer::Reload, true, theirs, theirs,
         false, "a.zem"},
        {"touched with the same bytes", Disk::Touched, TDiskConflictAnswer::Cancel, false, mine,
         mine, false, "a.zem"},
        {"deleted", Disk::Deleted, TDiskConflictAnswer::Cancel, false, mine, mine, false, "a.zem"},
    };
    Open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        QFile::remove(File("b.zem"));
        // Rewritten before each row so every row starts from the original on disk.
        const std::string path = WriteProgram("a.zem", original);
        TZemCodeControl* tab = window->Documents->OpenFile(QString::fromStdString(path));
        ASSERT_TRUE(tab);
        Type(tab, 1, QStringLiteral("<b/>"));
        switch (row.Change) {
        case Disk::Mv:
            ReplaceByMv(path, theirs);
            break;
        case Disk::InPlace:
            RewriteInPlace(path, theirs);
            break;
        case Disk::Touched:
            RewriteInPlace(path, original);
            Touch(path);
            break;
        case Disk::Deleted:
            QFile::remove(QString::fromStdString(path));
            break;
        }
        Questions.clear();
        Conflict = row.Answer;
        // The caption without "*" names the file "save elsewhere" picks: "b.zem" in two rows and
        // "a.zem" in the row saving onto the same file.
        SaveAsPath = File(QString::fromLatin1(row.Caption).remove(u'*'));
        window->SaveItem->trigger();

        EXPECT_EQ(Questions, row.Asked
                                 ? QStringList{"\"a.zem\" changed on disk since it was opened "
                                               "or saved. Overwrite it with this text, save "
                                               "this text elsewhere, or reload the file from "
                                               "disk and drop the changes?"}
                                 : QStringList{});
        EXPECT_EQ(ReadBytes(path), row.File);
        EXPECT_EQ(tab->DocumentText(), row.Tab);
        EXPECT_EQ(tab->Modified(), row.Modified);
        EXPECT_EQ(CurrentCaption(), QString::fromLatin1(row.Caption));
        if (row.Answer == TDiskConflictAnswer::SaveElsewhere) {
            EXPECT_EQ(ReadBytes(SaveAsPath.toStdString()), mine);
        }
        if (row.Answer == TDiskConflictAnswer::Reload) {
            EXPECT_TRUE(Contains(LogBodies(), "Reloaded \"" + path + "\": it changed on disk"));
        }
        if (row.Change == Disk::Deleted) {
            EXPECT_TRUE(Contains(LogBodies(), "\"" + path + "\" was gone from disk"));
        }
        // Once unmodified, the tab counts as matching the disk, so another edit and save must ask
        // nothing.
        if (!row.Modified) {
            // What the tab holds now is the disk's as known: the next save asks nothing.
            Questions.clear();
            Type(tab, 1, QStringLiteral("<d/>"));
            EXPECT_TRUE(window->Documents->Save(tab));
            EXPECT_TRUE(Questions.isEmpty());
        }
        // Discard so closing a row's still-modified tab writes nothing.
        Answer = TSaveAnswer::Discard;
        ASSERT_TRUE(window->Documents->CloseTab(tab));
    }
    EXPECT_TRUE(RecordedErrors().empty());
}

TEST_F(DiskChanges, AnUnmodifiedTabTakesTheDisksTextAndATouchChangesNothing) {
    const std::string path = WriteProgram("a.zem", "<a>\n  <b/>\n</a>\n");
    Open();
    TZemCodeControl* tab = window->Documents->OpenFile(QString::fromStdString(path));
    tab->Memo->MoveCursorTo(2, 3);
    const std::string reloaded = "Reloaded \"" + path + "\": it changed on disk";

    RewriteInPlace(path, "<a>\n  <c/>\n  <d/>\n</a>\n");
    ASSERT_TRUE(WaitUntil([&] { return tab->DocumentText() == "<a>\n  <c/>\n  <d/>\n</a>\n"; }));
    EXPECT_FALSE(tab->Modified());
    EXPECT_EQ(tab->Memo->textCursor().blockNumber(), 1);
    EXPECT_EQ(Count(reloaded), 1);

    // The file that replaces it is watched in its turn, also while the old one
    // is still open elsewhere (so that its watch stays, and sees nothing more).
    QFile old(QString::fromStdString(path));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    ReplaceByMv(path, "<a/>\n");
    ASSERT_TRUE(WaitUntil([&] { return tab->DocumentText() == "<a/>\n"; }));
    RewriteInPlace(path, "<e/>");
    ASSERT_TRUE(WaitUntil([&] { return tab->DocumentText() == "<e/>"; }));
    EXPECT_EQ(tab->Memo->textCursor().blockNumber(), 0); // its line is gone
    // Three reloads so far: in place, renamed over, in place again.
    EXPECT_EQ(Count(reloaded), 3);
    old.close();

    // A touch and a save of the same bytes are no change; the real one after them is.
    Touch(path);
    ReplaceByMv(path, "<e/>");
    QTest::qWait(2 * TDocuments::DiskCheckDelayMs);
    RewriteInPlace(path, "<f/>\n");
    ASSERT_TRUE(WaitUntil([&] { return tab->DocumentText() == "<f/>\n"; }));
    EXPECT_EQ(Count(reloaded), 4);
    EXPECT_FALSE(BarShown(tab));

    // Our own saves are not taken for changes.
    Type(tab, 1, QStringLiteral("<g/>"));
    ASSERT_TRUE(window->Documents->Save(tab));
    QTest::qWait(2 * TDocuments::DiskCheckDelayMs);
    EXPECT_EQ(Count(reloaded), 4);
    EXPECT_TRUE(RecordedErrors().empty());
}

TEST_F(DiskChanges, AModifiedTabShowsTheBarWhoseButtonsReloadOrKeepTheEdits) {
    const std::string path = WriteProgram("a.zem", "<a/>\n");
    Open();
    TZemCodeControl* tab = window->Documents->OpenFile(QString::fromStdString(path));
    ASSERT_FALSE(BarShown(tab));
    // The tab is edited first, so a change on disk must bring the bar and not a reload.
    Type(tab, 1, QStringLiteral("<b/>"));

    ReplaceByMv(path, "<c/>\n");
    ASSERT_TRUE(WaitUntil([&] { return BarShown(tab); }));
    EXPECT_EQ(BarText(tab), QStringLiteral("The file changed on disk."));
    EXPECT_EQ(tab->DocumentText(), "<a/><b/>\n");
    EXPECT_TRUE(tab->Modified());
    EXPECT_TRUE(Contains(LogBodies(), "\"" + path + "\" changed on disk; its tab keeps"));
    QPushButton* keep = Button(tab, "DiskKeepMineButton");
    QPushButton* reload = Button(tab, "DiskReloadButton");
    ASSERT_TRUE(keep && reload);
    EXPECT_EQ(keep->text(), QStringLiteral("Keep mine"));
    EXPECT_EQ(reload->text(), QStringLiteral("Reload"));
    EXPECT_FALSE(reload->isHidden());

    // Keep mine: the next save writes without asking about that change.
    keep->click();
    EXPECT_FALSE(BarShown(tab));
    QTest::qWait(2 * TDocuments::DiskCheckDelayMs);
    EXPECT_FALSE(BarShown(tab));
    Questions.clear();
    window->SaveItem->trigger();
    EXPECT_TRUE(Questions.isEmpty());
    EXPECT_EQ(ReadBytes(path), "<a/><b/>\n");

    // Reload: the disk's text, the edits dropped.
    Type(tab, 1, QStringLiteral("<d/>"));
    RewriteInPlace(path, "<e/>\n");
    ASSERT_TRUE(WaitUntil([&] { return BarShown(tab); }));
    reload->click();
    EXPECT_EQ(tab->DocumentText(), "<e/>\n");
    EXPECT_FALSE(tab->Modified());
    EXPECT_FALSE(BarShown(tab));
    EXPECT_EQ(CurrentCaption(), QStringLiteral("a.zem"));
    EXPECT_TRUE(RecordedErrors().empty());
}

TEST_F(DiskChanges, ADeletedFileKeepsItsTabAndTheSaveWritesItAgain) {
    const std::string path = WriteProgram("a.zem", "<a/>\n");
    Open();
    TZemCodeControl* tab = window->Documents->OpenFile(QString::fromStdString(path));
    // Deleting the file keeps the tab and its text; the bar has no Reload button, as there is
    // nothing to read.
    QFile::remove(QString::fromStdString(path));
    ASSERT_TRUE(WaitUntil([&] { return BarShown(tab); }));
    EXPECT_EQ(BarText(tab),
              QStringLiteral("The file was deleted on disk. Saving writes it again."));
    EXPECT_TRUE(Button(tab, "DiskReloadButton")->isHidden());
    EXPECT_EQ(tab->DocumentText(), "<a/>\n");
    EXPECT_TRUE(Contains(LogBodies(), "\"" + path + "\" was deleted on disk; its tab stays"));
    EXPECT_EQ(TabTexts(window->CentrePages).filter(QStringLiteral("a.zem")).size(), 1);

    // Written again at the next save; later changes are seen again.
    Type(tab, 1, QStringLiteral("<b/>"));
    ASSERT_TRUE(window->Documents->Save(tab));
    EXPECT_EQ(ReadBytes(path), "<a/><b/>\n");
    EXPECT_FALSE(BarShown(tab));
    ReplaceByMv(path, "<c/>\n");
    EXPECT_TRUE(WaitUntil([&] { return tab->DocumentText() == "<c/>\n"; }));

    // A deleted file that comes back is taken by an unmodified tab.
    QFile::remove(QString::fromStdString(path));
    ASSERT_TRUE(WaitUntil([&] { return BarShown(tab); }));
    WriteProgram("a.zem", "<h/>\n");
    EXPECT_TRUE(WaitUntil([&] { return tab->DocumentText() == "<h/>\n"; }));
    EXPECT_FALSE(BarShown(tab));
}

TEST_F(DiskChanges, AReadOnlyViewTakesTheDisksTextAndStaysAView) {
    const std::string path = WriteProgram("a.zem", "<a/>\n");
    TOpenFiles other(home.Path().toStdString() + "/" + TDocuments::OpenFilesFolder);
    ASSERT_TRUE(other.Set({path}).ok());
    // Every open-elsewhere question is answered with a read-only view.
    kiv::ui::Askers().ReadOnlyOrEdit = [](QWidget*, const QString&) {
        return kiv::ui::TOpenAnswer::ReadOnly;
    };
    Open();
    TZemCodeControl* tab = window->Documents->OpenFile(QString::fromStdString(path));
    ASSERT_TRUE(tab && window->Documents->ReadOnlyView(tab));

    // The view reloads like an unmodified tab, yet stays read-only and a view, with its caption
    // mark.
    RewriteInPlace(path, "<b/>\n");
    ASSERT_TRUE(WaitUntil([&] { return tab->DocumentText() == "<b/>\n"; }));
    EXPECT_TRUE(Contains(LogBodies(), "Reloaded \"" + path + "\": it changed on disk"));
    EXPECT_TRUE(tab->Memo->isReadOnly());
    EXPECT_TRUE(window->Documents->ReadOnlyView(tab));
    EXPECT_FALSE(tab->Modified());
    EXPECT_EQ(CurrentCaption(), QStringLiteral("a.zem (read-only)"));
    EXPECT_TRUE(RecordedErrors().empty());
}

TEST_F(DiskChanges, ALongFileIsReadAgainOffTheWindowsThread) {
    const QString first = BigProgram(2);
    const std::string path = WriteProgram("long.zem", first.toStdString());
    Open();
    TZemCodeControl* tab = window->Documents->OpenFile(QString::fromStdString(path));
    ASSERT_TRUE(WaitUntil([&] { return !tab->Memo->Loading(); }, 60000));
    const QString second = first + QStringLiteral("<!-- more -->\n");
    // The long file is replaced; the reload goes through loading again, and the text must be whole
    // once it ends.
    ReplaceByMv(path, second.toStdString());
    ASSERT_TRUE(WaitUntil(
        [&] { return !tab->Memo->Loading() && tab->Memo->DocumentText() == second; }, 60000));
    EXPECT_FALSE(tab->Modified());
    EXPECT_TRUE(Contains(LogBodies(), "Reloaded \"" + path + "\""));

    // Modified: the bar, and its Reload takes the long text too.
    Type(tab, 1, QStringLiteral(" "));
    ReplaceByMv(path, first.toStdString());
    ASSERT_TRUE(WaitUntil([&] { return BarShown(tab); }, 60000));
    Button(tab, "DiskReloadButton")->click();
    ASSERT_TRUE(WaitUntil([&] { return !BarShown(tab); }, 60000));
    EXPECT_EQ(tab->Memo->DocumentText(), first);
    EXPECT_FALSE(tab->Modified());
}

TEST_F(DiskChanges, AReloadDuringAReplaceAllLeavesTheTabEditable) {
    const QString text = BigProgram(2);
    const std::string path = WriteProgram("long.zem", text.toStdString());
    Open();
    TZemCodeControl* tab = window->Documents->OpenFile(QString::fromStdString(path));
    ASSERT_TRUE(WaitUntil([&] { return !tab->Memo->Loading(); }, 60000));
    tab->Memo->FindAction->trigger();
    tab->FindBar->FindEdit->setText(QStringLiteral("<"));
    tab->FindBar->ReplaceEdit->setText(QStringLiteral("["));
    // Replace All on a 2 MB text runs in slices and keeps the editor read-only while it works.
    tab->FindBar->ReplaceAll();
    ASSERT_TRUE(tab->FindBar->Replacing());
    ASSERT_TRUE(tab->Memo->isReadOnly()); // while it replaces
    // The reload starts while the replace is running.
    window->Documents->Reload(tab);
    // The replace all ends before the file is read back, as a short one does.
    if (std::function<void()> finish = tab->Memo->FinishSlicedEdit)
        finish();
    // The file's text is back in the editor (looked at without finishing anything).
    const QString firstLine = text.section(QLatin1Char('\n'), 0, 0);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return !tab->Memo->Loading() &&
                   tab->Memo->document()->firstBlock().text() == firstLine &&
                   !tab->FindBar->Replacing();
        },
        60000));
    // A short pause for events still queued, after which the text must be the file's and the
    // editor editable.
    QTest::qWait(50);
    EXPECT_EQ(tab->Memo->DocumentText(), text);
    EXPECT_FALSE(tab->FindBar->Replacing());
    EXPECT_FALSE(tab->Memo->isReadOnly());
}

TEST_F(Documents, APastedHugeLineIsCutWithAMessage) {
    Open();
    TAIChatControl& chat = *window->ChatControl;
    // Clears the input, pastes length characters and presses Return, and returns the time in
    // nanoseconds from paste to the processed events.
    auto paste = [&](qsizetype length) {
        chat.InputMemo->ClearLines();
        QApplication::clipboard()->setText(QString(length, QLatin1Char('x')));
        QElapsedTimer timer;
        timer.start();
        chat.InputMemo->paste();
        QTest::keyClick(chat.InputMemo, Qt::Key_Return);
        QApplication::processEvents();
        return timer.nsecsElapsed();
    };
    // 100 KiB and then 500 KiB (512000 characters); the echoed line holds InputLimit characters,
    // and the log reports the cut.
    const qint64 small = paste(100 * 1024);
    const qint64 large = paste(500 * 1024);
    EXPECT_EQ(chat.OutputMemo->Line(0),
              "--> " + std::string(TMessagesMemoControl::InputLimit, 'x'));
    EXPECT_TRUE(Contains(LogBodies(), "Строка ввода не длиннее 10000 символов: вставленный текст "
                                      "из 512000 символов обрезан"));
    // What the window does with the line does not grow with what was pasted.
    EXPECT_LT(large, 3 * small + 100'000'000) << small << " ns, then " << large << " ns";
    // The history is for reading: typing changes nothing.
    const std::string before = chat.OutputMemo->Text();
    // Keys typed into the output change nothing.
    QTest::keyClicks(chat.OutputMemo, "typed");
    EXPECT_EQ(chat.OutputMemo->Text(), before);
}

// The tab row, the window's title and the keyboard --------------------------------

class Tabs : public Documents {
protected:
    // As the desktop does when the window comes up or is clicked.
    void Activate() {
        // Waits until the window is active, so focus checks see real keyboard focus.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    // A key as the user presses it, where the keyboard focus is.
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : window, key, modifiers);
    }
    // The close button sits on either side of a tab depending on the style, so both sides are
    // checked.
    QWidget* CloseButton(int index) const {
        const QTabBar* bar = window->CentrePages->tabBar();
        QWidget* right = bar->tabButton(index, QTabBar::RightSide);
        return right ? right : bar->tabButton(index, QTabBar::LeftSide);
    }
    // Index of the tab with that caption, or -1 when there is none.
    int IndexOf(const QString& caption) const {
        return static_cast<int>(TabTexts(window->CentrePages).indexOf(caption));
    }
};

// Wherever the user comes from, the active tab's editor takes the keyboard,
// its caret where the tab keeps it.
TEST_F(Tabs, TheActiveTabsEditorHasTheFocusAfterEachWayToATab) {
    struct TCase {
        const char* Name;
        std::function<void()> Act; // with the window up and active
        // 1-based line and column where the caret must be; left at 0 in cases where the caret is
        // not checked.
        int Line = 0;              // where the caret is; 0: not looked at
        int Column = 0;
    };
    const std::string a = WriteProgram("a.zem", "<a>\n  <b/>\n</a>\n");
    const std::string b = WriteProgram("b.zem", "<b/>\n");
    const TCase cases[] = {
        {"start with a file argument",
         [&] {
             // The fixture's window is closed and built as the program's entry builds it, with the
             // file opened after the window is shown.
             Close();
             // As the program's entry does: shown, then the file opened.
             window = CreateForm<TfmDeveloperZem>();
             window->Initialize();
             window->resize(640, 420);
             window->show();
             window->Documents->OpenFile(QString::fromStdString(b));
         },
         1, 1},
        {"restored tabs",
         [&] {
             // The caret is set in a.zem before the close, so the restart must both restore it and
             // give the editor focus.
             window->Documents->OpenFile(QString::fromStdString(a))->Memo->MoveCursorTo(2, 4);
             Close();
             window = OpenMainWindow(QSize(640, 420));
         },
         2, 4},
        {"Ctrl+N", [&] { Press(Qt::Key_N); }, 1, 1},
        {"Ctrl+O",
         [&] {
             OpenPaths = {QString::fromStdString(b)};
             Press(Qt::Key_O);
         },
         1, 1},
        {"Ctrl+W", [&] { Press(Qt::Key_W); }},
        {"Ctrl+W on the last code tab",
         [&] {
             // Closing "Reason" would leave "Frames" current; the next code tab, "Example1", must
             // take its place.
             window->CentrePages->setCurrentIndex(1); // "Reason", then "Frames"
             window->ObjectTree->setFocus();
             Press(Qt::Key_W);
             EXPECT_EQ(CurrentCaption(), QStringLiteral("Example1"));
         }},
        {"Ctrl+PgDn", [&] { Press(Qt::Key_PageDown); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Open();
        Activate();
        // Focus starts on the object tree, away from any editor.
        window->ObjectTree->setFocus(); // where it was at start before
        c.Act();
        Activate();
        TZemCodeControl* tab = Current();
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(QApplication::focusWidget(), tab->Memo)
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "nothing");
        if (c.Line > 0) {
            const QTextCursor cursor = tab->Memo->textCursor();
            EXPECT_EQ(cursor.blockNumber() + 1, c.Line);
            EXPECT_EQ(cursor.positionInBlock() + 1, c.Column);
        }
        Close();
        // The config is removed so the next case starts without this case's tabs.
        QFile::remove(File("Configs/" + BaseName() + ".config")); // the next starts afresh
    }
}

// The page keys go round the centre pages from the editor, which takes none of
// them as typing.
TEST_F(Tabs, PageKeysGoRoundTheCentrePagesFromTheEditor) {
    struct TKey {
        const char* Name;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        int Step;
    };
    const TKey keys[] = {
        {"Ctrl+PgDn", Qt::Key_PageDown, Qt::ControlModifier, 1},
        {"Ctrl+Tab", Qt::Key_Tab, Qt::ControlModifier, 1},
        {"Ctrl+PgUp", Qt::Key_PageUp, Qt::ControlModifier, -1},
        // A keyboard sends Shift+Tab as Backtab.
        {"Ctrl+Shift+Tab", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, -1},
    };
    Open();
    Activate();
    QTabWidget* pages = window->CentrePages;
    ASSERT_EQ(TabTexts(pages), (QStringList{"Example1", "Reason", "Frames"}));
    for (const TKey& key : keys) {
        SCOPED_TRACE(key.Name);
        // From each of the three pages; (start + Step + 3) % 3 wraps, so -1 from 0 gives 2 and +1
        // from 2 gives 0.
        for (int start : {0, 1, 2}) { // the ends wrap round
            pages->setCurrentIndex(start);
            if (Current())
                Current()->Memo->setFocus();
            const QString text = Current() ? Current()->Memo->toPlainText() : QString();
            TZemCodeControl* before = Current();
            Press(key.Key, key.Modifiers);
            EXPECT_EQ(pages->currentIndex(), (start + key.Step + 3) % 3) << "from " << start;
            if (before) {
                // The key must change pages only; the editor it came from keeps its text.
                EXPECT_EQ(before->Memo->toPlainText(), text);
            }
            if (Current()) {
                EXPECT_EQ(QApplication::focusWidget(), Current()->Memo);
            }
        }
    }
}

TEST_F(Tabs, CloseButtonsAndMiddleClickCloseCodeTabsOnly) {
    const std::string a = WriteProgram("a.zem", "<a/>\n");
    Open();
    window->Documents->OpenFile(QString::fromStdString(a));
    QTabBar* bar = window->CentrePages->tabBar();
    // "Frames" and "Help" have no close button; each code tab has one.
    EXPECT_EQ(CloseButton(IndexOf("Frames")), nullptr);
    window->ShowHelp();
    EXPECT_EQ(CloseButton(IndexOf("Help")), nullptr);
    for (const char* code : {"Example1", "Reason", "a.zem"})
        ASSERT_NE(CloseButton(IndexOf(QString::fromLatin1(code))), nullptr) << code;

    // A modified tab asks first, as Close does.
    Type(window->Documents->CodeTabs[2].get(), 1, QStringLiteral("<b/>"));
    Answer = TSaveAnswer::Cancel;
    // The close button asks like Close does: Cancel keeps the tab, Discard closes it and leaves
    // the file as it was.
    QTest::mouseClick(CloseButton(IndexOf("a.zem*")), Qt::LeftButton);
    EXPECT_EQ(Questions, QStringList{"Save the changes to \"a.zem\"?"});
    Answer = TSaveAnswer::Discard;
    QTest::mouseClick(CloseButton(IndexOf("a.zem*")), Qt::LeftButton);
    EXPECT_EQ(TabTexts(window->CentrePages), (QStringList{"Example1", "Reason", "Frames", "Help"}));
    EXPECT_EQ(ReadBytes(a), "<a/>\n");

    // A middle click closes a code tab but does nothing on "Frames" or "Help".
    QTest::mouseClick(bar, Qt::MiddleButton, {}, bar->tabRect(IndexOf("Reason")).center());
    EXPECT_EQ(TabTexts(window->CentrePages), (QStringList{"Example1", "Frames", "Help"}));
    QTest::mouseClick(bar, Qt::MiddleButton, {}, bar->tabRect(IndexOf("Frames")).center());
    QTest::mouseClick(bar, Qt::MiddleButton, {}, bar->tabRect(IndexOf("Help")).center());
    EXPECT_EQ(TabTexts(window->CentrePages), (QStringList{"Example1", "Frames", "Help"}));
    // The buttons stay with their tabs.
    EXPECT_NE(CloseButton(IndexOf("Example1")), nullptr);
    EXPECT_EQ(CloseButton(IndexOf("Frames")), nullptr);
    EXPECT_TRUE(RecordedErrors().empty());
}

TEST_F(Tabs, SaveAllSavesEveryModifiedTabAndStopsAtACancel) {
    const std::string a = WriteProgram("a.zem", "<a/>\n");
    const std::string b = WriteProgram("b.zem", "<b/>\n");
    Open();
    TZemCodeControl* first = window->Documents->OpenFile(QString::fromStdString(a));
    TZemCodeControl* fresh = window->Documents->New();
    TZemCodeControl* second = window->Documents->OpenFile(QString::fromStdString(b));
    QAction* saveAll = window->Documents->SaveAllItem;
    // Save All is off while no tab is modified and turns on with the first edit.
    EXPECT_FALSE(saveAll->isEnabled());
    Type(first, 1, QStringLiteral("<x/>"));
    EXPECT_TRUE(saveAll->isEnabled());
    Type(fresh, 1, QStringLiteral("<y/>"));
    Type(second, 1, QStringLiteral("<z/>"));
    window->CentrePages->setCurrentIndex(0);

    // The new tab's file is not given: the tabs after it wait.
    SaveAsPath.clear();
    saveAll->trigger();
    EXPECT_EQ(ReadBytes(a), "<a/><x/>\n");
    EXPECT_EQ(ReadBytes(b), "<b/>\n");
    EXPECT_EQ(Current(), fresh);
    EXPECT_TRUE(fresh->Modified());
    EXPECT_TRUE(second->Modified());

    // With a path given, the run saves the new tab and b, and the current page goes back to where
    // the user was.
    SaveAsPath = File("y.zem");
    window->CentrePages->setCurrentIndex(0);
    saveAll->trigger();
    EXPECT_NE(ReadBytes(SaveAsPath.toStdString()).find("<y/>"), std::string::npos);
    EXPECT_EQ(ReadBytes(b), "<b/><z/>\n");
    for (const auto& tab : window->Documents->CodeTabs)
        EXPECT_FALSE(tab->Modified()) << tab->Name;
    EXPECT_FALSE(saveAll->isEnabled());
    EXPECT_EQ(window->CentrePages->currentIndex(), 0); // where the user was
    EXPECT_TRUE(RecordedErrors().empty());
}

// Quitting with several modified tabs asks once, listing them; each answer
// does what it says.
TEST_F(Tabs, QuittingWithSeveralModifiedTabsAsksOnce) {
    struct TCase {
        const char* Name;
        TSaveAnswer Answer;
        std::vector<bool> Chosen;
        bool NewFileGiven; // the new tab's Save As is answered
        bool Closes;
        std::string A, B; // the files afterwards
        bool NewWritten;
    };
    // Chosen ticks a, b and the new tab in the question's order. In the last case all are ticked
    // but the new tab's Save As gets no path: a and b are written first, then the close stops.
    const TCase cases[] = {
        {"save the chosen",
         TSaveAnswer::Save,
         {true, false, true},
         true,
         true,
         "<a/><x/>\n",
         "<b/>\n",
         true},
        {"discard all", TSaveAnswer::Discard, {}, true, true, "<a/>\n", "<b/>\n", false},
        {"cancel", TSaveAnswer::Cancel, {}, true, false, "<a/>\n", "<b/>\n", false},
        {"a save cancelled",
         TSaveAnswer::Save,
         {true, true, true},
         false,
         false,
         "<a/><x/>\n",
         "<b/><z/>\n",
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A home folder of the case's own, so no case sees files or recovery copies left by the
        // previous one.
        const THomeFolder own; // each case starts afresh
        auto file = [&](const char* name) { return own.File(QString::fromLatin1(name)); };
        auto write = [&](const char* name, const std::string& bytes) {
            QFile out(file(name));
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(bytes.data(), static_cast<qint64>(bytes.size()));
            return file(name).toStdString();
        };
        const std::string a = write("a.zem", "<a/>\n");
        const std::string b = write("b.zem", "<b/>\n");
        Open();
        Type(window->Documents->OpenFile(QString::fromStdString(a)), 1, QStringLiteral("<x/>"));
        Type(window->Documents->OpenFile(QString::fromStdString(b)), 1, QStringLiteral("<z/>"));
        Type(window->Documents->New(), 1, QStringLiteral("<y/>"));
        // Copies are written so the check after a close that completes can show them removed.
        window->Documents->WriteRecovery();
        ASSERT_FALSE(QDir(file("Recovery")).entryList({"*.zemrec"}).isEmpty());
        Questions.clear();
        ManyFiles.clear();
        Answer = c.Answer;
        Chosen = c.Chosen;
        SaveAsPath = c.NewFileGiven ? file("y.zem") : QString();

        EXPECT_EQ(window->close(), c.Closes);
        EXPECT_EQ(Questions, QStringList{TDocuments::TextSaveManyQuestion});
        // Files are listed by full path, the new tab by its name.
        EXPECT_EQ(ManyFiles, (QStringList{QString::fromStdString(a), QString::fromStdString(b),
                                          QStringLiteral("Program1")}));
        EXPECT_EQ(ReadBytes(a), c.A);
        EXPECT_EQ(ReadBytes(b), c.B);
        EXPECT_EQ(QFileInfo::exists(file("y.zem")), c.NewWritten);
        if (!c.Closes) {
            EXPECT_TRUE(window->isVisible());
            EXPECT_EQ(window->Documents->CodeTabs.back()->Modified(), true);
            // Discard so the second close below asks and writes nothing more.
            Answer = TSaveAnswer::Discard; // for the close below
            Chosen.clear();
        } else {
            Close(); // nothing is asked again
            // The close after the first one asks no second question, and no recovery copy is left.
            EXPECT_EQ(Questions.size(), 1);
            EXPECT_TRUE(QDir(file("Recovery")).entryList({"*.zemrec"}).isEmpty());
        }
        Close();
        EXPECT_TRUE(RecordedErrors().empty());
    }
}

TEST_F(Tabs, TheTitleNamesTheActiveCodeTabAndItsMark) {
    const std::string a = WriteProgram("a.zem", "<a/>\n");
    Open();
    TZemCodeControl* example = window->Documents->CodeTabs[0].get();
    SaveAsPath = File("renamed.zem");
    struct TStep {
        const char* Name;
        std::function<void()> Act;
        const char* Title;
    };
    // Each step runs on the state left by the previous one; the title names the current code tab
    // with its mark, or only the program on a non-code page.
    const TStep steps[] = {
        {"unmodified", [] {}, "Example1 — Zem_Developer"},
        {"an edit", [&] { Type(example, 1, QStringLiteral(" ")); }, "Example1* — Zem_Developer"},
        {"another tab", [&] { window->CentrePages->setCurrentIndex(1); }, "Reason — Zem_Developer"},
        {"a non-code page",
         [&] { window->CentrePages->setCurrentIndex(window->CentrePages->count() - 1); },
         "Zem_Developer"},
        {"back", [&] { window->Documents->Show(example); }, "Example1* — Zem_Developer"},
        {"Save As", [&] { window->Documents->SaveAs(example); }, "renamed.zem — Zem_Developer"},
        {"an edit undone",
         [&] {
             // An edit and its undo bring the text back to its saved state, and the mark goes with
             // it.
             Type(example, 1, QStringLiteral("x"));
             example->Memo->undo();
         },
         "renamed.zem — Zem_Developer"},
        {"opened", [&] { window->Documents->OpenFile(QString::fromStdString(a)); },
         "a.zem — Zem_Developer"},
        {"closed", [&] { window->CloseItem->trigger(); }, "Reason — Zem_Developer"},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        step.Act();
        EXPECT_EQ(window->windowTitle().toStdString(), step.Title);
    }
}

// Small things ----------------------------------------------------------------------

TEST_F(Documents, TasksPageShowsTheOutcomeUnderTheEcho) {
    Open();
    TAITasksControl& tasks = *window->TasksControl;
    // Entering text on the tasks page gives the echo, the outcome and a reason line.
    tasks.InputMemo->insertPlainText(QStringLiteral("собрать отчёт"));
    QTest::keyClick(tasks.InputMemo, Qt::Key_Return);
    // The refusal's reason follows it on the page.
    const std::vector<std::string> lines = tasks.OutputMemo->Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "собрать отчёт");
    EXPECT_EQ(lines[1], "Задание не добавлено");
    EXPECT_EQ(lines[2].rfind("Причина: ", 0), 0u) << lines[2];
}

TEST_F(Documents, AHiddenPanelComesBackFromTheViewMenu) {
    Open();
    // The objects panel's extent is set to zero and the tools panel is hidden by a double click on
    // its splitter.
    window->Align()->SetExtent(window->ObjectsPanel, 0); // dragged to nothing
    window->Align()->Realign();
    QTest::mouseDClick(window->ToolsSplitter, Qt::LeftButton);
    ASSERT_TRUE(window->ToolsPanel->isHidden());
    // The signal fills the panel items' checked states, as opening the View menu does.
    emit window->ViewMenu->aboutToShow();
    ASSERT_EQ(window->PanelItems.size(), 4u);
    EXPECT_FALSE(window->PanelItems[0]->isChecked());
    EXPECT_FALSE(window->PanelItems[1]->isChecked());
    EXPECT_TRUE(window->PanelItems[3]->isChecked());
    // Checking the panels again shows them; the objects panel comes back at 100 pixels, not at the
    // zero it was dragged to.
    window->PanelItems[0]->trigger();
    window->PanelItems[1]->trigger();
    EXPECT_FALSE(window->ToolsPanel->isHidden());
    EXPECT_EQ(window->ObjectsPanel->width(), 100);
    // Unchecking the fourth item hides the messages panel.
    window->PanelItems[3]->trigger();
    EXPECT_TRUE(window->MessagesPanel->isHidden());
}

TEST_F(Documents, ArrowKeysInTheFramesListShowTheSchema) {
    Open();
    TAIFramesControl& frames = *window->FramesControl;
    frames.Tree->setFocus();
    frames.Tree->setCurrentItem(frames.Tree->topLevelItem(0));
    const int frameLines = frames.Memo->LineCount();
    EXPECT_GT(frameLines, 0);
    // The Down key moves the current item and updates the memo at once; the third entry has no
    // schema and shows nothing.
    QTest::keyClick(frames.Tree, Qt::Key_Down);
    EXPECT_NE(frames.Memo->LineCount(), frameLines); // "Code"
    EXPECT_GT(frames.Memo->LineCount(), 0);
    QTest::keyClick(frames.Tree, Qt::Key_Down); // "Reason": no schema
    EXPECT_EQ(frames.Memo->LineCount(), 0);
}

TEST_F(Documents, EscapeClosesTheDemoAsCancelDoes) {
    Open();
    int result = -1;
    // A fallback after 5 s: if the dialog is still up, OK closes it so the suite cannot hang, and
    // the result check then fails.
    QTimer::singleShot(5000, [] { // never hang the suite when Escape does nothing
        if (auto* dialog = qobject_cast<TfmDialog*>(QApplication::activeModalWidget()))
            dialog->OkButton->click();
    });
    // Runs once the dialog's own event loop has started, since trigger() does not return while the
    // dialog is open.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TfmDialogMemoInput*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QTest::keyClick(dialog->InputMemo, Qt::Key_Escape);
        result = dialog->ModalResult();
    });
    window->DemoItem->trigger();
    EXPECT_EQ(result, mrCancel);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
