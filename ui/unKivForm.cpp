/*
 * Implements the window base TKivForm and the template window TfmShablon. A message passed to
 * MessageW or PutShownText becomes one shown text that PutMessage hands to Log, and then goes to
 * OnMessage if one is set. LoadConfigs and SaveConfigs move the window's placement between the
 * Configs section and the window itself. Destruction runs once, guarded by destroyed_, whether it
 * starts in FreeForm or in the destructor. ShowModal runs a nested event loop that SetModalResult
 * or closing the window ends. TfmShablon gives every window a fixed caption, place, size and font,
 * five drawn images, and calls Resized on each resize.
 */
#include "unKivForm.h"

#include "unCodec1251.h"
#include "unKivAssert.h"
#include "unKivGlobals.h"
#include "unUiGuard.h"
#include "unXml3.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QPainter>
#include <QPointer>

TKivForm::TKivForm(QWidget* owner, Qt::WindowFlags flags) : QWidget(owner, flags) {
}

// Inside a destructor, virtual calls already reach only this level. The qualified call makes it
// plain that only the base's release runs here.
TKivForm::~TKivForm() {
    // A window deleted without FreeForm still lets go of its references.
    if (!destroyed_)
        TKivForm::DestroyContents();
}

void TKivForm::DoDestroy() {
    if (destroyed_)
        return;
    // The flag is set before anything else is released. FreeForm and then the destructor both pass
    // through here, and only the first call releases contents and emits FormDestroyed.
    destroyed_ = true;
    DestroyContents();
    emit FormDestroyed();
}

bool TKivForm::DestroyContents() {
    Configs.reset();
    ConfigDocument.reset();
    Log.reset();
    return true;
}

bool TKivForm::Message(TMessageCategory category, TMessageType type, const std::string& format,
                       const kiv::FormatArgs& args) {
    // Without a Log, PutMessage answers -1, so Message answers false.
    return MessageW(category, type, kiv::NarrowText(format), args) > 0;
}

int TKivForm::MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                       const kiv::FormatArgs& args) {
    // The format is filled once for Log. OnMessage receives the unfilled format and its arguments,
    // so its receiver can fill them its own way.
    const int result =
        PutMessage(kiv::CategoryCode(category), kiv::TypeCode(type), kiv::ShownText(format, args));
    // The message has already gone to Log: what the callback does is its own affair.
    (void)ForwardMessage(OnMessage, category, type, format, args);
    return result;
}

int TKivForm::PutShownText(TMessageCategory category, TMessageType type, const std::string& text) {
    const int result = PutMessage(kiv::CategoryCode(category), kiv::TypeCode(type), text);
    // The text goes in as the single argument of "%s", so a '%' already in the shown text is not
    // read as a directive.
    if (OnMessage)
        (void)ForwardMessage(OnMessage, category, type, "%s", {text});
    return result;
}

int TKivForm::PutMessage(int categoryCode, int typeCode, const std::string& text) {
    if (!Log)
        return -1;
    try {
        // A Log result that holds no value is treated as a failure (-1), the same as a thrown one.
        return Log->PutMessage(categoryCode, typeCode, text).value_or(-1);
    } catch (...) {
        // A failing log must not reach the window that reports.
        kiv::NoteSwallowed("TKivForm::PutMessage");
        return -1;
    }
}

int TKivForm::WindowStateCode() const {
    const Qt::WindowStates state = windowState();
    // Minimized is tested first. A window minimized from the maximized state carries both flags
    // and is reported as minimized.
    if (state & Qt::WindowMinimized)
        return StateMinimized;
    if (state & Qt::WindowMaximized)
        return StateMaximized;
    return StateNormal;
}

kiv::Result<bool> TKivForm::LoadConfigs(const kiv::Ptr<IXMLNode>& node) {
    return kiv::SafeCall([&] {
        (void)node; // every caller means Configs
        if (!Configs)
            return false;
        // The state is read before the bounds are applied and is set last. A missing key gives
        // StateNormal.
        const int state = TKivXmlNode::ReadIntegerDef(Configs, "WindowState", StateNormal);
        // The bounds are applied in the normal state, so that they become the
        // normal bounds of a window that is then minimized or maximized.
        setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
        int value = 0;
        // Each of the four keys is applied on its own, and a missing key keeps the current value.
        // With only "Width" = 600, the width becomes 600 and the height does not change.
        if (TKivXmlNode::ReadInteger(Configs, "Left", value))
            move(value, y());
        if (TKivXmlNode::ReadInteger(Configs, "Top", value))
            move(x(), value);
        if (TKivXmlNode::ReadInteger(Configs, "Width", value))
            resize(value, height());
        if (TKivXmlNode::ReadInteger(Configs, "Height", value))
            resize(width(), value);
        // A state outside the three known ones counts as normal.
        if (state == StateMinimized)
            setWindowState(windowState() | Qt::WindowMinimized);
        else if (state == StateMaximized)
            setWindowState(windowState() | Qt::WindowMaximized);
        std::string caption;
        if (TKivXmlNode::ReadString(Configs, "Caption", caption))
            setWindowTitle(QString::fromStdString(kiv::NarrowText(caption)));
        return true;
    });
}

