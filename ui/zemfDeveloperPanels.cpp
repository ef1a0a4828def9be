// The window's panels: the least sizes of the editor and of the bottom
// panel, which grows to show a page's answer, and the keys that bring each
// bottom page forward.

#include "zemfDeveloper.h"

#include "unCodeEditor.h"
#include "unDocuments.h"
#include "unKivControl.h"
#include "unLanguageClient.h"
#include "unMemo.h"

#include <QAction>
#include <QFontMetrics>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextDocument>

#include <algorithm>
#include <iterator>

// Takes the active code tab's editor, else the first tab's, else the code font alone, and returns
// EditorLeastColumns widths of 'm' and EditorLeastLines line spacings plus what surrounds the
// text; with an 8-pixel 'm', the width is 8 × 40 + 60 = 380 when nothing is measured.
QSize TfmDeveloperZem::EditorLeastSize() const {
    const TZemCodeControl* tab = Documents ? Documents->CurrentCodeTab() : nullptr;
    if (!tab && Documents && !Documents->CodeTabs.empty())
        tab = Documents->CodeTabs.front().get();
    const TCodeEditor* editor = tab ? tab->Memo : nullptr;
    const QFontMetrics metrics =
        editor ? editor->fontMetrics()
               : QFontMetrics(QFont(QString::fromLatin1(TZemCodeControl::CodeFont)));
    // What lies around the text: measured off the editor in view (frames, the
    // tabs, the gutter, bars shown under it), else a guess.
    int aroundHeight = CentrePages->tabBar()->sizeHint().height() + 40;
    int aroundWidth = 60;
    // A hidden editor has no laid-out size, so the measurement is taken only from one in view, and
    // std::max keeps the guess as a floor.
    if (editor && editor->isVisible()) {
        // The viewport includes the document's margin on each side, so twice the margin is added
        // back to what surrounds the text.
        const int margins = 2 * static_cast<int>(editor->document()->documentMargin());
        aroundHeight =
            std::max(aroundHeight, CentrePanel->height() - editor->viewport()->height() + margins);
        aroundWidth =
            std::max(aroundWidth, CentrePanel->width() - editor->viewport()->width() + margins);
    }
    return {metrics.horizontalAdvance(QLatin1Char('m')) * EditorLeastColumns + aroundWidth,
            metrics.lineSpacing() * EditorLeastLines + aroundHeight};
}

// The layout is realigned only when the panel was hidden. GrowBottomPanel then sees the panel in
// its new place and can raise it to RunLogLines.
void TfmDeveloperZem::ShowRunLog() {
    BottomPages->setCurrentWidget(LogsPage);
    if (!MessagesPanel->isVisible()) {
        MessagesPanel->setVisible(true);
        Align()->Realign();
    }
    GrowBottomPanel(LogsPage);
}

// The height is what surrounds the page plus its contents. Without a measurement, the surround is
// the tab bar, both frames and 4 pixels. A page not listed below, or one whose controls are not
// made yet, adds nothing, so only the surround is returned.
int TfmDeveloperZem::BottomPanelExtent(const QWidget* page, int lines) const {
    // Around the page: the panel's frame, the tabs and the page control's
    // frame; measured off the page in view once it is laid out.
    const QWidget* shown = BottomPages->currentWidget();
    int around = BottomPages->tabBar()->sizeHint().height() + 2 * MessagesPanel->frameWidth() + 4;
    if (shown && shown->isVisible() && shown->height() > 0)
        around = std::max(around, MessagesPanel->height() - shown->height());
    auto bar = [](const QWidget* widget) {
        return widget && !widget->isHidden() ? widget->sizeHint().height() : 0;
    };
    // A console page is its input's fixed height plus `lines` lines of its output memo; a missing
    // control counts as zero.
    auto console = [&](const TMessagesMemoControl* control) {
        return control && control->OutputMemo
                   ? TMessagesMemoControl::InputHeight + LinesExtent(control->OutputMemo, lines)
                   : 0;
    };
    int inside = 0;
    if (page == MessagesPage && GreetingMemo)
        inside = bar(MessagesBar) + LinesExtent(GreetingMemo, lines);
    else if (page == LogsPage && LogTreeControl && LogTreeControl->Tree)
        inside = bar(LogTreeControl->Bar) + LinesExtent(LogTreeControl->Tree, lines);
    else if (page == CommandsPage)
        inside = console(CommandsControl.get());
    else if (page == ChatPage)
        inside = console(ChatControl.get());
    else if (page == TasksPage && TasksControl && TasksControl->TasksView)
        inside =
            std::max(console(TasksControl.get()), TMessagesMemoControl::InputHeight +
                                                      LinesExtent(TasksControl->TasksView, lines));
    else if (page == ProblemsPage && Problems)
        inside = LinesExtent(Problems, lines);
    return around + inside;
}

