// The About box, the memo dialogs and the questions' own dialogs.

#include "uiTestSupport.h"

#include "fAbout.h"
#include "fDialog.h"
#include "unAsk.h"
#include "unMemo.h"
#include "unUiGuard.h"

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

// Frees a form through its own FreeForm when the owning pointer goes out of scope, so each test
// that makes a form with CreateForm releases it even when an ASSERT returns early.
struct FormDeleter {
    void operator()(TKivForm* form) const { form->FreeForm(); }
};
template <class T> using FormPtr = std::unique_ptr<T, FormDeleter>;

// A version record with the fields the About box prints filled in; the tests below compare
// VersionText's result against this record line by line.
kiv::TFileVersionInfo ProgramVersion() {
    kiv::TFileVersionInfo v;
    v.ProductName = "Zem Developer";
    v.ProductVersion = "0.1.6.0";
    v.OriginalFilename = "Zem_Developer";
    v.InternalName = "Zem_Developer";
    v.FileVersion = "0.0.1.2";
    v.FileDescription = "Zem Developer workbench";
    return v;
}

TEST(AboutBox, ListsTheNonEmptyVersionFieldsInOrder) {
    const QString text = TfmAbout::VersionText(ProgramVersion());
    EXPECT_EQ(text, QStringLiteral("Zem Developer (0.1.6.0)\nИмя файла: Zem_Developer\n"
                                   "Zem_Developer\nВерсия: 0.0.1.2\nОписание: Zem Developer "
                                   "workbench\n"));
    // A record with only a version and an overlong company name: the expected text has no product
    // line, and the company name is cut from 300 characters to 255.
    kiv::TFileVersionInfo onlyVersion;
    onlyVersion.ProductVersion = "1.0"; // shown only together with the product name
    onlyVersion.CompanyName = std::string(300, 'x');
    EXPECT_EQ(TfmAbout::VersionText(onlyVersion),
              QStringLiteral("Компания: ") + QString(255, QLatin1Char('x')) + QLatin1Char('\n'));
}

TEST(AboutBox, RepeatsTheOwnerCaptionAndEmptiesTheLink) {
    QWidget owner;
    owner.setWindowTitle(QStringLiteral("Мой стол"));
    TfmAbout box(&owner, ProgramVersion());
    EXPECT_EQ(box.windowTitle(), QStringLiteral("О программе"));
    EXPECT_EQ(box.lbName->text(), QStringLiteral("Мой стол"));
    EXPECT_TRUE(box.lbWWW->text().isEmpty());
    box.lbWWWClick(); // opens nothing
}

TEST(AboutBox, GrowsWithALongVersionText) {
    TfmAbout plain(nullptr, kiv::TFileVersionInfo{});
    EXPECT_TRUE(plain.lbCopyright->text().isEmpty());
    EXPECT_EQ(plain.height(), 133);

    kiv::TFileVersionInfo longer = ProgramVersion();
    // Long enough to pass 70 pixels in any font the desktop has.
    longer.LegalCopyright = "(c) " + std::string(2000, 'z');
    longer.CompanyName = "Zem";
    TfmAbout box(nullptr, longer);
    ASSERT_GT(box.lbCopyright->height(), 70);
    // The box grows with the label: its height is the label's height plus 90, and the label
    // stretches to 5 pixels short of the box's right edge.
    EXPECT_EQ(box.height(), box.lbCopyright->height() + 90);
    EXPECT_EQ(box.lbCopyright->width(), box.width() - box.lbCopyright->x() - 5);
}

TEST(MemoDialog, AddsLinesAndSeparators) {
    FormPtr<TfmDialogMemo> dialog(CreateForm<TfmDialogMemo>(nullptr));
    EXPECT_TRUE(dialog->Initialize());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Диалог"));
    // The single "-" and "=" lines come back as 32-character rules; the empty line and the text
    // line are kept as they are.
    for (const char* line : {"-", "=", "", "текст"})
        dialog->AddLine(line);
    const std::vector<std::string> expected = {std::string(32, '-'), std::string(32, '='), "",
                                               "текст"};
    EXPECT_EQ(dialog->TextMemo->Lines(), expected);
}

