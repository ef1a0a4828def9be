// The test program: a QApplication for the window tests, run headless, without
// any session bus unless a test starts its own.

#include "uiTestSupport.h"

#include "unUiGuard.h"
#include "unXml3.h"
#include "zemfDeveloper.h"

#include <QApplication>
#include <QFileInfo>
#include <QTabWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>

std::vector<QString>& RecordedErrors() {
    static std::vector<QString> errors;
    return errors;
}

kiv::Ptr<IXMLNode> NewFormSection() {
    TKivXmlDocument opener("", "Config");
    opener.Open();
    return TKivXmlNode::FindOrAddChild(opener.Document->DocumentElement(), "FormMain");
}

QString BaseName() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

QStringList TabTexts(const QTabWidget* tabs) {
    QStringList texts;
    for (int i = 0; i < tabs->count(); ++i)
        texts << tabs->tabText(i);
    return texts;
}

bool WaitExposed(const QWidget* widget) {
    return WaitUntil([widget] {
        const QWindow* window = widget->window()->windowHandle();
        return window && window->isExposed();
    });
}

TfmDeveloperZem* OpenMainWindow(QSize size) {
    auto* window = CreateForm<TfmDeveloperZem>();
    EXPECT_TRUE(window->Initialize());
    if (size.isValid())
        window->resize(size);
    window->show();
    EXPECT_TRUE(WaitExposed(window));
    return window;
}

void CloseMainWindow(TfmDeveloperZem*& window) {
    if (window) {
        window->close();
        window->FreeForm();
    }
    window = nullptr;
    // Pages closed with deleteLater go now, not at some later wait.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // No test may reach the user's session bus or core.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zem-test-bus");
    kiv::ui::TZemApplication app(argc, argv);
    kiv::ui::SetErrorPresenter(
        [](QWidget*, const QString& text) { RecordedErrors().push_back(text); });
    return RUN_ALL_TESTS();
}
