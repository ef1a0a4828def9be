#pragma once

// TKivForm: the base of the program's windows. It adds to a Qt window a
// configuration section that keeps the window's placement, the message path of
// the managed objects (Message -> MessageW -> PutMessage -> Log), and a fixed
// start and stop protocol:
//
//   T* form = CreateForm<T>(owner);   // constructor, then DoCreate (controls built)
//   form->ConfigDocument = ...; form->Configs = ...; form->Log = ...;
//   form->LoadConfigs({});            // placement applied
//   form->Initialize();               // DoInitialize
//   ... shown and used ...
//   form->FreeForm();                 // DoDestroy (DestroyContents), then deleted
//
// TfmShablon is the template window every window built in code derives from:
// its caption, size, position and font, a small image list, and its resize
// event routed to the virtual Resized. Its controls are laid out by edge
// alignment (TAlignLayout).

#include "unAlignLayout.h"
#include "unKivObject.h"
#include "unLogInterfaces.h"

#include <QList>
#include <QPixmap>
#include <QWidget>

#include <string>

class QEventLoop;

// Results of a modal showing.
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;

class TKivForm : public QWidget {
    Q_OBJECT
public:
    // Window states kept in "WindowState".
    static constexpr int StateNormal = 0;
    static constexpr int StateMinimized = 1;
    static constexpr int StateMaximized = 2;

    // An owner makes the window a secondary window of it (and destroys it with it).
    explicit TKivForm(QWidget* owner, Qt::WindowFlags flags = Qt::Window);
    ~TKivForm() override;

    // The creation hook: each level builds its controls here, base level first.
    virtual void DoCreate() {}
    // The destruction hook: DestroyContents, then the window's destroy signal.
    virtual void DoDestroy();

    virtual void FillContents() {}
    // Releases Configs, ConfigDocument and Log; true. A second call is harmless.
    virtual bool DestroyContents();
    virtual bool DoInitialize() { return true; }
    // MessageW with the narrow format; true when its result is above 0.
    virtual bool Message(TMessageCategory category, TMessageType type, const std::string& format,
                         const kiv::FormatArgs& args = {});
    // Fills the format (a mismatch delivers the format unfilled), passes the
    // text to PutMessage and, when set, the unfilled message to OnMessage
    // (whose answer and failure are ignored). Answers PutMessage's result.
    virtual int MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                         const kiv::FormatArgs& args = {});
    // A message already made into the text it shows (kiv::ShownText) goes as
    // MessageW's would: to PutMessage and, when set, to OnMessage as "%s"
    // with the text. Answers PutMessage's result.
    int PutShownText(TMessageCategory category, TMessageType type, const std::string& text);
    // Passes the message to Log; -1 without Log or when Log fails.
    virtual int PutMessage(int categoryCode, int typeCode, const std::string& text);
    // Applies or writes the placement kept in Configs; false without Configs.
    // Every caller passes an empty node, which means Configs.
    virtual kiv::Result<bool> LoadConfigs(const kiv::Ptr<IXMLNode>& node);
    virtual kiv::Result<bool> SaveConfigs(const kiv::Ptr<IXMLNode>& node);
    virtual bool DoFinalize() { return true; }
    // Runs DoDestroy (once) and deletes the window. Not to be called from one
    // of the window's own event handlers.
    virtual void FreeForm();
    virtual bool Initialize();

    // This window's MessageW as a callback for other objects. It answers -1
    // once the window is gone.
    TMessageCallback MessageCallback();

    // Shows the window modally until a button or closing sets ModalResult;
    // answers it (mrCancel when closed, mrNone when the application quits).
    int ShowModal();
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int result);

    // The window state as kept in "WindowState".
    int WindowStateCode() const;
    // True once DoDestroy has run.
    bool Destroyed() const { return destroyed_; }

    kiv::Ptr<IXMLNode> Configs;            // the placement section; empty until the owner sets it
    kiv::Ptr<IXMLDocument> ConfigDocument; // keeps the document of Configs alive
    kiv::Ptr<ILogNode> Log;                // where messages go; empty until the owner sets it
    TMessageCallback OnMessage;            // an optional second receiver of every message

signals:
    void FormDestroyed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool destroyed_ = false;
    int modalResult_ = mrNone;
    QEventLoop* modalLoop_ = nullptr; // set while ShowModal runs
};

// Builds a window and runs its creation hook. When the hook fails, the window's
// destruction hook runs on what was built, the window is deleted and the error
// propagates.
template <class T, class... A> T* CreateForm(A&&... args) {
    T* form = new T(std::forward<A>(args)...);
    try {
        form->DoCreate();
    } catch (...) {
        try {
            form->DoDestroy();
        } catch (...) {
            // The creation's error is the one the caller must see.
        }
        delete form;
        throw;
    }
    return form;
}

class TfmShablon : public TKivForm {
    Q_OBJECT
public:
    explicit TfmShablon(QWidget* owner, Qt::WindowFlags flags = Qt::Window);

    // Called on every resize; the dialogs lay out their buttons here.
    virtual void Resized() {}

    // The edge alignment of the window's client area.
    TAlignLayout* Align() const { return align_; }

    QList<QPixmap> RunImages; // five 16 x 16 images; kept for the family's forms

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    TAlignLayout* align_; // owned by the window
};
