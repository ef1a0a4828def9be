#include "unLogControl.h"

#include "unAlignLayout.h"
#include "unDateTime.h"
#include "unKivAssert.h"
#include "unKivGlobals.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdint>

namespace {

// The time of a line arriving now; a run's lines come many to the millisecond,
// so the text is made once for each.
const std::string& ArrivalTime() {
    thread_local std::int64_t shownMs = -1;
    thread_local std::string shown;
    const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    if (ms != shownMs) {
        shown = kiv::FormatDateTime(TLogControl::TimePattern, kiv::Now());
        shownMs = ms;
    }
    return shown;
}

} // namespace

TLogControl::TLogControl(QWidget* sheet) : TLogDocument(nullptr, std::string()), Sheet(sheet) {
}

kiv::Result<bool> TLogControl::Initialize() {
    return kiv::SafeCall([&] {
        TLogDocument::Initialize().get();
        if (!Tree && Sheet) {
            Tree = new QTreeWidget(Sheet);
            Tree->setHeaderHidden(true);
            Tree->setUniformRowHeights(true);
            TAlignLayout::Of(Sheet)->AddWidget(Tree, TAlign::Client);
        }
        return true;
    });
}

int TLogControl::MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                          const kiv::FormatArgs& args) {
    const std::size_t typeIndex = type < kiv::TypeAbbreviations.size() ? type : 0;
    const std::size_t categoryIndex = category < kiv::CategoryAbbreviations.size() ? category : 0;
    std::string text = "[";
    text += kiv::TypeAbbreviations[typeIndex];
    text += "] ";
    text += kiv::CategoryAbbreviations[categoryIndex];
    text += ": ";
    if (args.empty() && format.find('%') == std::string::npos)
        text += format; // nothing to fill: the usual case of a text
    else
        text += kiv::FormatOrKeep(format, args);
    AddLine(type, 0, text, 0);
    return 1;
}

kiv::Result<int> TLogControl::PutMessage(int categoryCode, int typeCode, const std::string& text) {
    return kiv::SafeCall([&] {
        MessageW(kiv::CategoryFromCode(categoryCode), kiv::TypeFromCode(typeCode), text);
        return 1;
    });
}

QTreeWidgetItem* TLogControl::AddLine(TMessageType type, int id, const std::string& text,
                                      int parentId) {
    (void)type; // the type is not kept
    // The time is the arrival time, also when the line is handed over.
    std::string nodeText = ArrivalTime();
    nodeText += ' ';
    nodeText += text;
    if (!Tree)
        return nullptr;
    if (QThread::currentThread() != Tree->thread()) {
        kiv::Ptr<TLogControl> self(this);
        QMetaObject::invokeMethod(
            Tree.data(),
            [self, id, nodeText, parentId] { self->AddLineNow(id, nodeText, parentId); },
            Qt::QueuedConnection);
        return nullptr;
    }
    return AddLineNow(id, nodeText, parentId);
}

QTreeWidgetItem* TLogControl::AddLineNow(int id, const std::string& nodeText, int parentId) {
    if (!Tree)
        return nullptr;
    if (batches_ > 0 && parentId == 0) {
        // As the line below would: more than the most shown empties the tree first.
        const std::size_t shown = (clearBeforeWaiting_ ? 0 : Lines.size()) + waitingTexts_.size();
        if (shown > static_cast<std::size_t>(MaxLines)) {
            clearBeforeWaiting_ = true;
            waiting_.clear();
            waitingTexts_.clear();
        }
        waiting_.push_back({id, nullptr});
        waitingTexts_.push_back(nodeText);
        return nullptr;
    }
    Flush(); // a nested line may belong under a waiting one
    if (Lines.size() > static_cast<std::size_t>(MaxLines)) {
        Lines.clear();
        Tree->clear();
    }
    auto* node = new QTreeWidgetItem(QStringList(QString::fromStdString(nodeText)));
    QTreeWidgetItem* parent = nullptr;
    if (parentId != 0)
        for (const TLine& line : Lines)
            if (line.ID == parentId) {
                parent = line.Node;
                break;
            }
    if (parent)
        parent->insertChild(0, node);
    else
        Tree->insertTopLevelItem(0, node);
    Lines.push_back({id, node});
    return node;
}

void TLogControl::Flush() {
    if (!Tree || (waiting_.empty() && !clearBeforeWaiting_))
        return;
    if (clearBeforeWaiting_) {
        Lines.clear();
        Tree->clear();
        clearBeforeWaiting_ = false;
    }
    // Newest first, as one line after the other would have put them.
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(waiting_.size()));
    for (std::size_t i = waiting_.size(); i-- > 0;) {
        waiting_[i].Node =
            new QTreeWidgetItem(QStringList(QString::fromStdString(waitingTexts_[i])));
        items.append(waiting_[i].Node);
    }
    Tree->insertTopLevelItems(0, items);
    Lines.insert(Lines.end(), waiting_.begin(), waiting_.end());
    waiting_.clear();
    waitingTexts_.clear();
}

TLogControl::TBatch::TBatch(TLogControl* control) : control_(control) {
    if (control_)
        ++control_->batches_;
}

TLogControl::TBatch::~TBatch() {
    if (!control_)
        return;
    if (--control_->batches_ > 0)
        return;
    try {
        control_->Flush();
    } catch (...) {
        // The lines are in the log file; the view goes without them.
        kiv::NoteSwallowed("TLogControl: flushing a batch");
        control_->waiting_.clear();
        control_->waitingTexts_.clear();
    }
}
