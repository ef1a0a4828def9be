/*
 * Gives the code editor language features built on zem::language analyses: checking as the user
 * types, completion, go to definition, references, rename, and the closing of start tags. An
 * outline tree and a problems list show the latest analysis. TLanguageClient watches the editor's
 * text revision. After a pause it copies the text in time slices on the window thread, or takes
 * the loaded text as it is, analyses it on the thread pool, and keeps the result only if its
 * revision is still current. One analysis runs at a time, and again_ queues one more. Commands
 * that need an answer at once call Current, which analyses on the spot when the kept analysis is
 * stale. TOutlineTree and TProblemsList are given the client and read its latest shared results.
 */
#include "unLanguageClient.h"

#include "lnXmlLexer.h"
#include "unAsk.h"
#include "unDropLater.h"
#include "unUiGuard.h"
#include "unXmlHighlighter.h"

#include <QAbstractItemView>
#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStringListModel>
#include <QTextBlock>
#include <QTextDocument>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

using zem::language::TAnalysis;
using zem::language::TCompletion;
using zem::language::TRange;
using zem::language::TSeverity;

namespace {

// A longer text is not analysed as the user types, as zem-lsp refuses one:
// an analysis keeps several times its text, more than the editor holds.
constexpr int MaxAnalysedChars = 32 << 20;
constexpr const char* TextNotAnalysed = "Текст длиннее 32 МБ: проверка и структура отключены";

QString FromUtf8(std::string_view text) {
    // The size is passed explicitly, so the view need not end in a zero and any embedded zeros are
    // kept.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The document position clamped to the document.
int Clamped(const QTextDocument* document, int position) {
    // characterCount includes the final paragraph separator, so the last cursor position is count
    // - 1. For "ab" the count is 3 and positions run from 0 to 2. An empty document clamps to 0.
    return std::clamp(position, 0, std::max(0, document->characterCount() - 1));
}

// Reference list items keep start and end positions in these roles. Outline items keep their
// symbol's index in BeginRole.
constexpr int BeginRole = Qt::UserRole;
constexpr int EndRole = Qt::UserRole + 1;

} // namespace

// TLanguageClient ------------------------------------------------------------------

TLanguageClient::TLanguageClient(TCodeEditor* editor)
    : QObject(editor), editor_(editor), pause_(new QTimer(this)) {
    // Single-shot, and restarted by each Schedule, so a burst of edits gives one Start after the
    // last pause.
    pause_->setSingleShot(true);
    connect(pause_, &QTimer::timeout, this,
            [this] { kiv::ui::Guarded(editor_, [this] { Start(); }); });
    // The starting revision, so a contentsChange that does not advance the revision schedules
    // nothing.
    seenRevision_ = editor_->TextRevision();
    // Edits only: the highlighter's formats leave the revision as it is.
    connect(editor_->document(), &QTextDocument::contentsChange, this, [this] {
        if (editor_->TextRevision() == seenRevision_)
            return;
        seenRevision_ = editor_->TextRevision();
        Schedule();
    });

    // Each command gets a shortcut that works only while focus is in the editor or its children.
    // Its handler runs under kiv::ui::Guarded with the editor.
    auto action = [this](const char* text, QKeySequence keys, void (TLanguageClient::*handler)()) {
        auto* item = new QAction(QString::fromUtf8(text), editor_);
        item->setShortcut(keys);
        item->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(item, &QAction::triggered, this,
                [this, handler] { kiv::ui::Guarded(editor_, [&] { (this->*handler)(); }); });
        editor_->addAction(item);
        editor_->MenuActions.append(item);
        return item;
    };
    CompleteAction =
        action(TextComplete, QKeySequence(Qt::CTRL | Qt::Key_Space), &TLanguageClient::Complete);
    DefinitionAction =
        action(TextDefinition, QKeySequence(Qt::Key_F12), &TLanguageClient::GoToDefinition);
    ReferencesAction = action(TextReferences, QKeySequence(Qt::SHIFT | Qt::Key_F12),
                              &TLanguageClient::ShowReferences);
    RenameAction = action(TextRename, QKeySequence(Qt::Key_F2), &TLanguageClient::Rename);

    completions_ = new QStringListModel(this);
    Completer = new QCompleter(completions_, this);
    Completer->setWidget(editor_);
    Completer->setCompletionMode(QCompleter::PopupCompletion);
    // In popup mode the completer filters the labels by prefix, ignoring case.
    Completer->setCaseSensitivity(Qt::CaseInsensitive);
    connect(Completer, qOverload<const QString&>(&QCompleter::activated), this,
            [this](const QString& label) {
                kiv::ui::Guarded(editor_, [&] { InsertCompletion(label); });
            });
    // The popup narrows as the name is typed on, and goes when the cursor
    // leaves what it completes.
    connect(editor_, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        // This handler only narrows or hides a popup that is already open.
        if (!Completer->popup()->isVisible())
            return;
        const QTextCursor cursor = editor_->textCursor();
        // A cursor before the completion start, or on another line, closes the popup. Otherwise
        // the prefix is the text from the start to the cursor: with the start at the line's
        // position + 4 and the cursor at + 7, that is three characters.
        if (cursor.position() < completionStart_ ||
            cursor.block() != editor_->document()->findBlock(completionStart_)) {
            Completer->popup()->hide();
            return;
        }
        Completer->setCompletionPrefix(cursor.block().text().mid(
            completionStart_ - cursor.block().position(), cursor.position() - completionStart_));
    });

