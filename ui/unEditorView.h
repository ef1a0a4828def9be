#pragma once

// The code editors' view, the same for every code tab: the zoom and the word
// wrap (items in "Вид", kept in the window's configuration section), the
// active tab's place, encoding and line ends in the status bar, and each
// tab's language client, whose problems and outline show for the active tab.
//
// Usual use: made with its host once the documents exist; CreateItems; then
// ShowLanguageIn with the problems list and the outline the window laid out;
// every new code tab goes through TabCreated. Load and Save go with the
// window's configuration. Everything runs on the window's thread.

#include "unXmlDom.h"

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QLabel;
class QMenu;
class QStatusBar;
class QTabWidget;
class QWidget;
class TDocuments;
class TOutlineTree;
class TProblemsList;
class TZemCodeControl;

// What the editor view needs of the window that holds it.
struct TEditorViewHost {
    // Carries the items' keys; a failing handler is told against it.
    QWidget* Window = nullptr;
    QMenu* ViewMenu = nullptr;
    QStatusBar* Status = nullptr;
    // The centre pages, whose current one may be a code tab.
    QTabWidget* Pages = nullptr;
    TDocuments* Documents = nullptr;
    // The editors' font changed: the window's least sizes follow it.
    std::function<void()> Realign;
    // A page has a new answer to show (a problem of the text in view).
    std::function<void(const QWidget* page)> Grow;
    // The caret came to a problem: its text is to be said.
    std::function<void(const QString& problem)> SayProblem;
};

class TEditorView : public QObject {
public:
    static constexpr const char* TextZoomIn = "Увеличить шрифт";
    static constexpr const char* TextZoomOut = "Уменьшить шрифт";
    static constexpr const char* TextZoomReset = "Обычный размер шрифта";
    static constexpr const char* TextWordWrap = "Перенос строк";
    // Kept in the window's configuration section.
    static constexpr const char* ConfigEditorZoom = "EditorZoom";
    static constexpr const char* ConfigWordWrap = "WordWrap";
    // The active code tab in the status bar: line:column, encoding, line ends.
    static constexpr const char* TextEditorPlace = "%1:%2   %3 · %4";
    // By TProgramEncoding and TLineEnd.
    static constexpr const char* EncodingNames[] = {"UTF-8", "UTF-8 BOM", "Windows-1251"};
    static constexpr const char* LineEndNames[] = {"LF", "CRLF", "CR"};

    explicit TEditorView(TEditorViewHost host);
    TEditorView(const TEditorView&) = delete;
    TEditorView& operator=(const TEditorView&) = delete;

    // The zoom and wrapping items at the end of "Вид", and the place's label
    // at the status bar's right.
    void CreateItems();
    // The active code tab's problems and outline show in these from now on;
    // the page is the one the problems list lies on.
    void ShowLanguageIn(QWidget* problemsPage, TProblemsList* problems, TOutlineTree* outline);
    // A new code tab takes the zoom and wrapping, tells its cursor's moves and
    // gets its language client.
    void TabCreated(TZemCodeControl* tab);

    // TCodeEditor::SetZoom's steps, clamped, for every code tab, also ones
    // opened later.
    void SetZoom(int zoom);
    int Zoom() const { return zoom_; }
    void SetWordWrap(bool wrap);
    bool WordWrap() const { return wordWrap_; }
    // The status bar's text for the active code tab; empty for another page.
    QString PlaceText() const;
    QLabel* PlaceLabel() const { return place_; }

    // The zoom and wrapping kept in the section; what it lacks stays as it is.
    void Load(const kiv::Ptr<IXMLNode>& section);
    void Save(const kiv::Ptr<IXMLNode>& section) const;

    // Items of "Вид", owned by the window (Qt parents).
    QAction* ZoomInItem = nullptr;    // Ctrl++ (also Ctrl+=)
    QAction* ZoomOutItem = nullptr;   // Ctrl+-
    QAction* ZoomResetItem = nullptr; // Ctrl+0
    QAction* WordWrapItem = nullptr;  // checkable

private:
    void ShowPlace();
    void ShowLanguage();

    TEditorViewHost host_;
    QLabel* place_ = nullptr;           // owned by the status bar
    QWidget* problemsPage_ = nullptr;   // owned by the window's bottom pages
    TProblemsList* problems_ = nullptr; // owned by problemsPage_
    TOutlineTree* outline_ = nullptr;   // owned by the window's right-hand panel
    int zoom_ = 0;
    bool wordWrap_ = false;
};
