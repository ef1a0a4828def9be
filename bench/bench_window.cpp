// The window's run of a generated program of about 50 MB (the flat shape of
// bench_interpreter), headless: the run command on a code tab holding the
// program, until its last report is in the log.
//
// Counters of BM_WindowRun_flat_50:
//   run_s           the run, from the command to the last report logged (wall)
//   longest_gap_ms  the longest gap between the ticks of a 1 ms timer while it
//                   ran: how long the window could not answer
//   zemrun_s        zem-run on the same file (wall, output thrown away)
//   logfile_s       the log file's own cost: as many report lines written
//                   through a text log document of their own
//   budget_ratio    run_s / (2 * zemrun_s + logfile_s)
//   missing_reports reports that did not reach the program's log, in order
//                   (checked by a document attached beside the log file: the
//                   file itself keeps only its last 500000 bytes and one old
//                   copy, so it cannot hold them all)
// The time of the benchmark is run_s.
//
// BM_WindowStep_flat_10: steps (F8) of a run paused in the middle of a 10 MB
// program, each from the key to the mark on the next element.
//
// BM_LogFilterTyping: a word typed into the filter of the log page holding
// 10000 lines, a key every 60 ms, then taken back key by key; the filter
// narrows the page after each pause and shows every line again at the end.
// A line arrives before each key, as from a program still running (the page
// starts a little short of 10000, so that none of them empties it).
//   longest_gap_ms  the longest gap between the ticks of a 1 ms timer meanwhile
//   shown_lines     the lines shown after the word was typed (a check that it filtered)
//
// BM_FindBar_flat_10, BM_FindBar_flat_11: the find bar of a code tab holding
// a 10 MB (11 MB, about 100 000 matches) program of the flat shape: a word
// typed into its find field, until every match is marked in view and
// counted, then replace all, until it is done, then its undo and its redo,
// each until it is done.
//   find_ms, replace_ms, undo_ms, redo_ms
//                           each, from the command to its end (wall)
//   matches, replaced       what the count found and replace all replaced
//   find_gap_ms, replace_gap_ms, undo_gap_ms, redo_gap_ms, longest_gap_ms
//                           the longest gaps between the ticks of a 1 ms timer
//                           during each, and the longest of them
// The time of the benchmark is find_ms + replace_ms.
//
// BM_LanguageTyping_flat_10: typing in a code tab holding a 10 MB program (the
// flat shape) with its problems and outline on: three rounds of ten keys, a
// key every 60 ms, each followed by a pause long enough for the analysis to
// start; the next round is typed while it runs.
//   longest_gap_ms  the longest gap between the ticks of a 1 ms timer meanwhile
//   analysis_ms     from the last key to the newest text's result taken
//   analyses        the results taken while typing (the newest text wins)

#include "BenchPrograms.h"
#include "StallMeter.h"

#include "unCodeEditor.h"
#include "unDocuments.h"
#include "unFindBar.h"
#include "unFormat.h"
#include "unKivControl.h"
#include "unLanguageClient.h"
#include "unLogFile.h"
#include "unLogGlobals.h"
#include "unLogLine.h"
#include "unMemo.h"
#include "unRunControl.h"
#include "unUiGuard.h"
#include "zemProgramDeveloper.h"
#include "zemProgramFile.h"
#include "zemfDeveloper.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using zembench::TShape;

std::string ItemReport() {
    return "Выполняем не известный элемент \"call\" \"" + zembench::FlatItemValue() + "\"";
}

// Checks that the interpreter's lines reach the log one after the other, as
// the program's text makes them.
class TOrderCheck : public TLogDocument {
public:
    TOrderCheck() : TLogDocument(nullptr, std::string()) {}

    kiv::Result<int> PutMessage(int, int, const std::string& text) override {
        if (text.rfind("Выполняем", 0) != 0)
            return 1; // not the interpreter's
        if (text == (seen_ == 0 ? program_ : item_) && !broken_)
            ++seen_;
        else
            broken_ = true;
        return 1;
    }

    long InOrder() const { return seen_; }

private:
    const std::string program_ = "Выполняем программу \"Bench\"";
    const std::string item_ = ItemReport();
    long seen_ = 0;
    bool broken_ = false;
};

