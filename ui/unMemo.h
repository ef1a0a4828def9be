#pragma once

// A memo: a multi-line text box seen as a list of lines, as the family's pages
// use it. Texts are UTF-8; every line put into a memo passes through the
// narrow Windows-1251 form first (characters outside it become "?"), since the
// family's memos hold narrow text. An empty memo has no lines.
//
// OnKeyDown runs before the memo handles a key press, OnKeyUp on the release;
// both get the key as a virtual-key code (Enter is KeyReturn). An error of a
// handler is reported by the event boundary and does not reach Qt.

#include <QPlainTextEdit>

#include <functional>
#include <string>
#include <vector>

class QKeyEvent;

class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int KeyReturn = 13;

    explicit TMemo(QWidget* parent);

    int LineCount() const;
    std::string Line(int index) const;
    std::vector<std::string> Lines() const;
    // All text, line breaks included.
    std::string Text() const;

    void InsertLine(int index, const std::string& text);
    void AddLine(const std::string& text);
    void ClearLines();

    // Answers true to mark the key press as handled (the memo then ignores it).
    std::function<bool(int key)> OnKeyDown;
    std::function<void(int key)> OnKeyUp;

    // The most characters a paste or drop may bring (0: no limit); a longer
    // text is cut there and OnInputCut told its full length.
    int InputLimit = 0;
    std::function<void(qsizetype length)> OnInputCut;

    static int VirtualKey(const QKeyEvent* event);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
};