TEST(MemoDialog, ButtonsKeepEqualGapsWhenTheWindowIsResized) {
    FormPtr<TfmDialog> dialog(CreateForm<TfmDialog>(nullptr));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("fmShablon"));
    EXPECT_EQ(dialog->OkButton->text(), QStringLiteral("Ok"));
    EXPECT_EQ(dialog->CancelButton->text(), QStringLiteral("Отмена"));
    dialog->show();
    struct Row {
        int width, ok, cancel;
    };
    // gap = (width - 75 - 75) / 3, rounded toward zero
    for (const Row& row : {Row{400, 83, 241}, Row{487, 112, 299}, Row{120, -10, 55}}) {
        dialog->resize(row.width, 200);
        // The wait gives the resize time to reach the layout; its result is not checked because
        // the asserts below report the real positions if they never arrive.
        WaitUntil([&] {
            return dialog->OkButton->x() == row.ok && dialog->CancelButton->x() == row.cancel;
        });
        ASSERT_EQ(dialog->width(), row.width);
        EXPECT_EQ(dialog->OkButton->x(), row.ok) << row.width;
        EXPECT_EQ(dialog->CancelButton->x(), row.cancel) << row.width;
    }
    EXPECT_EQ(dialog->ButtonPanel->height(), TfmDialog::ButtonPanelHeight);
}

TEST(MemoDialog, ModalShowingEndsWithTheButtonsResult) {
    FormPtr<TfmDialogMemoInput> dialog(CreateForm<TfmDialogMemoInput>(nullptr));
    dialog->Initialize();
    // A zero-delay timer fires only once ShowModal's own event loop is running, so the click lands
    // on the dialog while it is modal.
    QTimer::singleShot(0, [&] { QTest::mouseClick(dialog->OkButton, Qt::LeftButton); });
    EXPECT_EQ(dialog->ShowModal(), mrOk);
    EXPECT_FALSE(dialog->isVisible());
    QTimer::singleShot(0, [&] { QTest::mouseClick(dialog->CancelButton, Qt::LeftButton); });
    EXPECT_EQ(dialog->ShowModal(), mrCancel);
    // Closing the window without a button must also end ShowModal with mrCancel.
    QTimer::singleShot(0, [&] { dialog->close(); });
    EXPECT_EQ(dialog->ShowModal(), mrCancel);

    dialog->show();
    ASSERT_TRUE(WaitExposed(dialog.get()));
    EXPECT_EQ(dialog->TextMemo->y(), 0);
    EXPECT_EQ(dialog->TextMemo->height(), TfmDialogMemoInput::TextMemoHeight);
    EXPECT_EQ(dialog->InputMemo->y(), TfmDialogMemoInput::TextMemoHeight);
    // QRect::bottom is one less than top plus height, so the +1 checks that the input memo ends
    // exactly where the button panel starts.
    EXPECT_EQ(dialog->InputMemo->geometry().bottom() + 1, dialog->ButtonPanel->y());
}

// Runs the disabled test of that name in this test program again, on a virtual
// display; empty when xvfb-run is not there, else the child's output.
std::optional<QString> RunOnVirtualDisplay(const QString& test) {
    // Returning nullopt here lets the calling test skip rather than fail on machines without
    // xvfb-run.
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        return std::nullopt;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child asserts that its platform is xcb, so the offscreen platform the parent may use
    // must be overridden here.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The display's own libraries keep memory until exit; that is not ours.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The -a flag lets xvfb-run pick a free display number; the disabled-tests flag is needed
    // because the child test's name starts with DISABLED_ and would otherwise be skipped.
    child.start(xvfb, {QStringLiteral("-a"), QCoreApplication::applicationFilePath(),
                       QStringLiteral("--gtest_filter=") + test,
                       QStringLiteral("--gtest_also_run_disabled_tests")});
    // A hung child yields text without the PASSED line, so the caller fails and shows this
    // message.
    if (!child.waitForFinished(120000))
        return QStringLiteral("the child hung");
    QString output = QString::fromUtf8(child.readAll());
    // The exit code is appended so the caller's check for "exit code" fails the test even if the
    // output happens to contain a PASSED line.
    if (child.exitCode() != 0)
        output += QStringLiteral("\nexit code %1").arg(child.exitCode());
    return output;
}

