// The window's longest event-loop stall while it works on big input: a timer
// ticks every millisecond and the longest gap between two ticks is the stall
// the user would feel. Prints one figure per scene and fails (status 1) when a
// scene passes its limit: opening, scrolling and highlighting a 10 MB program
// (100 ms), pasting one 500 KB line into the chat input and sending it, and
// opening, editing, scrolling and wrapping a 1 MB program on one line (200 ms).
// Runs headless; ZEM_HOME is a fresh temporary folder.

#include "StallMeter.h"

#include "unAsk.h"
#include "unCodeEditor.h"
#include "unDocuments.h"
#include "unKivControl.h"
#include "unLanguageClient.h"
#include "unMemo.h"
#include "unUiGuard.h"
#include "zemfDeveloper.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// Runs the steps one per event-loop turn and answers the longest gap in ms
// between the ticks of a 1 ms timer meanwhile.
double LongestStall(const std::vector<std::function<void()>>& steps) {
    zemtest::TStallMeter meter;
    meter.Start();
    for (const auto& step : steps) {
        QTimer::singleShot(0, step);
        QTest::qWait(15);
    }
    QTest::qWait(50);
    meter.Stop();
    return meter.LongestMs();
}

// As LongestStall, then on until `done` holds (or a minute passed).
double LongestStallUntil(const std::vector<std::function<void()>>& steps,
                         const std::function<bool()>& done) {
    zemtest::TStallMeter meter;
    meter.Start();
    for (const auto& step : steps) {
        QTimer::singleShot(0, step);
        QTest::qWait(15);
    }
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 60'000)
        QTest::qWait(10);
    QTest::qWait(50);
    meter.Stop();
    return meter.LongestMs();
}

// A program of about a megabyte on one line, full of elements and symbols.
QByteArray OneLineProgram() {
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><program name=\"long\">";
    const QByteArray chunk = "<class name=\"C\"><method name=\"M\"><call method=\"Zem.System."
                             "Write\" value='1'>текст &amp; ещё</call></method></class>";
    while (text.size() + chunk.size() < 1024 * 1024 - 10)
        text += chunk;
    return text + "</program>";
}

QByteArray BigProgram(int megabytes) {
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<program name=\"big\">\n";
    const QByteArray chunk = "  <call name=\"step\" value='1'>текст &amp; ещё</call>\n"
                             "  <!-- a comment\n       over two lines -->\n";
    while (text.size() < megabytes * 1024 * 1024)
        text += chunk;
    return text + "</program>\n";
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("ZEM_HOME", (home.path() + "/").toLocal8Bit());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zem-bench-bus");
    kiv::ui::TZemApplication app(argc, argv);
    kiv::ui::SetErrorPresenter([](QWidget*, const QString& text) {
        std::fprintf(stderr, "error: %s\n", text.toLocal8Bit().constData());
    });
    const QString path = home.path() + "/big.zem";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(BigProgram(10)) < 0)
        return 2;
    file.close();

    auto* window = CreateForm<TfmDeveloperZem>();
    window->Initialize();
    window->resize(980, 640);
    window->show();
    QTest::qWait(50);

    int status = 0;
    auto report = [&](const char* scene, double stall, double limit) {
        std::printf("%-48s longest stall %7.1f ms (limit %.0f ms) %s\n", scene, stall, limit,
                    stall <= limit ? "ok" : "TOO SLOW");
        if (stall > limit)
            status = 1;
    };

    // "--one-line" runs only the scenes of the one-line program.
    const bool oneLineOnly = argc > 1 && std::strcmp(argv[1], "--one-line") == 0;
    if (!oneLineOnly) {
        TCodeEditor* editor = nullptr;
        report("open a 10 MB program",
               LongestStall({[&] { editor = window->Documents->OpenFile(path)->Memo; }}), 100);
        std::vector<std::function<void()>> scrolling;
        for (int i = 0; i < 40; ++i)
            scrolling.push_back([&] {
                editor->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
            });
        scrolling.push_back([&] { editor->moveCursor(QTextCursor::End); });
        scrolling.push_back([&] {
            editor->verticalScrollBar()->setValue(editor->verticalScrollBar()->maximum() / 2);
        });
        scrolling.push_back([&] { editor->moveCursor(QTextCursor::Start); });
        report("scroll, jump to the end, the middle, the start", LongestStall(scrolling), 100);
        report("type a comment opener at the top",
               LongestStall({[&] { editor->insertPlainText(QStringLiteral("<!--")); }}), 100);

        TAIChatControl& chat = *window->ChatControl;
        QApplication::clipboard()->setText(QString(500 * 1024, QLatin1Char('x')));
        report("paste a 500 KB line into the chat input",
               LongestStall({[&] { chat.InputMemo->paste(); }}), 200);
        report("send it with Enter",
               LongestStall({[&] { QTest::keyClick(chat.InputMemo, Qt::Key_Return); }}), 200);
    }

    // One line of a megabyte: the editor, its highlighter, the analysis and
    // the outline all meet the whole line at once.
    const QString longPath = home.path() + "/long.zem";
    QFile longFile(longPath);
    if (!longFile.open(QIODevice::WriteOnly) || longFile.write(OneLineProgram()) < 0)
        return 2;
    longFile.close();
    TCodeEditor* line = nullptr;
    TLanguageClient* client = nullptr;
    int analysed = 0;
    // Until the edits so far are analysed and shown.
    const auto settled = [&] {
        if (!client && line)
            client = TLanguageClient::Of(line);
        return client && client->Results() > analysed && client->UpToDate() && !client->Busy();
    };
    report(
        "open a 1 MB one-line program, analysed",
        LongestStallUntil({[&] { line = window->Documents->OpenFile(longPath)->Memo; }}, settled),
        200);
    analysed = client ? client->Results() : 0;
    report("type at its end and its start, analysed",
           LongestStallUntil({[&] { line->moveCursor(QTextCursor::End); },
                              [&] { QTest::keyClicks(line, QStringLiteral("<!-- x -->")); },
                              [&] { line->moveCursor(QTextCursor::Start); },
                              [&] { QTest::keyClick(line, Qt::Key_Space); }},
                             settled),
           200);
    analysed = client ? client->Results() : 0;
    std::vector<std::function<void()>> sideways;
    for (int i = 0; i < 20; ++i)
        sideways.push_back([&] {
            line->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        });
    sideways.push_back(
        [&] { line->horizontalScrollBar()->setValue(line->horizontalScrollBar()->maximum() / 2); });
    report("scroll it sideways, to the middle", LongestStall(sideways), 200);
    report("wrap it, type, analysed",
           LongestStallUntil(
               {[&] { line->SetWordWrap(true); }, [&] { QTest::keyClick(line, Qt::Key_Space); }},
               settled),
           200);
    line->SetWordWrap(false);

    kiv::ui::Askers().SaveDiscardCancel = [](QWidget*, const QString&) {
        return kiv::ui::TSaveAnswer::Discard;
    };
    window->close();
    window->FreeForm();
    return status;
}
