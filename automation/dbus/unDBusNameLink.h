#pragma once

// TNameLink: what every asynchronous link to one bus name shares. It connects
// on the link thread, follows the owner of the name, passes the owner's
// signals of interest on (coalesced), and makes every answer still under way
// harmless once the link stops. The links build their own calls on it. All on
// the thread of the Qt application object.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <string>
#include <vector>

class QDBusServiceWatcher;
class QTimer;

namespace zem::dbus {

class TSignalRelay;

class TNameLink : public QObject {
public:
    enum class TState {
        Off,        // not started, or stopped
        Connecting, // the link thread connects to the bus, or the bus starts the service
        NoBus,      // no session bus could be reached
        NoOwner,    // on the bus, nobody owns the name
        Owned,      // somebody owns the name
    };

    // The owner's signals that OnSignalled tells, at most once per GapMs.
    struct TSignals {
        const char* Path;
        const char* Interface;
        std::vector<const char*> Members;
        int GapMs;
    };

    TNameLink(const char* service, TSignals watched);

    // Each change of state; an owner replaced by another comes as NoOwner,
    // then Owned.
    std::function<void(TState state)> OnState;
    // What was under way was meant for an owner that is gone (the owner
    // changed, or the link stopped): told before the new state.
    std::function<void()> OnDrop;
    // A watched signal of the owner came, while Owned.
    std::function<void()> OnSignalled;

    // Connects (on the link thread) when not connected, then watches the
    // owner. When nobody owns the name, asks the bus to start its service
    // (D-Bus activation), all within one call timeout, still Connecting.
    // Nothing while Connecting, NoOwner or Owned.
    void Start();
    // Stops watching and drops every call under way; with notify, tells Off.
    void Stop(bool notify);

    TState State() const { return state_; }
    // The unique name of the owner; empty without one.
    const QString& Owner() const { return owner_; }
    // The parent of every call under way; replaced when the link stops.
    QObject* Ops() const { return ops_; }
    QDBusConnection& Connection() { return connection_; }

    // An asynchronous call whose answer is dropped once its parent goes or
    // the link stops.
    using TReplied = std::function<void(const QDBusMessage& reply)>;
    void Async(QObject* parent, const QDBusMessage& call, int timeoutMs, TReplied done);

private:
    void SetState(TState state);
    void Watch();
    // Asks for the owner; with wake, one that has none is started first.
    void AskOwner(const QDeadlineTimer& deadline, bool wake);
    void Wake(const QDeadlineTimer& deadline);
    void OwnerIs(const QString& owner);
    void Subscribe(bool on);

    QString service_;
    TSignals watched_;
    TState state_ = TState::Off;
    QDBusConnection connection_{QString()};
    QObject* ops_;                           // a child
    QDBusServiceWatcher* watcher_ = nullptr; // a child; while watching
    TSignalRelay* relay_ = nullptr;          // a child; while watching
    QTimer* signalled_ = nullptr;            // a child; holds OnSignalled back
    QString owner_;
    int ownerChanges_ = 0; // the watcher's news beat an older GetNameOwner answer
    int epoch_ = 0;        // Stop makes every answer still under way stale
};

// Whether a link's own states are these, in this order (Off, Connecting,
// NoBus, then its names for NoOwner and Owned): each link tells its own.
template <typename TLinkState> constexpr bool SameStates(TLinkState noOwner, TLinkState owned) {
    return static_cast<int>(TLinkState::Off) == static_cast<int>(TNameLink::TState::Off) &&
           static_cast<int>(TLinkState::Connecting) ==
               static_cast<int>(TNameLink::TState::Connecting) &&
           static_cast<int>(TLinkState::NoBus) == static_cast<int>(TNameLink::TState::NoBus) &&
           static_cast<int>(noOwner) == static_cast<int>(TNameLink::TState::NoOwner) &&
           static_cast<int>(owned) == static_cast<int>(TNameLink::TState::Owned);
}

// A method call, built without asking the bus anything.
QDBusMessage Method(const QString& service, const QString& path, const char* interface,
                    const char* member, const QVariantList& args = {});
bool IsReply(const QDBusMessage& reply, const char* signature);
// The call got no answer in time.
bool TimedOut(const QDBusMessage& reply);
// The text of a failed answer as a person reads it (ReplyFailure's).
std::string ErrorText(const QDBusMessage& reply);
// What is left of the deadline for one more call, at least a millisecond.
int Remaining(const QDeadlineTimer& deadline);

} // namespace zem::dbus
