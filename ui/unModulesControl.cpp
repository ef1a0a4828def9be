/*
 * Drives the modules tree, the "Core" menu, the status label and the progress bar from a
 * TZemWorkbench. Menu actions call the workbench, and its answers come back through Arrived and
 * ShowLinkState. A refresh the user asks for sets rebuild_, so the next items redraw the whole
 * tree; other answers replace only the children of the first group. A timer moves the progress bar
 * while the workbench reports Refreshing.
 */
#include "unModulesControl.h"

#include "unFormat.h"
#include "unUiGuard.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

TModulesControl::TModulesControl(QWidget* window, TZemWorkbench& workbench, QTreeWidget* tree,
                                 QProgressBar* progress)
    : window_(window), workbench_(workbench), tree_(tree), progress_(progress) {
}

QMenu* TModulesControl::CreateMenu(QWidget* parent) {
    CoreMenu = new QMenu(QStringLiteral("Core"), parent);
    ConnectItem = CoreMenu->addAction(QStringLiteral("Connect"));
    DisconnectItem = CoreMenu->addAction(QStringLiteral("Disconnect"));
    connect(ConnectItem, &QAction::triggered, this,
            [this] { kiv::ui::Guarded(window_, [this] { workbench_.ConnectCore(); }); });
    connect(DisconnectItem, &QAction::triggered, this,
            [this] { kiv::ui::Guarded(window_, [this] { workbench_.DisconnectCore(); }); });
    return CoreMenu;
}

void TModulesControl::CreateStatus(QStatusBar* status) {
    status_ = new QLabel(status);
    status_->setAccessibleDescription(QStringLiteral("Core link"));
    status->addWidget(status_, 1);
    timer_ = new QTimer(this);
    timer_->setInterval(ProgressTickMs);
    connect(timer_, &QTimer::timeout, this, [this] {
        // The deadline is at least 1 so the division never divides by zero. Elapsed time is capped
        // at the deadline so the bar stops at its maximum. Example: a 2000 ms deadline, 500 ms
        // elapsed and a maximum of 100 give 25.
        const int deadline = std::max(1, workbench_.RefreshDeadlineMs());
        const qint64 elapsed = std::min<qint64>(clock_.elapsed(), deadline);
        progress_->setValue(static_cast<int>(elapsed * progress_->maximum() / deadline));
    });
}

bool TModulesControl::ShowsProgress() const {
    return timer_ && timer_->isActive();
}

void TModulesControl::Refresh() {
    rebuild_ = true;
    workbench_.RefreshModules();
}

void TModulesControl::Arrived(const std::vector<TItem>& items) {
    items_ = items;
    QTreeWidgetItem* group = tree_->topLevelItemCount() > 0 ? tree_->topLevelItem(0) : nullptr;
    // If the first top-level item is missing or is not the "Без группы" group, the whole tree is
    // rebuilt.
    if (rebuild_ || !group || group->text(0) != QString::fromUtf8(GroupNoGroup)) {
        rebuild_ = false;
        FillTree();
        return;
    }
    // takeChildren detaches the old items and qDeleteAll frees them.
    qDeleteAll(group->takeChildren());
    for (const TItem& item : items_)
        group->addChild(new QTreeWidgetItem(QStringList(QString::fromStdString(item.Name))));
    group->setExpanded(true);
}

QString TModulesControl::LinkStatusText() const {
    switch (workbench_.LinkState()) {
    case TZemLinkState::Off:
        return QString::fromUtf8(StatusOff);
    case TZemLinkState::Connecting:
        return QString::fromUtf8(StatusConnecting);
    case TZemLinkState::NoBus:
        return QString::fromUtf8(StatusNoBus);
    case TZemLinkState::NoCore:
        return QString::fromUtf8(StatusNoCore);
    case TZemLinkState::Linked:
        return QString::fromStdString(kiv::Format(StatusLinked, {workbench_.CoreModuleCount()}));
    }
    // Reached only for a value outside the listed states.
    return {};
}

void TModulesControl::ShowLinkState() {
    // Each control is checked because CreateMenu or CreateStatus may not have run yet.
    if (status_)
        status_->setText(LinkStatusText());
    if (ConnectItem)
        ConnectItem->setEnabled(workbench_.CanConnect());
    if (DisconnectItem)
        DisconnectItem->setEnabled(workbench_.CanDisconnect());
    if (!timer_)
        return;
    // The clock restarts only when a refresh begins, so repeated calls during one refresh do not
    // reset the bar.
    if (workbench_.Refreshing() && !timer_->isActive()) {
        clock_.start();
        progress_->setValue(0);
        timer_->start();
    } else if (!workbench_.Refreshing() && timer_->isActive()) {
        timer_->stop();
        progress_->setValue(0);
    }
}

void TModulesControl::FillTree() {
    tree_->clear();
    auto* group = new QTreeWidgetItem(QStringList(QString::fromUtf8(GroupNoGroup)));
    tree_->addTopLevelItem(group);
    for (const TItem& item : items_)
        group->addChild(new QTreeWidgetItem(QStringList(QString::fromStdString(item.Name))));
    group->setExpanded(true);
}