// The log file's cost of as many lines, written as the window writes a run's
// reports: gathered a batch at a time.
double LogFileCost(long lines) {
    zembench::TBenchFolder folder;
    auto file = kiv::Make<TLogFileText>(folder.Path() + "/cost.log");
    const std::string text = ItemReport();
    constexpr long Batch = 512;
    QElapsedTimer clock;
    clock.start();
    for (long i = 0; i < lines; i += Batch) {
        const kiv::TLogLineBatch batch;
        for (long j = i; j < std::min(lines, i + Batch); ++j)
            (void)file->PutMessage(4, 4, text);
    }
    return clock.nsecsElapsed() / 1e9;
}

// The window shown with the program in its second code tab, loaded as
// opening the file loads it; null (the benchmark skipped) when it cannot be read.
TfmDeveloperZem* OpenWithProgram(benchmark::State& state, const zembench::TProgramFile& file) {
    kiv::Result<TProgramText> read = ReadProgramFile(file.path);
    if (read.failed()) {
        state.SkipWithError(read.status().message().c_str());
        return nullptr;
    }
    auto* window = CreateForm<TfmDeveloperZem>();
    window->Initialize();
    window->show();
    window->CentrePages->setCurrentIndex(1);
    window->Documents->CodeTabs[1]->Memo->LoadDocumentText(std::move(read).get().Text);
    window->Documents->CodeTabs[1]->Memo->FinishLoading();
    return window;
}

void BM_WindowRun(benchmark::State& state, TShape shape, int megabytes) {
    const zembench::TProgramFile& file = zembench::Program(shape, megabytes);
    TfmDeveloperZem* window = OpenWithProgram(state, file);
    if (!window)
        return;
    auto check = kiv::Make<TOrderCheck>();
    window->Workbench->Developer->LogDocuments->AddDocument(kiv::Ptr<ILogDocument>(check)).get();
    QApplication::processEvents();

    double run = 0;
    double longest = 0;
    for (auto _ : state) {
        zemtest::TStallMeter meter;
        meter.Start();
        window->RunItem->trigger();
        while (window->Running())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        meter.Stop();
        run = meter.ElapsedSeconds();
        longest = std::max(longest, meter.LongestMs());
        state.SetIterationTime(run);
    }
    window->close();
    window->FreeForm();

    const zembench::TChild zemRun =
        zembench::RunChild({zembench::BesideThisProgram("zem-run"), file.path}, false);
    const double logFile = LogFileCost(file.elements);
    state.counters["run_s"] = run;
    state.counters["longest_gap_ms"] = longest;
    state.counters["zemrun_s"] = zemRun.wall;
    state.counters["logfile_s"] = logFile;
    state.counters["budget_ratio"] = run / (2 * zemRun.wall + logFile);
    state.counters["missing_reports"] = static_cast<double>(file.elements - check->InOrder());
}

// Steps of a paused run in the middle of a program of about `megabytes` MB:
// from the step key to the editor's mark on the next element.
//   longest_step_ms  the slowest of the steps
void BM_WindowStep(benchmark::State& state, TShape shape, int megabytes) {
    TfmDeveloperZem* window = OpenWithProgram(state, zembench::Program(shape, megabytes));
    if (!window)
        return;
    TCodeEditor* editor = window->Documents->CodeTabs[1]->Memo;
    editor->ToggleBreakpoint(editor->blockCount() / 2);
    window->RunItem->trigger();
    while (window->Running() && !window->RunControl()->Paused())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (!window->RunControl()->Paused()) {
        state.SkipWithError("the run did not pause at its breakpoint");
        window->close();
        window->FreeForm();
        return;
    }

    double longest = 0;
    for (auto _ : state) {
        const int before = editor->RunLine();
        QElapsedTimer clock;
        clock.start();
        window->StepCommand()->trigger();
        while (window->Running() && (!window->RunControl()->Paused() ||
                                     editor->RunLine() == before || editor->RunLine() == 0))
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        const double seconds = clock.nsecsElapsed() / 1e9;
        longest = std::max(longest, seconds * 1000);
        state.SetIterationTime(seconds);
    }
    window->StopCommand()->trigger();
    while (window->Running())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    window->close();
    window->FreeForm();
    state.counters["longest_step_ms"] = longest;
}

