#pragma once

// Edge alignment of child controls, as the family's forms lay out their panels:
// each control is aligned to an edge (top, bottom, left, right) or fills what is
// left (client). Controls of one edge stack from the edge inward in the order
// they were added; top and bottom controls take the whole width, left and right
// ones the height left between them, and client controls the rest. A hidden
// control takes no room. An edge control keeps its extent (its height at the top
// and bottom, its width at the sides) when the container is resized, so the
// client area absorbs every change.
//
// TSplitter is the thin bar that lies beside an edge control: dragging it
// resizes the control just outward of it on the same edge.

#include <QFrame>
#include <QLayout>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

enum class TAlign { Top, Bottom, Left, Right, Client };

class TAlignLayout : public QLayout {
    Q_OBJECT
public:
    explicit TAlignLayout(QWidget* parent);
    ~TAlignLayout() override;

    // The layout of `widget`, created on first use.
    static TAlignLayout* Of(QWidget* widget);

    // Adds a child aligned to an edge, inward of the controls already on that
    // edge, or at the very edge when `outermost` is set. An extent below 0 means
    // "the control's size hint".
    void AddWidget(QWidget* widget, TAlign align, int extent = -1, bool outermost = false);

    // The kept extent of an edge control (also of a hidden one); for a client
    // control, its current height.
    int Extent(const QWidget* widget) const;
    void SetExtent(const QWidget* widget, int extent);
    TAlign AlignOf(const QWidget* widget) const;
    // The control just outward of `widget` on its edge, or nullptr.
    QWidget* OuterNeighbour(const QWidget* widget) const;

    // Lays the controls out now in the container's current rectangle.
    void Realign();

    // An edge control that gives way: when the client would be smaller than
    // ClientMinimum, it is laid out smaller, down to nothing, while its kept
    // extent stays for when there is room again. The innermost gives first.
    void SetGivesWay(const QWidget* widget, bool gives);
    // The client's least size, asked at each layout; none: no least size.
    std::function<QSize()> ClientMinimum;
    // The extent an edge control is laid out with now: its kept extent, or
    // less while it gives way.
    int ShownExtent(const QWidget* widget) const;
    // The least extent of an edge control while it is shown, asked at each
    // layout: a smaller kept extent shows this much, and it gives way no
    // further. The kept extent stays as it is.
    void SetLeast(const QWidget* widget, std::function<int()> least);
    // A size the user asked for now (a drag, a page brought forward): the
    // control shows at least this much and does not give way below it. Only
    // the kept extent is kept beyond the session.
    void Hold(const QWidget* widget, int extent);
    int Held(const QWidget* widget) const;

    void addItem(QLayoutItem* item) override; // a client control
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct TEntry {
        QLayoutItem* Item;
        TAlign Align;
        int Extent;
        bool GivesWay = false;
        int Shown = 0; // the extent of the last layout
        std::function<int()> Least = {};
        int Held = 0;
    };
    const TEntry* Find(const QWidget* widget) const;
    int EntryExtent(const TEntry& entry) const;

    std::vector<TEntry> entries_; // per edge: from the edge inward
};

// A bar beside an edge control. Dragging resizes the control outward of it;
// a double-click calls DoubleClicked.
class TSplitter : public QWidget {
    Q_OBJECT
public:
    // Wide enough to be found with the mouse.
    static constexpr int DefaultThickness = 6;

    explicit TSplitter(QWidget* parent);

protected:
    virtual void DoubleClicked() {}

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    TAlignLayout* ParentLayout() const;

    QPointer<QWidget> target_; // the control being resized while dragging
    QPoint pressPos_;
    int startExtent_ = 0;
};

class QAbstractScrollArea;

// The height a view needs to show `lines` lines of its own font whole: text
// lines for a text view, rows for a list or table, with its frame, its header
// and a horizontal scroll bar that may show.
int LinesExtent(const QAbstractScrollArea* view, int lines);

// A panel: a framed container whose children are edge-aligned.
class TPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent);
    TAlignLayout* Align() const { return align_; }

private:
    TAlignLayout* align_; // owned by the panel
};
