/*
 * Keeps the editor settings that all code tabs share, zoom and word wrap, and shows the active
 * tab's state: a status bar label with the caret's line and column, encoding and line ends, plus
 * the problems list and outline of its language client. CreateItems adds the View items and the
 * label, and ShowLanguageIn hands over the problems page and outline. TabCreated wires each new
 * editor to both. The connections use the documents object as their context, so they end when it
 * goes. Load and Save keep zoom and wrap in a configuration section.
 */
#include "unEditorView.h"

#include "unCodeEditor.h"
#include "unDocuments.h"
#include "unKivControl.h"
#include "unLanguageClient.h"
#include "unUiGuard.h"
#include "unXml3.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextDocument>

#include <algorithm>
#include <iterator>

namespace {

// The problems the editor marks at its caret, as their tooltips say them.
QString ProblemAtCaret(const TCodeEditor* editor) {
    // Marks are read by their start. The loop stops at the first mark that begins after the caret,
    // so it relies on Diagnostics being ordered by Begin.
    const int at = editor->textCursor().position();
    QStringList lines;
    for (const TCodeEditor::TDiagnosticMark& mark : editor->Diagnostics()) {
        if (mark.Begin > at)
            break;
        // A mark covers the caret from Begin up to End, and an empty mark up to Begin+1. For
        // example, a mark 5..5 with the caret at 6 gives 6 >= 6 and is said.
        if (std::max(mark.End, mark.Begin + 1) >= at)
            lines.append(mark.Text);
    }
    return lines.join(QLatin1Char(' '));
}

} // namespace

TEditorView::TEditorView(TEditorViewHost host) : host_(std::move(host)) {
}