    ReferencesList = new QListWidget(editor_);
    // As a popup window, the list is its own top-level window placed at global coordinates.
    ReferencesList->setWindowFlags(Qt::Popup);
    ReferencesList->installEventFilter(this);
    connect(ReferencesList, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        ReferencesList->hide();
        QTextCursor cursor(editor_->document());
        // The stored positions are clamped because the text may have been edited since the list
        // was filled.
        cursor.setPosition(Clamped(editor_->document(), item->data(BeginRole).toInt()));
        cursor.setPosition(Clamped(editor_->document(), item->data(EndRole).toInt()),
                           QTextCursor::KeepAnchor);
        editor_->setTextCursor(cursor);
        editor_->centerCursor();
        editor_->setFocus();
    });

    // The editor's key hook: TakeKey answers true for a key it has handled.
    editor_->KeyFilter = [this](QKeyEvent* key) { return TakeKey(key); };
    // Kept so that eventFilter compares a stored pointer, as the comment there explains.
    viewport_ = editor_->viewport();
    viewport_->installEventFilter(this);
    // The initial text gets its first analysis after the pause.
    Schedule();
}

TLanguageClient* TLanguageClient::Of(const TCodeEditor* editor) {
    // The client is a QObject child of its editor, so a direct-child search finds the client made
    // for that editor. A null editor gives null.
    return editor ? editor->findChild<TLanguageClient*>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

bool TLanguageClient::UpToDate() const {
    // False when no analysis is kept, or when the text has changed since the kept one was made.
    return latest_ && latestRevision_ == editor_->TextRevision();
}

void TLanguageClient::Schedule(int delayMs) {
    pause_->start(delayMs);
}

int TLanguageClient::PositionOf(const TAnalysis& analysis, std::size_t offset) {
    // The offset is clamped to the text's size, so a range end past the text maps to the end.
    return analysis.Index().DocumentPositionAt(std::min(offset, analysis.Text().size()));
}

std::size_t TLanguageClient::OffsetOf(const TAnalysis& analysis, int position) {
    // Negative positions are treated as 0.
    return analysis.Index().OffsetOfDocumentPosition(std::max(0, position));
}

// Static and independent of the editor, so it can run on the pool thread. All positions are
// computed here, so the window thread only has to take the result.
TLanguageClient::TResult TLanguageClient::Analyse(std::string text, std::uint64_t revision) {
    TResult result;
    result.Revision = revision;
    result.Analysis = TAnalysis::FromText(std::move(text));
    const TAnalysis& analysis = *result.Analysis;
    // In the analysis's order (by place), which the problems list counts on.
    result.Marks.reserve(analysis.Diagnostics().size());
    for (const zem::language::TDiagnostic& diagnostic : analysis.Diagnostics()) {
        TCodeEditor::TDiagnosticMark mark;
        mark.Begin = PositionOf(analysis, diagnostic.Range.Begin);
        mark.End = PositionOf(analysis, diagnostic.Range.End);
        mark.Error = diagnostic.Severity == TSeverity::Error;
        // The tip fills TextTip with the message and then the code.
        mark.Text = QString::fromUtf8(TextTip).arg(QString::fromStdString(diagnostic.Message),
                                                   FromUtf8(diagnostic.Code));
        result.Marks.push_back(std::move(mark));
    }
    // The outline is copied into a shared, read-only object, so the tree can keep it after newer
    // results arrive.
    result.Outline = std::make_shared<const TOutline>(analysis.Outline());
    auto places = std::make_shared<std::vector<TOutlinePlace>>();
    // Depth first with a stack of its own: the nesting is the program's to choose.
    std::vector<const zem::language::TSymbol*> pending;
    // Children are pushed in reverse so that they are popped in source order, giving a pre-order
    // walk. For [A (with A1), B] the places are A, A1, B, the same order as the indices
    // TOutlineTree::Show gives.
    for (auto it = result.Outline->rbegin(); it != result.Outline->rend(); ++it)
        pending.push_back(&*it);
    while (!pending.empty()) {
        const zem::language::TSymbol& symbol = *pending.back();
        pending.pop_back();
        // Both the symbol's whole range and its name's range, turned into document positions.
        places->push_back({PositionOf(analysis, symbol.Range.Begin),
                           PositionOf(analysis, symbol.Range.End),
                           PositionOf(analysis, symbol.SelectionRange.Begin),
                           PositionOf(analysis, symbol.SelectionRange.End)});
        for (auto it = symbol.Children.rbegin(); it != symbol.Children.rend(); ++it)
            pending.push_back(&*it);
    }
    result.Places = std::move(places);
    return result;
}

void TLanguageClient::Start() {
    if (running_) {
        again_ = true; // one analysis at a time: the newest text goes next
        return;
    }
    if (editor_->Loading()) {
        Schedule(); // asking for the text now would load the rest at once
        return;
    }
    // The kept analysis already matches this revision.
    if (UpToDate())
        return;
    if (editor_->document()->characterCount() > MaxAnalysedChars) {
        // Old marks are cleared so they do not stay on a text that is not checked. running_ stays
        // false, so the next edit checks the size again.
        editor_->SetDiagnostics({});
        Say(QString::fromUtf8(TextNotAnalysed));
        return;
    }
    running_ = true;
    // This run takes the newest text, so a pending repeat is no longer needed.
    again_ = false;
    // No copy at all for a text loaded as it is.
    if (std::shared_ptr<const std::string> loaded = editor_->LoadedText()) {
        Analyse(std::move(loaded), QString(), editor_->TextRevision());
        return;
    }
    // Otherwise the text is copied block by block from block 0, and the revision is recorded so
    // that edits made during the copy are noticed.
    copy_.clear();
    copyBlock_ = 0;
    copyRevision_ = editor_->TextRevision();
    CopySlice();
}

void TLanguageClient::CopySlice() {
    // -1 means no copy is in progress, so a slice still queued from an abandoned copy returns
    // here.
    if (copyBlock_ < 0)
        return;
    if (editor_->TextRevision() != copyRevision_ || editor_->Loading()) {
        // Edited meanwhile: the newest text is copied after the next pause.
        copyBlock_ = -1;
        copy_ = QString();
        running_ = false;
        Schedule();
        return;
    }
    QElapsedTimer slice;
    slice.start();
    QTextBlock block = editor_->document()->findBlockByNumber(copyBlock_);
    for (int taken = 0; block.isValid(); block = block.next(), ++taken) {
        // A '\n' goes before every block but the first, so the blocks "a" and "b" give "a\nb".
        if (copyBlock_ > 0)
            copy_ += QLatin1Char('\n');
        copy_ += block.text();
        ++copyBlock_;
        // The clock is checked every 256 blocks. Once CopySliceMs has passed, the slice stops and
        // the rest follows after a zero-delay timer, letting window events run in between.
        if ((taken & 255) == 255 && slice.elapsed() >= CopySliceMs)
            break;
    }
    // A break leaves block on the block just copied, so more blocks remain only if one follows it.
    // A loop that ran to the end leaves block invalid.
    if (block.isValid() && block.next().isValid()) {
        QTimer::singleShot(0, this, [this] { kiv::ui::Guarded(editor_, [this] { CopySlice(); }); });
        return;
    }
    copyBlock_ = -1;
    // std::exchange moves the copy out and leaves copy_ empty, so the window does not keep a
    // second full copy.
    Analyse(nullptr, std::exchange(copy_, QString()), copyRevision_);
}

void TLanguageClient::Analyse(std::shared_ptr<const std::string> loaded, QString text,
                              std::uint64_t revision) {
    QPointer<TLanguageClient> self(this);
    QThreadPool::globalInstance()->start(
        [self, revision, loaded, text = std::move(text)]() mutable {
            // On the pool thread: the loaded text is copied into the string that FromText takes,
            // or the QString is converted to UTF-8 and then released.
            std::string utf8 = loaded ? *loaded : text.toStdString();
            text = QString();
            auto result = std::make_shared<TResult>(Analyse(std::move(utf8), revision));
            // The result is posted back to the application's thread. self is checked there,
            // because the client may have been deleted meanwhile.
            QMetaObject::invokeMethod(
                qApp,
                [self, result] {
                    if (self)
                        kiv::ui::Guarded(self->editor_, [&] { self->Take(std::move(*result)); });
                },
                Qt::QueuedConnection);
        });
}

void TLanguageClient::Take(TResult result) {
    // Cleared first, so the Start below, or the next pause, can begin a new run.
    running_ = false;
    // A result for a text since changed would mark the wrong places; the
    // newer text is analysed next.
    if (result.Revision == editor_->TextRevision() && result.Revision != latestRevision_)
        Keep(std::move(result));
    else
        kiv::ui::DropLater(std::move(result));
    // again_ means a pause ended while this run was going. Start then takes the newest text, or
    // returns if the text is up to date.
    if (again_)
        Start();
}

std::shared_ptr<const TAnalysis> TLanguageClient::Current() {
    if (UpToDate())
        return latest_;
    // DocumentText first: it may load the rest of the text, a new revision.
    std::shared_ptr<const std::string> loaded = editor_->LoadedText();
    std::string text = loaded ? *loaded : editor_->DocumentText().toStdString();
    // The analysis runs on the window thread, and the command waits for it. A background run for
    // the same revision is later dropped by Take.
    Keep(Analyse(std::move(text), editor_->TextRevision()));
    return latest_;
}

void TLanguageClient::Keep(TResult result) {
    // The old analysis is freed off the window's thread (unless a view still
    // holds it, which drops it the same way).
    kiv::ui::DropLater(std::exchange(latest_, std::move(result.Analysis)));
    kiv::ui::DropLater(std::exchange(latestOutline_, std::move(result.Outline)));
    kiv::ui::DropLater(std::exchange(latestPlaces_, std::move(result.Places)));
    // The revision is what UpToDate and Take compare against.
    latestRevision_ = result.Revision;
    editor_->SetDiagnostics(std::move(result.Marks));
    ++results_;
    // Lets views such as the outline and the problems list pick up the new results.
    if (OnAnalysed)
        OnAnalysed();
}

void TLanguageClient::Say(const QString& text) {
    // The status goes out only when the editor has a receiver for it.
    if (editor_->OnStatus)
        editor_->OnStatus(text);
}

void TLanguageClient::Select(const TAnalysis& analysis, TRange range) {
    QTextCursor cursor(editor_->document());
    // The anchor is at the range's begin and the cursor at its end, so the whole range is
    // selected.
    cursor.setPosition(Clamped(editor_->document(), PositionOf(analysis, range.Begin)));
    cursor.setPosition(Clamped(editor_->document(), PositionOf(analysis, range.End)),
                       QTextCursor::KeepAnchor);
    editor_->setTextCursor(cursor);
    editor_->centerCursor();
}

void TLanguageClient::Complete() {
    // A read-only editor offers no completion, because choosing one would insert text.
    if (editor_->isReadOnly())
        return;
    const std::shared_ptr<const TAnalysis> analysis = Current();
    const QTextCursor cursor = editor_->textCursor();
    // offered_ is kept so that InsertCompletion can find the insert text for the chosen label.
    offered_ = analysis->Complete(OffsetOf(*analysis, cursor.position()));
    if (offered_.empty())
        return;
    // The earlier of the cursor and the first completion's replace begin. With the cursor at 10
    // and the replace beginning at 7, the start is 7 and the prefix is the three characters
    // already typed.
    completionStart_ =
        std::min(cursor.position(), PositionOf(*analysis, offered_[0].Replace.Begin));
    QStringList labels;
    for (const TCompletion& completion : offered_)
        labels.append(QString::fromStdString(completion.Label));
    completions_->setStringList(labels);
    QTextCursor typed = cursor;
    typed.setPosition(completionStart_, QTextCursor::KeepAnchor);
    Completer->setCompletionPrefix(typed.selectedText());
    QRect place = editor_->cursorRect();
    // The popup is as wide as the widest label, plus its scroll bar, plus 8 px.
    place.setWidth(Completer->popup()->sizeHintForColumn(0) +
                   Completer->popup()->verticalScrollBar()->sizeHint().width() + 8);
    Completer->complete(place);
    // The first row is made current, so Enter takes it at once.
    Completer->popup()->setCurrentIndex(Completer->completionModel()->index(0, 0));
}

void TLanguageClient::InsertCompletion(const QString& label) {
    // The label is matched as text; with duplicate labels, the first one wins.
    const auto offered =
        std::find_if(offered_.begin(), offered_.end(), [&](const TCompletion& completion) {
            return QString::fromStdString(completion.Label) == label;
        });
    // completionStart_ is -1 once a completion has been inserted, so a repeated activation does
    // nothing.
    if (offered == offered_.end() || completionStart_ < 0)
        return;
    QTextCursor cursor = editor_->textCursor();
    // Replaces everything from the completion start up to the cursor.
    const int start = std::min(completionStart_, cursor.position());
    cursor.setPosition(start, QTextCursor::KeepAnchor);
    cursor.insertText(QString::fromStdString(offered->InsertText));
    // Where the user types next: between an attribute's quotes.
    if (offered->Caret < offered->InsertText.size()) {
        const std::string_view before =
            std::string_view(offered->InsertText).substr(0, offered->Caret);
        cursor.setPosition(start + static_cast<int>(FromUtf8(before).size()));
    }
    editor_->setTextCursor(cursor);
    completionStart_ = -1;
}

void TLanguageClient::GoToDefinition() {
    const std::shared_ptr<const TAnalysis> analysis = Current();
    const std::optional<TRange> definition =
        analysis->Definition(OffsetOf(*analysis, editor_->textCursor().position()));
    // When no definition is found at the cursor, only a status message is given.
    if (!definition) {
        Say(QString::fromUtf8(TextNoDefinition));
        return;
    }
    Select(*analysis, *definition);
}

void TLanguageClient::ShowReferences() {
    const std::shared_ptr<const TAnalysis> analysis = Current();
    const std::vector<TRange> places =
        analysis->References(OffsetOf(*analysis, editor_->textCursor().position()), true);
    if (places.empty()) {
        Say(QString::fromUtf8(TextNoReferences));
        return;
    }
    ReferencesList->clear();
    for (const TRange& place : places) {
        const zem::language::TLineColumn at = analysis->Index().CharAt(place.Begin);
        const QString line = FromUtf8(analysis->Index().Line(at.Line)).trimmed();
        auto* item = new QListWidgetItem(
            QStringLiteral("%1:%2  %3").arg(at.Line + 1).arg(at.Column + 1).arg(line),
            ReferencesList);
        // These positions are what the list's itemActivated handler selects.
        item->setData(BeginRole, PositionOf(*analysis, place.Begin));
        item->setData(EndRole, PositionOf(*analysis, place.End));
    }
    ReferencesList->setCurrentRow(0);
    const QRect cursor = editor_->cursorRect();
    // At most 600 px wide, or the viewport's width if that is less. High enough for up to 12 rows
    // plus 8 px.
    ReferencesList->resize(
        std::min(editor_->viewport()->width(), 600),
        std::min(12, ReferencesList->count()) * ReferencesList->sizeHintForRow(0) + 8);
    // The list is a popup window, so it is placed under the cursor in global coordinates.
    ReferencesList->move(editor_->viewport()->mapToGlobal(cursor.bottomLeft()));
    ReferencesList->show();
    ReferencesList->setFocus();
}

void TLanguageClient::Rename() {
    if (editor_->isReadOnly())
        return;
    const std::shared_ptr<const TAnalysis> analysis = Current();
    const std::size_t offset = OffsetOf(*analysis, editor_->textCursor().position());
    // The name as it is now: the place of it that holds the cursor.
    QString name;
    // The current name is read from the reference that contains the cursor's offset. If several
    // contain it, the last one wins.
    for (const TRange& place : analysis->References(offset, true))
        if (place.Begin <= offset && offset <= place.End)
            name = FromUtf8(
                std::string_view(analysis->Text()).substr(place.Begin, place.End - place.Begin));
    if (name.isEmpty()) {
        kiv::ui::ShowError(editor_, QString::fromUtf8(TAnalysis::TextRenameNothing));
        return;
    }
    const std::optional<QString> wanted = kiv::ui::AskText(
        editor_, QString::fromUtf8(TextRename), QString::fromUtf8(TextRenameLabel), name);
    // Nothing happens when the dialog is cancelled or the name is left unchanged.
    if (!wanted || *wanted == name)
        return;
    // Current made the analysis match the editor's text, so the edit offsets refer to the text now
    // shown.
    const zem::language::TRenameResult renamed = analysis->Rename(offset, wanted->toStdString());
    if (!renamed.Error.empty()) {
        kiv::ui::ShowError(editor_, QString::fromStdString(renamed.Error));
        return;
    }
    std::vector<zem::language::TEdit> edits = renamed.Edits;
    // From the end, so that the places before each edit stay where they are.
    std::sort(edits.begin(), edits.end(),
              [](const auto& a, const auto& b) { return a.Range.Begin > b.Range.Begin; });
    QTextCursor cursor(editor_->document());
    // Undone with the cursor back at the name, not at the last place changed.
    editor_->BeginCompoundEdit();
    // The edit block makes all the replacements one undo step.
    cursor.beginEditBlock();
    for (const zem::language::TEdit& edit : edits) {
        cursor.setPosition(PositionOf(*analysis, edit.Range.Begin));
        cursor.setPosition(PositionOf(*analysis, edit.Range.End), QTextCursor::KeepAnchor);
        cursor.insertText(QString::fromStdString(edit.NewText));
    }
    cursor.endEditBlock();
    editor_->EndCompoundEdit();
}

bool TLanguageClient::CloseStartTag() {
    QTextCursor cursor = editor_->textCursor();
    // Returning false lets the '>' be typed as usual.
    if (editor_->isReadOnly() || editor_->Loading() || cursor.hasSelection())
        return false;
    editor_->HighlightVisible(); // the states of the lines above are brought up to date
    const QTextBlock block = cursor.block();
    const QString before = block.text().left(cursor.positionInBlock());
    // The scan starts from the state the previous line ended in.
    const int state = TXmlHighlighter::EndState(block.previous().userState());
    // Inside a tag, not in a value, a comment or an instruction; not "/>".
    if (TXmlHighlighter::ScanLine(before, state) != TXmlHighlighter::StTag || before.endsWith(u'/'))
        return false;
    // The tag's start, on this line or a few above.
    QString tag = before;
    qsizetype open = tag.lastIndexOf(u'<');
    QTextBlock above = block;
    // Up to 50 lines above are searched for the '<', joined to the text with '\n'. With no '<'
    // found by then, nothing is inserted.
    for (int lines = 0; open < 0 && lines < 50; ++lines) {
        above = above.previous();
        if (!above.isValid())
            return false;
        tag = above.text() + QLatin1Char('\n') + tag;
        open = tag.lastIndexOf(u'<');
    }
    if (open < 0)
        return false;
    const std::u16string_view text(QStringView(tag).utf16(), static_cast<std::size_t>(tag.size()));
    const auto at = static_cast<std::size_t>(open);
    if (zem::language::MarkupKindAt(text, at) != zem::language::TMarkup::StartTag)
        return false; // an end tag, or no tag at all
    const std::u16string_view tagName = zem::language::TagNameAt(text, at);
    // char16_t and QChar are both 16-bit UTF-16 units, so the name is read in place.
    const QString name(reinterpret_cast<const QChar*>(tagName.data()),
                       static_cast<qsizetype>(tagName.size()));
    cursor.beginEditBlock();
    // The typed '>' is inserted here, because TakeKey accepts the key, and the end tag follows it.
    // The cursor goes between the two: "<item" then '>' gives "<item>|</item>".
    cursor.insertText(QStringLiteral(">"));
    const int inside = cursor.position();
    cursor.insertText(QStringLiteral("</%1>").arg(name));
    // Kept over the end tag: text typed before it stays out, after it too.
    added_ = QTextCursor(editor_->document());
    added_.setPosition(inside);
    added_.setPosition(cursor.position(), QTextCursor::KeepAnchor);
    // Text typed at the tag's start stays outside the kept selection.
    added_.setKeepPositionOnInsert(true);
    cursor.setPosition(inside);
    cursor.endEditBlock();
    editor_->setTextCursor(cursor);
    return true;
}

bool TLanguageClient::TypeOverEndTag() {
    QTextCursor cursor = editor_->textCursor();
    if (added_.isNull() || editor_->isReadOnly() || cursor.hasSelection())
        return false;
    // The end tag that CloseStartTag inserted, as it stands now.
    const QString tag = added_.selectedText();
    const int begin = added_.selectionStart();
    const int end = added_.selectionEnd();
    const QString typed = cursor.block().text().left(cursor.positionInBlock());
    // The added text must still be an end tag, the text before the cursor must end with it minus
    // its '>' (for example "</item" against "</item>"), and the added tag must lie at or after the
    // cursor.
    if (!tag.startsWith(u"</") || !tag.endsWith(u'>') || !typed.endsWith(tag.chopped(1)) ||
        begin < cursor.position())
        return false;
    // Only white space between the typed end tag and the added one.
    QTextCursor between(editor_->document());
    between.setPosition(cursor.position());
    between.setPosition(begin, QTextCursor::KeepAnchor);
    if (!between.selectedText().trimmed().isEmpty())
        return false;
    cursor.beginEditBlock();
    // The '>' completes the typed tag. Since begin and end were read before this insertion, the
    // added tag now reaches end + 1, and that whole stretch is removed along with the white space
    // before it.
    cursor.insertText(QStringLiteral(">"));
    between.setPosition(cursor.position());
    between.setPosition(end + 1, QTextCursor::KeepAnchor);
    between.removeSelectedText();
    cursor.endEditBlock();
    editor_->setTextCursor(cursor);
    // Cleared, so each added tag is typed over at most once.
    added_ = QTextCursor();
    return true;
}

bool TLanguageClient::TakeKey(QKeyEvent* key) {
    if (Completer->popup()->isVisible()) {
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            key->ignore(); // the completer's, which hands them on first
            return true;
        default:
            break;
        }
    }
    // Only '>' goes on to the tag handling.
    if (key->text() != QStringLiteral(">"))
        return false;
    bool closed = false;
    // Type-over is tried first, so completing "</item" removes the added tag instead of adding
    // another end tag.
    kiv::ui::Guarded(editor_, [&] { closed = TypeOverEndTag() || CloseStartTag(); });
    if (closed)
        key->accept();
    return closed;
}

