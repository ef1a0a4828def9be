// The window's peak memory while it restores a big recovery copy: the copy a
// killed window left of an unsaved program is taken over at start, read off
// the window's thread, loaded into its editor and analysed. Prints the peak
// resident size above the idle window's, against the text's size, and fails
// (status 1) past three times the text.
//
//     bench_recovery [MEGABYTES] [--comment]
//
// --comment restores the same amount of text as one comment, the cheapest
// text the window can hold. Runs headless; ZEM_HOME is a fresh temporary
// folder. One restore per process: the peak is the process's own.

#include "unAsk.h"
#include "unCodeEditor.h"
#include "unDocuments.h"
#include "unKivControl.h"
#include "unLanguageClient.h"
#include "unUiGuard.h"
#include "zemRecovery.h"
#include "zemfDeveloper.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// A line of /proc/self/status in MB: "VmHWM" (the peak) or "VmRSS".
double StatusMb(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::strtod(line.c_str() + std::strlen(field) + 1, nullptr) / 1024.0;
    return 0;
}

std::string Program(std::size_t bytes, bool comment) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<program name=\"big\">\n";
    if (comment)
        text += "<!--\n";
    const std::string chunk = "  <class name=\"C\"><method name=\"M\"><call method=\"Zem.System."
                              "Write\" value='1'>текст</call></method></class>\n";
    text.reserve(bytes + chunk.size() + 64);
    while (text.size() < bytes)
        text += chunk;
    if (comment)
        text += "-->\n";
    return text + "</program>\n";
}

} // namespace

int main(int argc, char** argv) {
    const int megabytes = argc > 1 && argv[1][0] != '-' ? std::atoi(argv[1]) : 100;
    bool comment = false;
    for (int i = 1; i < argc; ++i)
        comment = comment || std::strcmp(argv[i], "--comment") == 0;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("ZEM_HOME", (home.path() + "/").toLocal8Bit());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zem-bench-bus");
    kiv::ui::TZemApplication app(argc, argv);
    kiv::ui::SetErrorPresenter([](QWidget*, const QString& text) {
        std::fprintf(stderr, "error: %s\n", text.toLocal8Bit().constData());
    });
    kiv::ui::Askers().YesNo = [](QWidget*, const QString&) { return true; };
    std::size_t textSize = 0;
    {
        // A copy of an owner that is gone: nobody holds its lock.
        QDir(home.path()).mkpath(QStringLiteral("Recovery"));
        TRecoveryStore gone((home.path() + "/Recovery/").toStdString(), "99999");
        TRecoveryEntry entry{"", "big.zem", {}, Program(std::size_t(megabytes) << 20, comment)};
        textSize = entry.Text.size();
        if (!gone.Write(1, entry).ok())
            return 2;
    }
    const double idle = StatusMb("VmRSS:");

    auto* window = CreateForm<TfmDeveloperZem>();
    window->Initialize();
    window->resize(980, 640);
    window->show();
    QElapsedTimer clock;
    clock.start();
    TCodeEditor* editor = nullptr;
    TLanguageClient* client = nullptr;
    // Restored, loaded whole and analysed once (or left alone, when too long
    // to analyse: then a pause after the loading is waited).
    qint64 loadedAt = -1;
    while (clock.elapsed() < 600'000) {
        QTest::qWait(50);
        for (const auto& tab : window->Documents->CodeTabs)
            if (!editor && tab->Name == "big.zem")
                editor = tab->Memo;
        if (editor && !client)
            client = TLanguageClient::Of(editor);
        if (!editor || editor->Loading() || !client)
            continue;
        if (loadedAt < 0)
            loadedAt = clock.elapsed();
        if (!client->Busy() &&
            (client->Results() > 0 || clock.elapsed() - loadedAt > 3 * TLanguageClient::PauseMs))
            break;
    }
    if (!editor || editor->Loading()) {
        std::fprintf(stderr, "the copy was not restored in time\n");
        return 2;
    }
    QTest::qWait(500);
    const double peak = StatusMb("VmHWM:");
    const double text = static_cast<double>(textSize) / (1 << 20);
    const double ratio = (peak - idle) / text;
    std::printf("restore a %.0f MB recovery copy%s: %.1f s, peak %.0f MB, %.0f MB above the "
                "idle %.0f MB, %.2f times the text (limit 3) %s\n",
                text, comment ? " (one comment)" : "", clock.elapsed() / 1000.0, peak, peak - idle,
                idle, ratio, ratio <= 3 ? "ok" : "OVER");

    kiv::ui::Askers().SaveDiscardCancel = [](QWidget*, const QString&) {
        return kiv::ui::TSaveAnswer::Discard;
    };
    window->close();
    window->FreeForm();
    return ratio <= 3 ? 0 : 1;
}