kiv::Result<bool> TKivForm::SaveConfigs(const kiv::Ptr<IXMLNode>& node) {
    return kiv::SafeCall([&] {
        (void)node; // every caller means Configs
        if (!Configs)
            return false;
        const int state = WindowStateCode();
        // A maximized window keeps the normal bounds written before.
        if (state != StateMaximized) {
            TKivXmlNode::WriteInteger(Configs, "Left", x());
            TKivXmlNode::WriteInteger(Configs, "Top", y());
            TKivXmlNode::WriteInteger(Configs, "Width", width());
            TKivXmlNode::WriteInteger(Configs, "Height", height());
        }
        TKivXmlNode::WriteInteger(Configs, "WindowState", state);
        TKivXmlNode::WriteString(Configs, "Caption", windowTitle().toStdString());
        TKivXmlNode::WriteBool(Configs, "Visible", isVisible());
        return true;
    });
}

void TKivForm::FreeForm() {
    // DoDestroy runs while the object is still whole, so overrides of DestroyContents run and
    // FormDestroyed receivers still see a live window.
    DoDestroy();
    delete this;
}

bool TKivForm::Initialize() {
    return DoInitialize();
}

TMessageCallback TKivForm::MessageCallback() {
    // The callback may outlive the window. QPointer becomes null when the window is destroyed, so
    // the check below answers -1 instead of calling into a dead object.
    QPointer<TKivForm> self(this);
    return [self](TMessageCategory category, TMessageType type, const std::string& format,
                  const kiv::FormatArgs& args) -> int {
        if (!self)
            return -1;
        return self->MessageW(category, type, format, args);
    };
}

int TKivForm::ShowModal() {
    // Reset so that the answer belongs to this showing. A SetModalResult made before the loop
    // starts only records the value, because modalLoop_ is still null.
    modalResult_ = mrNone;
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    QEventLoop loop;
    modalLoop_ = &loop;
    // The loop returns when SetModalResult or closeEvent quits it. If the application quits first,
    // the answer stays mrNone.
    loop.exec(QEventLoop::DialogExec);
    // The loop is a local object. Clearing the pointer keeps a later SetModalResult or close from
    // reaching a finished loop.
    modalLoop_ = nullptr;
    hide();
    setWindowModality(Qt::NonModal);
    return modalResult_;
}

void TKivForm::SetModalResult(int result) {
    modalResult_ = result;
    // Setting mrNone only records the value and leaves the modal loop running.
    if (result != mrNone && modalLoop_)
        modalLoop_->quit();
}

void TKivForm::closeEvent(QCloseEvent* event) {
    if (modalLoop_) {
        // Closing with no result counts as Cancel. A result set before the close is kept.
        if (modalResult_ == mrNone)
            modalResult_ = mrCancel;
        modalLoop_->quit();
    }
    // The close is always accepted; this window never refuses to close.
    event->accept();
}

// TfmShablon ----------------------------------------------------------------------

namespace {

// The template's five small images: plain coloured marks on white.
QList<QPixmap> MakeRunImages() {
    static constexpr QRgb colours[] = {0xFF2E7D32, 0xFFC62828, 0xFF1565C0, 0xFFF9A825, 0xFF6A1B9A};
    QList<QPixmap> images;
    // One 16 x 16 image per colour, five in all, in the order of the array.
    for (QRgb colour : colours) {
        QPixmap image(16, 16);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor::fromRgb(colour));
        painter.setPen(Qt::NoPen);
        // A 10 px disc with a 3 px margin on each side, centred in the image.
        painter.drawEllipse(QRect(3, 3, 10, 10));
        images.push_back(image);
    }
    return images;
}

} // namespace

TfmShablon::TfmShablon(QWidget* owner, Qt::WindowFlags flags)
    : TKivForm(owner, flags), align_(TAlignLayout::Of(this)) {
    setWindowTitle(QStringLiteral("fmShablon"));
    move(213, 106);
    resize(487, 277);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    RunImages = MakeRunImages();
}

void TfmShablon::resizeEvent(QResizeEvent* event) {
    TKivForm::resizeEvent(event);
    // The base handler runs first, so the new size is in place when Resized lays out the controls.
    kiv::ui::Guarded(this, [this] { Resized(); });
}