// Serves events for a while, as the window does between two keys.
void ServeEvents(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// A key as the keyboard sends it: press and release.
void TypeKey(QWidget* field, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &release);
}

void BM_LogFilterTyping(benchmark::State& state) {
    auto* window = CreateForm<TfmDeveloperZem>();
    window->Initialize();
    window->show();
    window->BottomPages->setCurrentWidget(window->LogsPage);
    TLogControl* log = window->LogTreeControl.get();
    QLineEdit* field = log->Bar->FilterEdit;
    field->setFocus();
    const QString word = QStringLiteral("номер 12");
    double longest = 0;
    int shown = 0;
    for (auto _ : state) {
        log->Clear();
        {
            const TLogControl::TBatch batch(log);
            const TMessageType types[] = {mtInfo, mtInfo, mtWarning, mtError};
            for (int i = 0; i < TLogControl::MaxLines - 2 * word.size(); ++i)
                log->MessageW(static_cast<TMessageCategory>(i % 10), types[i % 4],
                              "Выполняем элемент \"call\" номер %d", {i});
        }
        ServeEvents(200);
        // Typing, then taking back; the lines shown are counted in between,
        // outside the measure.
        zemtest::TStallMeter typing;
        typing.Start();
        for (const QChar c : word) {
            log->MessageW(mcGeneral, mtInfo, "Выполняем элемент \"call\" во время набора");
            TypeKey(field, 0, QString(c));
            ServeEvents(60);
        }
        ServeEvents(2 * TLogFilterBar::PauseMs);
        typing.Stop();
        shown = 0;
        for (int i = 0; i < log->Tree->topLevelItemCount(); ++i)
            shown += log->Tree->topLevelItem(i)->isHidden() ? 0 : 1;
        zemtest::TStallMeter erasing;
        erasing.Start();
        for (qsizetype i = 0; i < word.size(); ++i) {
            log->MessageW(mcGeneral, mtInfo, "Выполняем элемент \"call\" во время набора");
            TypeKey(field, Qt::Key_Backspace, QString());
            ServeEvents(60);
        }
        ServeEvents(2 * TLogFilterBar::PauseMs);
        erasing.Stop();
        longest = std::max({longest, typing.LongestMs(), erasing.LongestMs()});
        state.SetIterationTime(typing.ElapsedSeconds() + erasing.ElapsedSeconds());
    }
    window->close();
    window->FreeForm();
    state.counters["longest_gap_ms"] = longest;
    state.counters["shown_lines"] = shown;
}

void BM_FindBar(benchmark::State& state, TShape shape, int megabytes) {
    TfmDeveloperZem* window = OpenWithProgram(state, zembench::Program(shape, megabytes));
    if (!window)
        return;
    TZemCodeControl* tab = window->Documents->CodeTabs[1].get();
    TCodeEditor* editor = tab->Memo;
    TFindBar* bar = tab->FindBar;
    ServeEvents(200);
    const QString text = editor->DocumentText();
    double find = 0, replace = 0, undo = 0, redo = 0, findGap = 0, replaceGap = 0, undoGap = 0,
           redoGap = 0;
    int matches = 0, replaced = 0;
    for (auto _ : state) {
        editor->SetDocumentText(text);
        editor->moveCursor(QTextCursor::Start);
        ServeEvents(100);
        zemtest::TStallMeter finding;
        finding.Start();
        editor->FindAction->trigger();
        bar->FindEdit->setText(QStringLiteral("Zem.System.Write"));
        while (!bar->Counted())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        finding.Stop();
        matches = bar->MatchCount();
        bar->ReplaceEdit->setText(QStringLiteral("Zem.System.Print"));
        zemtest::TStallMeter replacing;
        replacing.Start();
        bar->ReplaceAll();
        while (bar->Replacing())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        replacing.Stop();
        replaced = bar->ReplacedCount();
        // Ctrl+Z, then Ctrl+Shift+Z, each until it is done.
        const auto retrace = [&](void (TCodeEditor::*command)(), double& gap) {
            zemtest::TStallMeter meter;
            meter.Start();
            (editor->*command)();
            while (editor->Undoing())
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            meter.Stop();
            gap = std::max(gap, meter.LongestMs());
            return meter.ElapsedSeconds() * 1000;
        };
        undo = retrace(&TCodeEditor::Undo, undoGap);
        if (editor->toPlainText() != text)
            state.SkipWithError("one undo did not take replace all back");
        redo = retrace(&TCodeEditor::Redo, redoGap);
        if (editor->toPlainText() == text)
            state.SkipWithError("one redo did not make replace all again");
        find = finding.ElapsedSeconds();
        replace = replacing.ElapsedSeconds();
        findGap = std::max(findGap, finding.LongestMs());
        replaceGap = std::max(replaceGap, replacing.LongestMs());
        state.SetIterationTime(find + replace);
    }
    window->close();
    window->FreeForm();
    state.counters["find_ms"] = find * 1000;
    state.counters["replace_ms"] = replace * 1000;
    state.counters["undo_ms"] = undo;
    state.counters["redo_ms"] = redo;
    state.counters["matches"] = matches;
    state.counters["replaced"] = replaced;
    state.counters["find_gap_ms"] = findGap;
    state.counters["replace_gap_ms"] = replaceGap;
    state.counters["undo_gap_ms"] = undoGap;
    state.counters["redo_gap_ms"] = redoGap;
    state.counters["longest_gap_ms"] = std::max({findGap, replaceGap, undoGap, redoGap});
}

} // namespace

