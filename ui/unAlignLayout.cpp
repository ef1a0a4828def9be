/*
 * Implements the edge layout. TAlignLayout keeps one entry per child with its edge, its kept
 * extent, and its layout-time state (shown extent, least, hold, gives-way), and setGeometry turns
 * these into rectangles. A pass first fixes each visible edge entry's shown extent, then shrinks
 * entries that give way if ClientMinimum is set, then places top, bottom, left, right and client
 * controls in that order. TSplitter works through its parent's layout: a press records the outer
 * neighbour and its shown extent, and each move writes a kept extent and a hold and then realigns.
 */
#include "unAlignLayout.h"

#include "unUiGuard.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTextDocument>
#include <QTreeView>

#include <algorithm>
#include <cmath>

// Constructing with a parent installs this layout on that widget, which is how Of finds it again.
TAlignLayout::TAlignLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
    // The form decides its size; the layout never forces one.
    setSizeConstraint(QLayout::SetNoConstraint);
}

// Entries own their items (made in AddWidget or passed to addItem); takeAt hands an item back by
// dropping its entry.
TAlignLayout::~TAlignLayout() {
    for (TEntry& entry : entries_)
        delete entry.Item;
}

TAlignLayout* TAlignLayout::Of(QWidget* widget) {
    if (auto* existing = qobject_cast<TAlignLayout*>(widget->layout()))
        return existing;
    return new TAlignLayout(widget);
}

void TAlignLayout::AddWidget(QWidget* widget, TAlign align, int extent, bool outermost) {
    // Reparents the widget to the container when needed, so the layout places one of the
    // container's own children.
    addChildWidget(widget);
    TEntry entry{new QWidgetItem(widget), align, extent};
    auto sameEdge = [align](const TEntry& e) { return e.Align == align; };
    // With entries [T1, L1, T2], an outermost Top X goes before T1, giving [X, T1, L1, T2];
    // without outermost it is appended and lies inward of T2.
    if (outermost) {
        auto first = std::find_if(entries_.begin(), entries_.end(), sameEdge);
        entries_.insert(first, entry);
    } else {
        entries_.push_back(entry);
    }
    invalidate();
}

const TAlignLayout::TEntry* TAlignLayout::Find(const QWidget* widget) const {
    for (const TEntry& entry : entries_)
        if (entry.Item->widget() == widget)
            return &entry;
    return nullptr;
}

// A negative kept extent falls back to the size hint along the edge's axis: the height for top and
// bottom, the width for the sides.
int TAlignLayout::EntryExtent(const TEntry& entry) const {
    if (entry.Extent >= 0)
        return entry.Extent;
    const QSize hint = entry.Item->sizeHint();
    const bool vertical = entry.Align == TAlign::Top || entry.Align == TAlign::Bottom;
    return std::max(0, vertical ? hint.height() : hint.width());
}

int TAlignLayout::Extent(const QWidget* widget) const {
    const TEntry* entry = Find(widget);
    if (!entry)
        return 0;
    if (entry->Align == TAlign::Client)
        return widget->height();
    return EntryExtent(*entry);
}

void TAlignLayout::SetExtent(const QWidget* widget, int extent) {
    for (TEntry& entry : entries_)
        if (entry.Item->widget() == widget) {
            // A hold of 200 with a new extent of 120 drops to 120; a hold of 80 stays 80.
            entry.Extent = std::max(0, extent);
            // The newest word on its size: a hold above it ends.
            entry.Held = std::min(entry.Held, entry.Extent);
        }
    invalidate();
}

TAlign TAlignLayout::AlignOf(const QWidget* widget) const {
    const TEntry* entry = Find(widget);
    return entry ? entry->Align : TAlign::Client;
}