// Whether an error reaches the user in a box depends on the platform: every
// other test runs offscreen with a recorder in the box's place, so this one
// starts the test program again on a virtual display, without the recorder.
TEST(ErrorBox, AVisibleDisplayShowsTheErrorInABox) {
    const std::optional<QString> output =
        RunOnVirtualDisplay(QStringLiteral("ErrorBox.DISABLED_ShownOnThisDisplay"));
    if (!output)
        GTEST_SKIP() << "xvfb-run is not installed (scripts/setup.sh installs it)";
    EXPECT_TRUE(output->contains(QStringLiteral("[  PASSED  ] 1 test")) &&
                !output->contains(QStringLiteral("exit code")))
        << output->toStdString();
}

// Run only by the test above, on a display that shows windows.
TEST(ErrorBox, DISABLED_ShownOnThisDisplay) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // An empty presenter takes the recorder's place; the one returned is kept so it can be put
    // back once the report is done.
    const kiv::ui::TErrorPresenter recorder = kiv::ui::SetErrorPresenter({});
    QString shown;
    QTimer closer;
    // The timer polls every 50 ms for a modal message box, records its text and accepts it, so the
    // report call below can return without a user.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    closer.start(50);
    kiv::ui::ReportHandlerError(nullptr, "Ошибка для проверки");
    kiv::ui::SetErrorPresenter(recorder);
    EXPECT_EQ(shown, QStringLiteral("Ошибка для проверки"));
}