bool TLanguageClient::eventFilter(QObject* watched, QEvent* event) {
    // Not editor_->viewport(): events still come while the editor is half gone.
    if (watched == viewport_ && event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The keypad modifier is ignored, so only Ctrl with the left button counts. The cursor
        // moves to the click, and the definition is then looked up from there.
        if (mouse->button() == Qt::LeftButton &&
            (mouse->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
            editor_->setTextCursor(editor_->cursorForPosition(mouse->position().toPoint()));
            kiv::ui::Guarded(editor_, [this] { GoToDefinition(); });
            // The press is consumed, so the editor does not also place the cursor or start a
            // selection.
            return true;
        }
    } else if (watched == ReferencesList && event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        ReferencesList->hide();
        editor_->setFocus();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// TOutlineTree ---------------------------------------------------------------------

TOutlineTree::TOutlineTree(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    // Both a click and activation (such as Enter) go to the symbol.
    connect(this, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { kiv::ui::Guarded(this, [&] { Go(item); }); });
    connect(this, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { kiv::ui::Guarded(this, [&] { Go(item); }); });
}

namespace {

// The same symbols with the same names, whatever their places.
bool SameNames(const TLanguageClient::TOutline& a, const TLanguageClient::TOutline& b) {
    using TLevel = std::pair<const TLanguageClient::TOutline*, const TLanguageClient::TOutline*>;
    // An explicit stack of level pairs. At each level, the counts, kinds and names must agree in
    // order.
    std::vector<TLevel> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (x->size() != y->size())
            return false;
        for (std::size_t i = 0; i < x->size(); ++i) {
            const zem::language::TSymbol& s = (*x)[i];
            const zem::language::TSymbol& t = (*y)[i];
            if (s.Kind != t.Kind || s.Name != t.Name)
                return false;
            pending.emplace_back(&s.Children, &t.Children);
        }
    }
    return true;
}

} // namespace

void TOutlineTree::Show(TLanguageClient* client) {
    const std::shared_ptr<const TLanguageClient::TOutline> outline =
        client ? client->LatestOutline() : nullptr;
    // The same client with the same outline object means nothing has changed.
    if (client == client_ && outline == shown_)
        return;
    // Computed before the fields below are replaced.
    const bool same = client == client_ && outline && shown_ && SameNames(*outline, *shown_);
    client_ = client;
    // The tree holds the outline, the analysis and the places as shared objects, so they stay
    // alive while it uses them.
    kiv::ui::DropLater(std::exchange(shown_, outline));
    kiv::ui::DropLater(std::exchange(shownAnalysis_, client ? client->Latest() : nullptr));
    kiv::ui::DropLater(std::exchange(places_, client ? client->OutlinePlaces() : nullptr));
    // Typing seldom changes the names: the items stay and only their places move.
    if (same) {
        FollowCursor();
        return;
    }
    clear();
    // With no outline the tree stays empty.
    if (!outline)
        return;
    // Updates are off while items are added, and back on before FollowCursor.
    setUpdatesEnabled(false);
    // Depth first with a stack of its own, as deep as the program nests, but
    // shown only to MaxDepth: below it one "…" item stands for the rest.
    // Each item keeps its symbol's index in that order, which places_ follows.
    struct TPending {
        const zem::language::TSymbol* Symbol;
        QTreeWidgetItem* Parent;
        int Depth;
    };
    std::vector<TPending> pending;
    for (auto it = outline->rbegin(); it != outline->rend(); ++it)
        pending.push_back({&*it, nullptr, 0});
    std::vector<QTreeWidgetItem*> branches;
    int index = 0;
    while (!pending.empty()) {
        const TPending next = pending.back();
        pending.pop_back();
        const zem::language::TSymbol& symbol = *next.Symbol;
        auto* item = next.Parent ? new QTreeWidgetItem(next.Parent) : new QTreeWidgetItem(this);
        const QString kind = FromUtf8(symbol.Kind);
        const QString name = QString::fromStdString(symbol.Name);
        item->setText(0, name.isEmpty() ? kind : name);
        // The whole name, which a narrow panel cuts.
        item->setToolTip(0, name.isEmpty() ? kind : QString::fromUtf8(TextTip).arg(name, kind));
        // The pre-order index, the same order in which Analyse lists the places.
        item->setData(0, BeginRole, index++);
        if (symbol.Children.empty())
            continue;
        branches.push_back(item);
        // With MaxDepth 3, items are made at depths 0, 1 and 2, and a depth-2 item that has
        // children gets one "…" child instead.
        if (next.Depth + 1 < MaxDepth) {
            for (auto it = symbol.Children.rbegin(); it != symbol.Children.rend(); ++it)
                pending.push_back({&*it, item, next.Depth + 1});
            continue;
        }
        auto* more = new QTreeWidgetItem(item);
        more->setText(0, QString::fromUtf8(TextDeeper));
        // An index of -1 makes PlaceOf answer null, so clicking "…" goes nowhere.
        more->setData(0, BeginRole, -1);
        // The hidden symbols keep their indices: the ones after them follow on.
        std::vector<const zem::language::TSymbol*> hidden;
        for (const zem::language::TSymbol& child : symbol.Children)
            hidden.push_back(&child);
        while (!hidden.empty()) {
            const zem::language::TSymbol* below = hidden.back();
            hidden.pop_back();
            // One index per hidden descendant, in any order, because only the count matters. A
            // hidden subtree of 4 symbols advances index by 4.
            ++index;
            for (const zem::language::TSymbol& child : below->Children)
                hidden.push_back(&child);
        }
    }
    // expandAll() recurses as deep as the items nest.
    for (QTreeWidgetItem* branch : branches)
        branch->setExpanded(true);
    setUpdatesEnabled(true);
    FollowCursor();
}

const TOutlinePlace* TOutlineTree::PlaceOf(const QTreeWidgetItem* item) const {
    const QVariant begin = item ? item->data(0, BeginRole) : QVariant();
    const int index = begin.isValid() ? begin.toInt() : -1;
    // Answers null when there are no places, for a "…" item, or for an index outside the places.
    if (!places_ || index < 0 || index >= static_cast<int>(places_->size()))
        return nullptr;
    return &(*places_)[static_cast<std::size_t>(index)];
}

void TOutlineTree::FollowCursor() {
    if (!client_)
        return;
    const int position = client_->Editor()->textCursor().position();
    auto holds = [this, position](const QTreeWidgetItem* item) {
        const TOutlinePlace* place = PlaceOf(item);
        return place && place->Begin <= position && position <= place->End;
    };
    QTreeWidgetItem* innermost = nullptr;
    // Takes the first top-level item whose range holds the cursor, then keeps moving to the first
    // child that holds it. The ranges include both ends, so a cursor where one symbol ends and the
    // next begins picks the first.
    for (int i = 0; i < topLevelItemCount() && !innermost; ++i)
        if (holds(topLevelItem(i)))
            innermost = topLevelItem(i);
    for (bool deeper = innermost != nullptr; deeper;) {
        deeper = false;
        for (int i = 0; i < innermost->childCount(); ++i)
            if (holds(innermost->child(i))) {
                innermost = innermost->child(i);
                deeper = true;
                break;
            }
    }
    if (innermost) {
        setCurrentItem(innermost);
        scrollToItem(innermost);
    } else {
        // With no item holding the cursor, no item is current or selected.
        setCurrentItem(nullptr);
        clearSelection();
    }
}

void TOutlineTree::Go(QTreeWidgetItem* item) {
    const TOutlinePlace* place = PlaceOf(item);
    if (!client_ || !place)
        return;
    TCodeEditor* editor = client_->Editor();
    QTextCursor cursor(editor->document());
    // Selects the symbol's name, not its whole range.
    cursor.setPosition(Clamped(editor->document(), place->NameBegin));
    cursor.setPosition(Clamped(editor->document(), place->NameEnd), QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
    editor->centerCursor();
    editor->setFocus();
}

// TProblemsList --------------------------------------------------------------------

class TProblemsList::TModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    void Show(std::shared_ptr<const TAnalysis> analysis) {
        // A model reset around the swap, so the view rereads every row.
        beginResetModel();
        kiv::ui::DropLater(std::exchange(analysis_, std::move(analysis)));
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat table, so no row has children.
        return parent.isValid() || !analysis_ ? 0
                                              : static_cast<int>(analysis_->Diagnostics().size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : 4;
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!analysis_ || !index.isValid() || index.row() >= rowCount())
            return {};
        // All four columns give display text. Only the message column gives a tooltip, showing the
        // message where it is cut off.
        if (role != Qt::DisplayRole && !(role == Qt::ToolTipRole && index.column() == 3))
            return {};
        const zem::language::TDiagnostic& diagnostic =
            analysis_->Diagnostics()[static_cast<std::size_t>(index.row())];
        switch (index.column()) {
        case 0:
            return QString::fromUtf8(diagnostic.Severity == TSeverity::Error ? TextError
                                                                             : TextWarning);
        case 1: {
            const zem::language::TLineColumn at = analysis_->Index().CharAt(diagnostic.Range.Begin);
            // Counted from 1.
            return QStringLiteral("%1:%2").arg(at.Line + 1).arg(at.Column + 1);
        }
        case 2:
            return FromUtf8(diagnostic.Code);
        default:
            return QString::fromStdString(diagnostic.Message);
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        static constexpr const char* titles[] = {TextSeverity, TextPlace, TextCode, TextMessage};
        // Only horizontal display headers for the four columns have titles.
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 3)
            return {};
        return QString::fromUtf8(titles[section]);
    }

private:
    std::shared_ptr<const TAnalysis> analysis_;
};

TProblemsList::TProblemsList(QWidget* parent) : QTreeView(parent), model_(new TModel(this)) {
    setModel(model_);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    header()->setStretchLastSection(true);
    // Fitting the columns measures only the rows in view.
    header()->setResizeContentsPrecision(0);
    connect(this, &QTreeView::activated, this,
            [this](const QModelIndex& index) { kiv::ui::Guarded(this, [&] { Go(index); }); });
}

void TProblemsList::Show(TLanguageClient* client) {
    // Columns are fitted only for a new client or an empty list. Otherwise the widths stay as they
    // are while the rows change.
    const bool fresh = client != client_ || model_->rowCount() == 0;
    client_ = client;
    model_->Show(client ? client->Latest() : nullptr);
    if (fresh)
        for (int column = 0; column < 3; ++column)
            resizeColumnToContents(column);
}

QString TProblemsList::Text(int row, int column) const {
    return model_->data(model_->index(row, column), Qt::DisplayRole).toString();
}

int TProblemsList::Count() const {
    return model_->rowCount();
}

void TProblemsList::Go(const QModelIndex& index) {
    if (!client_ || !index.isValid())
        return;
    // The editor's marks are the problems in the same order, moved with the
    // edits since.
    TCodeEditor* editor = client_->Editor();
    const auto& marks = editor->Diagnostics();
    // A row past the editor's marks is ignored.
    if (index.row() >= static_cast<int>(marks.size()))
        return;
    const TCodeEditor::TDiagnosticMark& mark = marks[static_cast<std::size_t>(index.row())];
    QTextCursor cursor(editor->document());
    // The selection spans the mark, and the cursor ends at the mark's begin.
    cursor.setPosition(Clamped(editor->document(), mark.End));
    cursor.setPosition(Clamped(editor->document(), mark.Begin), QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
    editor->centerCursor();
    editor->setFocus();
}