// Entries run from the edge inward, so the last same-edge entry before this one lies directly
// outward; the first control on an edge has none.
QWidget* TAlignLayout::OuterNeighbour(const QWidget* widget) const {
    const TEntry* entry = Find(widget);
    if (!entry || entry->Align == TAlign::Client)
        return nullptr;
    const TEntry* outer = nullptr;
    for (const TEntry& e : entries_) {
        if (&e == entry)
            break;
        if (e.Align == entry->Align)
            outer = &e;
    }
    return outer ? outer->Item->widget() : nullptr;
}

void TAlignLayout::Realign() {
    // contentsRect leaves out the container's frame, so a TPanel's border stays uncovered.
    if (QWidget* owner = parentWidget())
        setGeometry(owner->contentsRect());
}

void TAlignLayout::addItem(QLayoutItem* item) {
    // Items that Qt adds directly become client entries sized by their hint.
    entries_.push_back({item, TAlign::Client, -1});
}

QLayoutItem* TAlignLayout::itemAt(int index) const {
    if (index < 0 || index >= static_cast<int>(entries_.size()))
        return nullptr;
    return entries_[static_cast<std::size_t>(index)].Item;
}

QLayoutItem* TAlignLayout::takeAt(int index) {
    if (index < 0 || index >= static_cast<int>(entries_.size()))
        return nullptr;
    QLayoutItem* item = entries_[static_cast<std::size_t>(index)].Item;
    entries_.erase(entries_.begin() + index);
    return item;
}

int TAlignLayout::count() const {
    return static_cast<int>(entries_.size());
}

QSize TAlignLayout::sizeHint() const {
    // Reporting the container's own size means the layout never asks the container to grow or
    // shrink.
    if (QWidget* owner = parentWidget())
        return owner->size();
    return {};
}

QSize TAlignLayout::minimumSize() const {
    return {0, 0};
}

void TAlignLayout::SetGivesWay(const QWidget* widget, bool gives) {
    for (TEntry& entry : entries_)
        if (entry.Item->widget() == widget)
            entry.GivesWay = gives;
    invalidate();
}

int TAlignLayout::ShownExtent(const QWidget* widget) const {
    const TEntry* entry = Find(widget);
    return entry ? entry->Shown : 0;
}

void TAlignLayout::SetLeast(const QWidget* widget, std::function<int()> least) {
    for (TEntry& entry : entries_)
        if (entry.Item->widget() == widget)
            entry.Least = least;
    invalidate();
}

void TAlignLayout::Hold(const QWidget* widget, int extent) {
    for (TEntry& entry : entries_)
        if (entry.Item->widget() == widget)
            entry.Held = std::max(0, extent);
    invalidate();
}

int TAlignLayout::Held(const QWidget* widget) const {
    const TEntry* entry = Find(widget);
    return entry ? entry->Held : 0;
}

void TAlignLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    QRect r = rect;
    // An item without a widget never counts as hidden.
    auto hidden = [](const TEntry& e) { return e.Item->widget() && e.Item->widget()->isHidden(); };
    // What each edge control may not give: its least extent and what the
    // user asked for now.
    std::vector<int> kept(entries_.size(), 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        TEntry& e = entries_[i];
        // Hidden and client entries show 0, so the give-way sums below add nothing for them.
        if (hidden(e) || e.Align == TAlign::Client) {
            e.Shown = 0;
            continue;
        }
        // The floor is the larger of the least extent and the hold. For example, kept extent 40
        // with least 60 and no hold shows 60.
        kept[i] = std::max(e.Least ? e.Least() : 0, e.Held);
        e.Shown = std::max(EntryExtent(e), kept[i]);
    }
    if (ClientMinimum) {
        // What the edges leave to the client, across and along; those that
        // give way take the shortfall, innermost first.
        const QSize least = ClientMinimum();
        // Shortfall is the wanted client size plus the shown extents on that axis, minus the room.
        // For example, height 500 with a top of 100, a bottom of 300 and a client minimum of 200
        // gives 100+300+200-500 = 100.
        auto giveWay = [&](bool vertical, int room, int wanted) {
            int shortfall = wanted;
            for (const TEntry& e : entries_) {
                const bool across = e.Align == TAlign::Top || e.Align == TAlign::Bottom;
                if (e.Align != TAlign::Client && across == vertical)
                    shortfall += e.Shown;
            }
            shortfall -= room;
            // Walks from the last entry back. Per edge that is innermost first, and only entries
            // marked to give way, on the matching axis, shrink.
            for (std::size_t i = entries_.size(); i-- > 0 && shortfall > 0;) {
                TEntry* e = &entries_[i];
                const bool across = e->Align == TAlign::Top || e->Align == TAlign::Bottom;
                if (!e->GivesWay || e->Align == TAlign::Client || across != vertical)
                    continue;
                // An entry gives no more than what it shows above its floor, and no more than the
                // shortfall still open.
                const int given = std::clamp(e->Shown - kept[i], 0, shortfall);
                e->Shown -= given;
                shortfall -= given;
            }
        };
        giveWay(true, rect.height(), least.height());
        // Widths are checked against the side controls only, because top and bottom controls span
        // the full width whatever is left.
        giveWay(false, rect.width(), least.width());
    }
    // Top and bottom first over the whole width, then the sides, then the client.
    for (const TEntry& e : entries_) {
        if (e.Align != TAlign::Top || hidden(e))
            continue;
        const int h = e.Shown;
        e.Item->setGeometry(QRect(r.left(), r.top(), r.width(), h));
        // Each top control takes its band and moves the remaining rectangle's top down.
        r.setTop(r.top() + h);
    }
    for (const TEntry& e : entries_) {
        if (e.Align != TAlign::Bottom || hidden(e))
            continue;
        const int h = e.Shown;
        // QRect::bottom() is top+height-1, hence the +1 that puts the control's last row on the
        // remaining rectangle's last row.
        e.Item->setGeometry(QRect(r.left(), r.bottom() + 1 - h, r.width(), h));
        r.setBottom(r.bottom() - h);
    }
    for (const TEntry& e : entries_) {
        if (e.Align != TAlign::Left || hidden(e))
            continue;
        const int w = e.Shown;
        // The remaining height can be negative when the edges overrun the container, so it is
        // clamped to 0.
        e.Item->setGeometry(QRect(r.left(), r.top(), w, std::max(0, r.height())));
        r.setLeft(r.left() + w);
    }
    for (const TEntry& e : entries_) {
        if (e.Align != TAlign::Right || hidden(e))
            continue;
        const int w = e.Shown;
        e.Item->setGeometry(QRect(r.right() + 1 - w, r.top(), w, std::max(0, r.height())));
        r.setRight(r.right() - w);
    }
    // Every visible client control gets this same rectangle, so several would lie on top of each
    // other.
    const QRect client(r.left(), r.top(), std::max(0, r.width()), std::max(0, r.height()));
    for (const TEntry& e : entries_)
        if (e.Align == TAlign::Client && !hidden(e))
            e.Item->setGeometry(client);
}

// TSplitter ---------------------------------------------------------------------

TSplitter::TSplitter(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    setAutoFillBackground(false);
}

TAlignLayout* TSplitter::ParentLayout() const {
    return parentWidget() ? qobject_cast<TAlignLayout*>(parentWidget()->layout()) : nullptr;
}

void TSplitter::enterEvent(QEnterEvent* event) {
    if (TAlignLayout* layout = ParentLayout()) {
        const TAlign align = layout->AlignOf(this);
        const bool vertical = align == TAlign::Top || align == TAlign::Bottom;
        // Top and bottom splitters move up and down and get the vertical-split cursor; the side
        // ones get the horizontal one.
        setCursor(vertical ? Qt::SplitVCursor : Qt::SplitHCursor);
    }
    QWidget::enterEvent(event);
}