TEST(SaveManyDialog, ListsTheFilesTickedAndAnswersWhatWasClicked) {
    const QStringList files{"/home/u/a.zem", "/home/u/b.zem", "Program1"};
    struct TCase {
        const char* Name;
        std::function<QAbstractButton*(kiv::ui::TSaveManyDialog&)> Button;
        kiv::ui::TSaveAnswer Answer;
    };
    const TCase cases[] = {
        {"Save", [](auto& d) { return d.SaveButton; }, kiv::ui::TSaveAnswer::Save},
        {"Discard All", [](auto& d) { return d.DiscardAllButton; }, kiv::ui::TSaveAnswer::Discard},
        {"Cancel", [](auto& d) { return d.CancelButton; }, kiv::ui::TSaveAnswer::Cancel},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        kiv::ui::TSaveManyDialog dialog(nullptr, QStringLiteral("Save?"), files);
        ASSERT_EQ(dialog.Files->count(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(dialog.Files->item(i)->text(), files[i]);
            EXPECT_EQ(dialog.Files->item(i)->checkState(), Qt::Checked);
        }
        // Unticking the middle file before each click shows that Chosen follows the ticks whatever
        // button ends the dialog.
        dialog.Files->item(1)->setCheckState(Qt::Unchecked);
        c.Button(dialog)->click();
        const kiv::ui::TSaveManyAnswer answer = dialog.Answer();
        EXPECT_EQ(answer.Answer, c.Answer);
        EXPECT_EQ(answer.Chosen, (std::vector<bool>{true, false, true}));
    }
    // Closed by the window's close button or Escape: nothing is saved or dropped.
    kiv::ui::TSaveManyDialog closed(nullptr, QStringLiteral("Save?"), files);
    // Rejecting stands for Escape or the close button, and must answer Cancel.
    closed.reject();
    EXPECT_EQ(closed.Answer().Answer, kiv::ui::TSaveAnswer::Cancel);
}

// Every button of the program's questions has a mnemonic, on a display where
// they are shown as they are.
TEST(Questions, EveryButtonHasAMnemonic) {
    const std::optional<QString> output =
        RunOnVirtualDisplay(QStringLiteral("Questions.DISABLED_ButtonsOnThisDisplay"));
    if (!output)
        GTEST_SKIP() << "xvfb-run is not installed (scripts/setup.sh installs it)";
    EXPECT_TRUE(output->contains(QStringLiteral("[  PASSED  ] 1 test")) &&
                !output->contains(QStringLiteral("exit code")))
        << output->toStdString();
}

// Run only by the test above: each question as the user meets it, its buttons
// read and one clicked.
TEST(Questions, DISABLED_ButtonsOnThisDisplay) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const kiv::ui::TAskers askers = kiv::ui::DefaultAskers();
    struct TCase {
        const char* Name;
        QStringList Buttons; // in any order
        QString Click;
        std::function<QString()> Ask; // the answer, told as text
        QString Answer;
    };
    // Turns the three save answers into short words so every case can compare its answer as text.
    auto save = [](kiv::ui::TSaveAnswer answer) {
        return answer == kiv::ui::TSaveAnswer::Save      ? QStringLiteral("save")
               : answer == kiv::ui::TSaveAnswer::Discard ? QStringLiteral("discard")
                                                         : QStringLiteral("cancel");
    };
    const QString q = QStringLiteral("?");
    const TCase cases[] = {
        {"save, discard or cancel",
         {"&Save", "&Discard", "&Cancel"},
         "&Discard",
         [&] { return save(askers.SaveDiscardCancel(nullptr, q)); },
         "discard"},
        {"several programs",
         {"&Save", "&Discard All", "&Cancel"},
         "&Discard All",
         [&] {
             // The several-programs question gets two file names; only its Answer field is
             // compared.
             return save(askers.SaveMany(nullptr, q, {"a", "b"}).Answer);
         },
         "discard"},
        {"read-only or edit",
         {"&Read-only view", "&Open anyway", "&Cancel"},
         "&Open anyway",
         [&] {
             return askers.ReadOnlyOrEdit(nullptr, q) == kiv::ui::TOpenAnswer::Edit
                        ? QStringLiteral("edit")
                        : QStringLiteral("other");
         },
         "edit"},
        {"changed on disk",
         {"&Overwrite", "Save &As…", "&Reload", "&Cancel"},
         "&Reload",
         [&] {
             return askers.DiskConflict(nullptr, q) == kiv::ui::TDiskConflictAnswer::Reload
                        ? QStringLiteral("reload")
                        : QStringLiteral("other");
         },
         "reload"},
        {"yes or no",
         {"&Yes", "&No"},
         "&Yes",
         [&] { return askers.YesNo(nullptr, q) ? QStringLiteral("yes") : QStringLiteral("no"); },
         "yes"},
        {"a text",
         {"&OK", "&Cancel"},
         "&OK",
         [&] { return askers.Text(nullptr, q, q, QStringLiteral("typed")).value_or("none"); },
         "typed"},
        {"a number",
         {"&OK", "&Cancel"},
         "&OK",
         [&] { return QString::number(askers.Number(nullptr, q, q, 7, 1, 9).value_or(0)); },
         "7"},
    };
    // Each case runs its question while a 20 ms timer looks for the modal box, reads its visible
    // labelled buttons and clicks the one named in Click.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QStringList shown;
        QTimer clicker;
        QObject::connect(&clicker, &QTimer::timeout, [&] {
            QWidget* box = QApplication::activeModalWidget();
            // Polls until a modal box is up and shown; stopping the timer right after means each
            // box is read and clicked only once.
            if (!box || !box->isVisible())
                return;
            clicker.stop();
            QAbstractButton* target = nullptr;
            for (QAbstractButton* button : box->findChildren<QAbstractButton*>())
                if (button->isVisible() && !button->text().isEmpty()) {
                    shown << button->text();
                    if (button->text() == c.Click)
                        target = button;
                }
            // When no button carries the expected label the box is closed instead, so Ask still
            // returns and the button comparison below shows what was offered.
            if (target)
                target->click();
            else
                box->close();
        });
        clicker.start(20);
        const QString answer = c.Ask();
        // Both lists are sorted because the display's button order is not fixed; only the set of
        // labels, mnemonics included, must match.
        shown.sort();
        QStringList expected = c.Buttons;
        expected.sort();
        EXPECT_EQ(shown.join(" | ").toStdString(), expected.join(" | ").toStdString());
        EXPECT_EQ(answer.toStdString(), c.Answer.toStdString());
    }
}

} // namespace