void TEditorView::CreateItems() {
    QMenu* menu = host_.ViewMenu;
    menu->addSeparator();
    auto item = [this, menu](const char* text, const QList<QKeySequence>& keys) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        host_.Window->addAction(action); // the menu bar is a child: the window carries the keys
        return action;
    };
    // Ctrl+= also zooms in, since it is + without Shift on common layouts.
    ZoomInItem = item(TextZoomIn, {QKeySequence(Qt::CTRL | Qt::Key_Plus),
                                   QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    ZoomOutItem = item(TextZoomOut, {QKeySequence(Qt::CTRL | Qt::Key_Minus)});
    ZoomResetItem = item(TextZoomReset, {QKeySequence(Qt::CTRL | Qt::Key_0)});
    WordWrapItem = item(TextWordWrap, {});
    WordWrapItem->setCheckable(true);
    WordWrapItem->setChecked(wordWrap_);
    auto bind = [this](QAction* action, std::function<void()> handler) {
        connect(action, &QAction::triggered, this,
                [this, handler] { kiv::ui::Guarded(host_.Window, handler); });
    };
    bind(ZoomInItem, [this] { SetZoom(zoom_ + 1); });
    bind(ZoomOutItem, [this] { SetZoom(zoom_ - 1); });
    bind(ZoomResetItem, [this] { SetZoom(0); });
    bind(WordWrapItem, [this] { SetWordWrap(WordWrapItem->isChecked()); });

    // A permanent widget sits at the right of the status bar and is not hidden by passing
    // messages.
    place_ = new QLabel(host_.Status);
    place_->setAccessibleDescription(QStringLiteral("Line:column, encoding, line ends"));
    host_.Status->addPermanentWidget(place_);
    // Tied to the documents: they go before the pages do, and so do these calls.
    connect(host_.Pages, &QTabWidget::currentChanged, host_.Documents, [this] { ShowPlace(); });
    // Fills the label for the page that is current now, since currentChanged fires only on later
    // switches.
    ShowPlace();
}

void TEditorView::ShowLanguageIn(QWidget* problemsPage, TProblemsList* problems,
                                 TOutlineTree* outline) {
    problemsPage_ = problemsPage;
    problems_ = problems;
    outline_ = outline;
    // Tied to the documents: they go before the pages do, and so do these calls.
    connect(host_.Pages, &QTabWidget::currentChanged, host_.Documents, [this] { ShowLanguage(); });
    ShowLanguage();
}

void TEditorView::TabCreated(TZemCodeControl* tab) {
    TCodeEditor* editor = tab->Memo;
    // Without this, Tab from the tab row would pass over the editor to the widgets below.
    QWidget::setTabOrder(host_.Pages, editor); // after the tabs, not after the pages below
    // A new editor starts with the view's zoom and wrap, not its own defaults.
    editor->SetZoom(zoom_);
    editor->SetWordWrap(wordWrap_);
    // A zoom the editor changes itself goes through SetZoom, so it is clamped and every tab
    // follows.
    editor->OnZoomChanged = [this](int zoom) { SetZoom(zoom); };
    TDocuments* documents = host_.Documents;
    const auto show = [this] { ShowPlace(); };
    connect(editor, &QPlainTextEdit::cursorPositionChanged, documents, show);
    // A text read or saved anew may come with another encoding or line ends.
    connect(editor->document(), &QTextDocument::contentsChanged, documents, show);
    connect(editor->document(), &QTextDocument::modificationChanged, documents, show);
    auto* language = new TLanguageClient(editor);
    // The analysis callback may outlive the view; once the view is gone it does nothing.
    QPointer<TEditorView> self(this);
    language->OnAnalysed = [self, documents, language] {
        // Only the active tab's analysis refreshes the panes, so a background tab's results never
        // replace what is shown.
        if (self && documents->CurrentCodeTab() &&
            documents->CurrentCodeTab()->Memo == language->Editor())
            self->ShowLanguage();
    };
    connect(editor, &QPlainTextEdit::cursorPositionChanged, documents, [this, language] {
        // The outline follows the caret only while it shows this editor's client.
        if (outline_ && outline_->Client() == language)
            outline_->FollowCursor();
        const QString problem = ProblemAtCaret(language->Editor());
        if (!problem.isEmpty() && host_.SayProblem)
            host_.SayProblem(problem);
    });
}

void TEditorView::ShowLanguage() {
    if (!problems_ || !outline_)
        return;
    const TZemCodeControl* tab = host_.Documents->CurrentCodeTab();
    TLanguageClient* client = tab ? TLanguageClient::Of(tab->Memo) : nullptr;
    // Only with the same client is a larger count a new problem. Switching tabs also changes the
    // count, so it must not grow the page. Example: same client with a count going from 2 to 3
    // calls Grow.
    const bool same = client == problems_->Client();
    const int before = problems_->Count();
    problems_->Show(client);
    outline_->Show(client);
    // A new problem of the text in view is an answer to show.
    if (same && problems_->Count() > before && host_.Grow)
        host_.Grow(problemsPage_);
}

void TEditorView::SetZoom(int zoom) {
    // Out-of-range steps stop at the limits. Zooming in at ZoomMax leaves zoom_ at ZoomMax.
    zoom_ = std::clamp(zoom, TCodeEditor::ZoomMin, TCodeEditor::ZoomMax);
    if (host_.Documents)
        for (const auto& tab : host_.Documents->CodeTabs)
            tab->Memo->SetZoom(zoom_);
    if (host_.Realign)
        host_.Realign();
}

void TEditorView::SetWordWrap(bool wrap) {
    wordWrap_ = wrap;
    if (WordWrapItem)
        WordWrapItem->setChecked(wrap);
    if (host_.Documents)
        for (const auto& tab : host_.Documents->CodeTabs)
            tab->Memo->SetWordWrap(wrap);
}

QString TEditorView::PlaceText() const {
    const TZemCodeControl* tab = host_.Documents ? host_.Documents->CurrentCodeTab() : nullptr;
    if (!tab || !tab->Memo)
        return {};
    // An encoding or line end beyond the name tables shows as "?".
    const auto encoding = static_cast<std::size_t>(tab->Format.Encoding);
    const auto lineEnd = static_cast<std::size_t>(tab->Format.LineEnd);
    return QString::fromUtf8(TextEditorPlace)
        .arg(tab->Memo->textCursor().blockNumber() + 1)
        .arg(tab->Memo->CursorColumn())
        .arg(QString::fromUtf8(encoding < std::size(EncodingNames) ? EncodingNames[encoding] : "?"))
        .arg(QString::fromUtf8(lineEnd < std::size(LineEndNames) ? LineEndNames[lineEnd] : "?"));
}

void TEditorView::ShowPlace() {
    if (!place_)
        return;
    const QString text = PlaceText();
    // Skips setText when nothing changed, so a caret move within the same text does not relayout
    // the label.
    if (place_->text() != text)
        place_->setText(text);
}

void TEditorView::Load(const kiv::Ptr<IXMLNode>& section) {
    // A value missing from the section leaves the current setting. A stored zoom is clamped like
    // any other.
    int zoom = 0;
    if (TKivXmlNode::ReadInteger(section, ConfigEditorZoom, zoom))
        SetZoom(zoom);
    bool wrap = false;
    if (TKivXmlNode::ReadBool(section, ConfigWordWrap, wrap))
        SetWordWrap(wrap);
}

void TEditorView::Save(const kiv::Ptr<IXMLNode>& section) const {
    TKivXmlNode::WriteInteger(section, ConfigEditorZoom, zoom_);
    TKivXmlNode::WriteBool(section, ConfigWordWrap, wordWrap_);
}
