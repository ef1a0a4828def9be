/*
 * Builds and runs the About box. The constructor lays out the labels, the bevel strip, the icon
 * panel and the OK button at fixed design coordinates. FormCreate then fills the name from the
 * opener's window title and the text from a given or freshly read version block, growing the
 * height when the text is tall, before the size is frozen. resizeEvent keeps the bevel, link and
 * button at their design distance from the bottom edge. The event filter turns a mouse release on
 * the link label into lbWWWClick.
 */
#include "fAbout.h"

#include "unUiGuard.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QUrl>

namespace {

// The design size of the box, which the anchoring in resizeEvent measures from.
constexpr int DesignWidth = 312;
constexpr int DesignHeight = 133;
// Upper limit applied to each version field before it is shown.
constexpr int MaxFieldLength = 255;

// A strip along the bottom of the box with a line along its top edge.
class TBevel : public QFrame {
public:
    using QFrame::QFrame;

protected:
    // Draws a dark line and then a light line one pixel below it along the top edge, which gives
    // the strip an etched edge.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(0, 0, width(), 0);
        painter.setPen(palette().color(QPalette::Light));
        painter.drawLine(0, 1, width(), 1);
    }
};

// QString::left counts UTF-16 units, so the limit applies after conversion from UTF-8.
QString Field(const std::string& value) {
    return QString::fromStdString(value).left(MaxFieldLength);
}

} // namespace

TfmAbout::TfmAbout(QWidget* owner, std::optional<kiv::TFileVersionInfo> version)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QStringLiteral("About"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    // The design size must be set before the children are placed, because the bevel's y is
    // computed from DesignHeight (133 − 34 = 99).
    resize(DesignWidth, DesignHeight);

    lbCopyright = new QLabel(this);
    lbCopyright->setGeometry(96, 34, 215, 26);
    lbCopyright->setWordWrap(true);
    lbCopyright->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Bevel1 = new TBevel(this);
    Bevel1->setGeometry(0, DesignHeight - 34, DesignWidth, 34);

    lbName = new QLabel(this);
    lbName->setGeometry(96, 0, 215, 33);
    lbName->setAlignment(Qt::AlignCenter);
    lbName->setWordWrap(true);
    QFont nameFont(QStringLiteral("Arial"));
    nameFont.setPixelSize(13);
    nameFont.setBold(true);
    lbName->setFont(nameFont);

    lbWWW = new QLabel(QString::fromLatin1(FamilyAddress), this);
    lbWWW->setGeometry(4, 85, 87, 13);
    lbWWW->setCursor(Qt::PointingHandCursor);
    QFont linkFont = font;
    linkFont.setUnderline(true);
    lbWWW->setFont(linkFont);
    QPalette linkPalette = lbWWW->palette();
    linkPalette.setColor(QPalette::WindowText, Qt::blue);
    lbWWW->setPalette(linkPalette);
    // Routes the label's mouse events through eventFilter, since a QLabel has no click signal.
    lbWWW->installEventFilter(this);

    Panel1 = new QFrame(this);
    Panel1->setGeometry(4, 4, 83, 83);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Image1 = new QLabel(Panel1);
    // The image fills the sunken panel's inner area, inside its frame.
    Image1->setGeometry(Panel1->contentsRect());
    Image1->setAlignment(Qt::AlignCenter);

    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setGeometry(234, 106, 75, 25);
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

    // Runs after all labels exist, because it writes their texts and may resize the box.
    FormCreate(version);
    // Freezes whatever height FormCreate settled on.
    setFixedSize(size()); // a dialog border: not resizable
}

// Example: ProductName 'P' with ProductVersion '1.0' gives the first line 'P (1.0)'. A
// ProductVersion without a ProductName is not shown. Rows with an empty label, InternalName and
// LegalCopyright, show the value alone.
QString TfmAbout::VersionText(const kiv::TFileVersionInfo& v) {
    QString text;
    if (!v.ProductName.empty()) {
        text += Field(v.ProductName);
        if (!v.ProductVersion.empty())
            text += QStringLiteral(" (") + Field(v.ProductVersion) + QStringLiteral(")");
        text += QLatin1Char('\n');
    }
    const std::pair<const char*, const std::string*> rows[] = {
        {"Имя файла: ", &v.OriginalFilename}, {"", &v.InternalName},
        {"Версия: ", &v.FileVersion},         {"", &v.LegalCopyright},
        {"Компания: ", &v.CompanyName},       {"Описание: ", &v.FileDescription},
    };
    for (const auto& [label, value] : rows)
        if (!value->empty())
            text += QString::fromUtf8(label) + Field(*value) + QLatin1Char('\n');
    return text;
}

void TfmAbout::FormCreate(const std::optional<kiv::TFileVersionInfo>& version) {
    setWindowTitle(QStringLiteral("О программе"));
    if (QWidget* owner = parentWidget())
        lbName->setText(owner->window()->windowTitle());
    lbWWW->clear();
    // Without a given block, the block is read from the running program's file.
    const kiv::TFileVersionInfo info = version ? *version : kiv::ReadVersionInfo(kiv::ExePath());
    const QString text = VersionText(info);
    if (text.isEmpty())
        return; // no version block: the box keeps its design size
    lbCopyright->setText(text);
    // At the design width this is 312 − 96 − 5 = 211 pixels, and heightForWidth gives the height
    // the wrapped text needs at that width.
    const int labelWidth = width() - lbCopyright->x() - 5;
    lbCopyright->resize(labelWidth, lbCopyright->heightForWidth(labelWidth));
    // A label taller than 70 makes the box 90 pixels taller than the label; for example, 100 gives
    // 190. resizeEvent then moves the bottom widgets down.
    if (lbCopyright->height() > 70)
        resize(width(), lbCopyright->height() + 90);
}

void TfmAbout::lbWWWClick() {
    const QString address = lbWWW->text();
    if (!address.isEmpty())
        QDesktopServices::openUrl(QUrl(address));
}

void TfmAbout::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Anchors of the design: the bevel, the link and the button keep their
    // distance to the bottom (and the button to the right edge).
    Bevel1->setGeometry(0, height() - 34, width(), 34);
    // Keeps the link 133 − 85 = 48 pixels above the bottom edge.
    lbWWW->move(4, height() - (DesignHeight - 85));
    // Keeps the button 78 pixels from the right edge and 27 from the bottom.
    BitBtn1->move(width() - (DesignWidth - 234), height() - (DesignHeight - 106));
    lbName->resize(width() - 96 - (DesignWidth - 311), lbName->height());
}

// Only a mouse release on the link label is handled here; every other event goes to QDialog.
bool TfmAbout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lbWWW && event->type() == QEvent::MouseButtonRelease) {
        kiv::ui::Guarded(this, [this] { lbWWWClick(); });
        // Returning true consumes the release so it goes no further.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