void BM_LanguageTyping(benchmark::State& state, TShape shape, int megabytes) {
    TfmDeveloperZem* window = OpenWithProgram(state, zembench::Program(shape, megabytes));
    if (!window)
        return;
    TCodeEditor* editor = window->Documents->CodeTabs[1]->Memo;
    TLanguageClient* client = TLanguageClient::Of(editor);
    // The first analysis of the text as loaded.
    QElapsedTimer wait;
    wait.start();
    while (!client->UpToDate() && wait.elapsed() < 60000)
        ServeEvents(50);
    double longest = 0, analysis = 0;
    int analyses = 0;
    for (auto _ : state) {
        editor->setFocus();
        editor->moveCursor(QTextCursor::Start);
        editor->moveCursor(QTextCursor::Down);
        const int before = client->Results();
        zemtest::TStallMeter typing;
        typing.Start();
        QElapsedTimer sinceKey;
        for (int round = 0; round < 3; ++round) {
            for (const QChar c : QStringLiteral("<a x=\"1\"/>")) {
                TypeKey(editor, 0, QString(c));
                sinceKey.start();
                ServeEvents(60);
            }
            ServeEvents(TLanguageClient::PauseMs + 100);
        }
        while (!client->UpToDate() && sinceKey.elapsed() < 60000)
            ServeEvents(5);
        analysis = static_cast<double>(sinceKey.elapsed());
        typing.Stop();
        longest = std::max(longest, typing.LongestMs());
        analyses = client->Results() - before;
        state.SetIterationTime(typing.ElapsedSeconds());
    }
    window->close();
    window->FreeForm();
    state.counters["longest_gap_ms"] = longest;
    state.counters["analysis_ms"] = analysis;
    state.counters["analyses"] = analyses;
}

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // No core, and a home of its own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zem-bench-bus");
    const zembench::TBenchFolder home;
    qputenv("ZEM_HOME", QByteArray::fromStdString(home.Path() + "/"));
    kiv::ui::TZemApplication app(argc, argv);
    kiv::ui::SetErrorPresenter([](QWidget*, const QString& text) {
        std::fprintf(stderr, "bench_window: %s\n", text.toLocal8Bit().constData());
    });
    benchmark::RegisterBenchmark("BM_WindowRun_flat_50", BM_WindowRun, TShape::Flat, 50)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_WindowStep_flat_10", BM_WindowStep, TShape::Flat, 10)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(50)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_LogFilterTyping", BM_LogFilterTyping)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_FindBar_flat_10", BM_FindBar, TShape::Flat, 10)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseManualTime();
    // About 100 000 matches, as in the program where undo held the window.
    benchmark::RegisterBenchmark("BM_FindBar_flat_11", BM_FindBar, TShape::Flat, 11)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_LanguageTyping_flat_10", BM_LanguageTyping, TShape::Flat, 10)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseManualTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