void TSplitter::mousePressEvent(QMouseEvent* event) {
    // Cleared first, so that a press which cannot start a drag leaves the following moves doing
    // nothing.
    target_ = nullptr;
    TAlignLayout* layout = ParentLayout();
    if (event->button() != Qt::LeftButton || !layout)
        return;
    QWidget* outer = layout->OuterNeighbour(this);
    if (!outer || outer->isHidden())
        return; // nothing visible to resize
    target_ = outer;
    pressPos_ = event->globalPosition().toPoint();
    // From the size it shows: one that gives way now is smaller than kept.
    startExtent_ = layout->ShownExtent(outer);
}

void TSplitter::mouseMoveEvent(QMouseEvent* event) {
    TAlignLayout* layout = ParentLayout();
    if (!target_ || !layout || !(event->buttons() & Qt::LeftButton))
        return;
    // Global positions keep the delta correct while the splitter itself moves under the cursor
    // during the drag.
    const QPoint delta = event->globalPosition().toPoint() - pressPos_;
    int extent = startExtent_;
    int limit = 0;
    switch (layout->AlignOf(this)) {
    case TAlign::Top:
        extent += delta.y();
        limit = parentWidget()->height();
        break;
    case TAlign::Bottom:
        // The bottom and right edges grow against the mouse: dragging up 30 (delta.y -30) from a
        // shown 150 gives 180.
        extent -= delta.y();
        limit = parentWidget()->height();
        break;
    case TAlign::Left:
        extent += delta.x();
        limit = parentWidget()->width();
        break;
    case TAlign::Right:
        extent -= delta.x();
        limit = parentWidget()->width();
        break;
    case TAlign::Client:
        return;
    }
    // The container keeps room for one splitter thickness: with a height of 400, the extent stops
    // at 394.
    extent = std::clamp(extent, 0, std::max(0, limit - DefaultThickness));
    layout->SetExtent(target_, extent);
    // What the user drags to shows, also where the panel would give way.
    layout->Hold(target_, extent);
    layout->Realign();
}

void TSplitter::mouseReleaseEvent(QMouseEvent*) {
    // Ending the press ends the drag; later moves without a new press are ignored.
    target_ = nullptr;
}

void TSplitter::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        kiv::ui::Guarded(this, [this] { DoubleClicked(); });
}

// TPanel ----------------------------------------------------------------------------

TPanel::TPanel(QWidget* parent) : QFrame(parent), align_(TAlignLayout::Of(this)) {
    // align_ is set in the initializer list, so the layout exists before any child is added.
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
}

// LinesExtent -----------------------------------------------------------------------

int LinesExtent(const QAbstractScrollArea* view, int lines) {
    const int spacing = view->fontMetrics().lineSpacing();
    // The extent starts from both frame edges. For example, a wrapping text view with frame 1,
    // spacing 16, margin 4 and 3 lines gives 2+48+8 = 58, with no scroll bar.
    int extent = 2 * view->frameWidth();
    bool scrolls = view->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(view)) {
        const int margin = static_cast<int>(std::ceil(text->document()->documentMargin()));
        extent += lines * spacing + 2 * margin;
        // Wrapped lines need no scroll bar across.
        scrolls = view->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ||
                  (scrolls && text->lineWrapMode() == QPlainTextEdit::NoWrap);
    } else if (const auto* table = qobject_cast<const QTableView*>(view)) {
        if (!table->horizontalHeader()->isHidden())
            extent += table->horizontalHeader()->sizeHint().height();
        // A table row is at least a line of text, or the vertical header's default row height if
        // that is taller.
        extent += lines * std::max(spacing, table->verticalHeader()->defaultSectionSize());
    } else if (const auto* tree = qobject_cast<const QTreeView*>(view)) {
        if (!tree->isHeaderHidden())
            extent += tree->header()->sizeHint().height();
        // A row is as high as the delegate makes it; with none yet, a line
        // and the item's margins.
        const bool rows = tree->model() && tree->model()->rowCount() > 0;
        extent += lines * std::max(spacing, rows ? tree->sizeHintForRow(0) : spacing + 4);
    } else {
        extent += lines * spacing;
    }
    if (scrolls)
        extent += view->horizontalScrollBar()->sizeHint().height();
    return extent;
}
