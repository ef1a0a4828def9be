// Loaded into a Qt Widgets program by bench_startup (LD_PRELOAD): once the
// program's first window has been shown and painted, the process ends at
// once, so that what is measured is its start until the window is up. The
// program itself knows nothing of it.

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace {

class TShownQuit : public QObject {
protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && !done_) {
            auto* widget = qobject_cast<QWidget*>(object);
            if (widget && widget->isWindow() && widget->isVisible()) {
                done_ = true;
                // After this paint and whatever it posted.
                QTimer::singleShot(0, [] { std::_Exit(0); });
            }
        }
        return QObject::eventFilter(object, event);
    }

private:
    bool done_ = false;
};

void InstallShownQuit() {
    QCoreApplication::instance()->installEventFilter(new TShownQuit());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallShownQuit)