// The largest extent over all pages, so whichever page is brought forward still shows
// PageLeastLines of its output.
int TfmDeveloperZem::BottomPanelLeast() const {
    int least = 0;
    for (int i = 0; i < BottomPages->count(); ++i)
        least = std::max(least, BottomPanelExtent(BottomPages->widget(i), PageLeastLines));
    return least;
}

// Nothing changes unless the panel is shown and `page` is the one in front. With 200 pixels wanted
// and 150 shown, the panel is held at 200; a panel already at 200 or more is left alone.
void TfmDeveloperZem::GrowBottomPanel(const QWidget* page) {
    if (MessagesPanel->isHidden() || BottomPages->currentWidget() != page)
        return;
    const int wanted = BottomPanelExtent(page, RunLogLines);
    if (Align()->ShownExtent(MessagesPanel) >= wanted)
        return;
    Align()->Hold(MessagesPanel, wanted);
    Align()->Realign();
}

// Keys follow the array's order: i = 2 gives Qt::Key_3, so Commands is Alt+3. Each item is named
// by its page's tab text.
void TfmDeveloperZem::CreatePageKeys() {
    ViewMenu->addSeparator();
    const QWidget* pages[] = {MessagesPage, LogsPage,  CommandsPage,
                              ChatPage,     TasksPage, ProblemsPage};
    for (std::size_t i = 0; i < std::size(pages); ++i) {
        QWidget* page = const_cast<QWidget*>(pages[i]);
        auto* item = ViewMenu->addAction(BottomPages->tabText(BottomPages->indexOf(page)));
        item->setShortcut(QKeySequence(Qt::ALT | (Qt::Key_1 + static_cast<int>(i))));
        connect(item, &QAction::triggered, this,
                [this, page] { kiv::ui::Guarded(this, [&] { ShowBottomPage(page); }); });
        pageItems_.push_back(item);
    }
    auto* editor = ViewMenu->addAction(QString::fromUtf8(TextEditorPage));
    editor->setShortcut(QKeySequence(Qt::ALT | Qt::Key_0));
    Bind(editor, &TfmDeveloperZem::FocusEditor);
    pageItems_.push_back(editor);
    // Each item is added to the window with a window-wide context, so its key works wherever the
    // focus is in the window, not only from the menu.
    for (QAction* item : pageItems_) {
        item->setShortcutContext(Qt::WindowShortcut);
        addAction(item);
    }
}

// A hidden panel, or one laid out with no extent, is shown first so that the page can be seen. The
// focus then goes to the page's input or list where it has one, else to the page itself.
void TfmDeveloperZem::ShowBottomPage(QWidget* page) {
    if (MessagesPanel->isHidden() || Align()->Extent(MessagesPanel) <= 0)
        ShowPanel(MessagesPanel, true, 70);
    BottomPages->setCurrentWidget(page);
    GrowBottomPanel(page);
    QWidget* focus = page;
    if (page == MessagesPage && GreetingMemo)
        focus = GreetingMemo;
    else if (page == LogsPage && LogTreeControl && LogTreeControl->Tree)
        focus = LogTreeControl->Tree;
    else if (page == CommandsPage && CommandsControl)
        focus = CommandsControl->InputMemo;
    else if (page == ChatPage && ChatControl)
        focus = ChatControl->InputMemo;
    else if (page == TasksPage && TasksControl)
        focus = TasksControl->InputMemo;
    else if (page == ProblemsPage && Problems)
        focus = Problems;
    if (focus)
        focus->setFocus(Qt::ShortcutFocusReason);
}

// With no active tab, the first tab is brought forward before it takes the focus. With no tabs at
// all, nothing happens.
void TfmDeveloperZem::FocusEditor() {
    TZemCodeControl* tab = Documents ? Documents->CurrentCodeTab() : nullptr;
    if (!tab && Documents && !Documents->CodeTabs.empty()) {
        tab = Documents->CodeTabs.front().get();
        Documents->Show(tab);
    }
    if (tab && tab->Memo)
        tab->Memo->setFocus(Qt::ShortcutFocusReason);
}
