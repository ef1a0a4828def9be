#pragma once

// The boundary between the program's code and Qt's event loop. Errors must not
// pass through the loop, so every event handler runs inside Guarded: an error
// is logged and shown to the user, and the program goes on. Tests replace the
// message box with a recorder through SetErrorPresenter.

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>
#include <string>

class QWidget;

namespace kiv::ui {

// Shows the text of an error that ended an event handler. By default a message
// box, or standard error on a platform that nobody sees (offscreen, minimal).
// Answers the previous presenter.
using TErrorPresenter = std::function<void(QWidget* parent, const QString& text)>;
TErrorPresenter SetErrorPresenter(TErrorPresenter presenter);

// Writes the text of such an error to the program's log (nothing by default;
// the main window installs its message path while it lives).
using TErrorLogger = std::function<void(const std::string& text)>;
TErrorLogger SetErrorLogger(TErrorLogger logger);

// Shows a text in a message box, or hands it to the presenter when one is set.
// Answers false, showing nothing, where nobody would see a box (offscreen,
// minimal), so that the caller says it elsewhere; never raises.
bool ShowErrorBox(QWidget* parent, const std::string& text) noexcept;

// Logs and shows an error (on standard error where no box can be seen); never raises.
void ReportHandlerError(QWidget* parent, const std::string& text) noexcept;
// Only shows it, for an error that has been logged in other words.
void ShowError(QWidget* parent, const QString& text) noexcept;

// Runs an event handler. Answers false when it ended with an error, which has
// then been reported.
template <class F> bool Guarded(QWidget* parent, F&& handler) noexcept {
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        ReportHandlerError(parent, e.what());
    } catch (...) {
        ReportHandlerError(parent, "Unknown error");
    }
    return false;
}

// The application object: the last line of defence for an error that a
// handler did not trap itself.
class TZemApplication : public QApplication {
public:
    TZemApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace kiv::ui
