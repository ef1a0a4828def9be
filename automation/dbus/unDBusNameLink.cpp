/*
 * Follows one bus name for a link. Start gets a connection through TBusLink; Watch then sets up an
 * owner-change watcher, a signal relay and a coalescing timer, and asks GetNameOwner, first asking
 * the bus to start the service if nobody owns the name. Every piece of owner news, from the
 * watcher or from a reply, goes through OwnerIs, which calls OnDrop and moves the state. Each
 * asynchronous answer carries the epoch and the owner-change count from when it was sent. A later
 * Stop, or newer watcher news, turns that answer into a no-op.
 */
#include "unDBusNameLink.h"

#include "unDBusLinkPrivate.h"

#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace zem::dbus {

namespace {

constexpr QLatin1String BusService("org.freedesktop.DBus");
constexpr QLatin1String BusPath("/org/freedesktop/DBus");
constexpr QLatin1String NoOwnerError("org.freedesktop.DBus.Error.NameHasNoOwner");

} // namespace

// ops_ exists from construction, so Async can parent calls to Ops() before any Stop replaces it.
TNameLink::TNameLink(const char* service, TSignals watched)
    : service_(QString::fromLatin1(service)), watched_(std::move(watched)),
      ops_(new QObject(this)) {
}

void TNameLink::SetState(TState state) {
    state_ = state;
    if (OnState)
        OnState(state);
}

void TNameLink::Async(QObject* parent, const QDBusMessage& call, int timeoutMs, TReplied done) {
    auto* pending = new QDBusPendingCallWatcher(connection_.asyncCall(call, timeoutMs), parent);
    // The watcher is its own context object: if parent is destroyed first, the watcher goes with
    // it and done never runs. The epoch is captured at send time, so a Stop in between makes the
    // lambda skip done while still freeing the watcher.
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, pending,
                     [this, epoch = epoch_, done = std::move(done)](QDBusPendingCallWatcher* call) {
                         // deleteLater, not delete: this runs inside the watcher's own finished
                         // signal.
                         call->deleteLater();
                         if (epoch == epoch_)
                             done(call->reply());
                     });
}

void TNameLink::Start() {
    // From Off or NoBus a Start begins anew; in the other three states a walk is already under way
    // or done.
    if (state_ == TState::Connecting || state_ == TState::NoOwner || state_ == TState::Owned)
        return;
    SetState(TState::Connecting);
    // The QPointer drops the answer if the link was destroyed meanwhile; the state test drops it
    // if Stop ran meanwhile.
    TBusLink::Instance().ConnectAsync([self = QPointer<TNameLink>(this)](bool connected) {
        if (!self || self->state_ != TState::Connecting)
            return;
        if (connected)
            self->Watch();
        else
            self->SetState(TState::NoBus);
    });
}

void TNameLink::Watch() {
    connection_ = TBusLink::Instance().Connection();
    watcher_ = new QDBusServiceWatcher(service_, connection_,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    // ownerChanges_ is raised before OwnerIs, so any GetNameOwner answer sent earlier sees a
    // different count and is ignored.
    QObject::connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                     [this](const QString&, const QString&, const QString& owner) {
                         ++ownerChanges_;
                         OwnerIs(owner);
                     });
    // The timer survives Stop, which only stops it, so a later Watch reuses it instead of making a
    // second one.
    if (!signalled_) {
        // A burst of signals (a client at work in a loop) costs the link one
        // reaction per gap, not one per signal.
        signalled_ = new QTimer(this);
        signalled_->setSingleShot(true);
        // With GapMs 200, the first owner signal starts the timer and the ones within the next 200
        // ms find it active and are ignored. OnSignalled then fires once, at the end of the gap,
        // not at the first signal.
        signalled_->setInterval(watched_.GapMs);
        QObject::connect(signalled_, &QTimer::timeout, this, [this] {
            // Checked again at timeout: the owner may have gone during the gap.
            if (state_ == TState::Owned && OnSignalled)
                OnSignalled();
        });
    }
    // Any sender, filtered by the owner: naming the well-known name would make
    // Qt ask the bus for its owner, blocking.
    relay_ = new TSignalRelay(this);
    relay_->OnSignal = [this](const QDBusMessage& message) {
        // message.service() is the sender's unique name, the same form as owner_, so signals from
        // anyone else on the same path and interface are ignored.
        if (state_ == TState::Owned && message.service() == owner_ && !signalled_->isActive())
            signalled_->start();
    };
    Subscribe(true);
    // One deadline covers the GetNameOwner call, a possible StartServiceByName and the second
    // GetNameOwner; Remaining gives each call only what is left.
    AskOwner(QDeadlineTimer(TBusLink::Instance().Timeout), true);
}

void TNameLink::AskOwner(const QDeadlineTimer& deadline, bool wake) {
    QDBusMessage ask = QDBusMessage::createMethodCall(BusService, BusPath, BusService,
                                                      QStringLiteral("GetNameOwner"));
    ask << service_;
    Async(ops_, ask, Remaining(deadline),
          [this, deadline, wake, changes = ownerChanges_](const QDBusMessage& reply) {
              if (changes != ownerChanges_)
                  return; // the watcher has told a newer owner
              // A reply carrying one string is the owner. NameHasNoOwner on the first ask leads to
              // Wake. Any other failure, or no owner on the second ask, counts as no owner.
              if (IsReply(reply, "s"))
                  OwnerIs(reply.arguments().at(0).toString());
              else if (wake && reply.errorName() == NoOwnerError)
                  Wake(deadline);
              else
                  OwnerIs(QString());
          });
}

void TNameLink::Wake(const QDeadlineTimer& deadline) {
    // An installed service is started by the bus (D-Bus activation); the link
    // stays Connecting meanwhile, so that a start that brings the service up
    // tells only its owner. One that is not installed answers at once.
    QDBusMessage start = QDBusMessage::createMethodCall(BusService, BusPath, BusService,
                                                        QStringLiteral("StartServiceByName"));
    // The flags argument is 0. Any reply with a "u" result, whatever its value, leads to one more
    // owner query without wake, so activation is tried at most once per Watch.
    start << service_ << 0u;
    Async(ops_, start, Remaining(deadline),
          [this, deadline, changes = ownerChanges_](const QDBusMessage& reply) {
              if (changes != ownerChanges_)
                  return;
              if (IsReply(reply, "u"))
                  AskOwner(deadline, false);
              else
                  OwnerIs(QString());
          });
}

// An empty sender matches every sender; relay_ must exist, which is why Stop only unsubscribes
// while it has one.
void TNameLink::Subscribe(bool on) {
    for (const char* member : watched_.Members) {
        const QString path = QString::fromLatin1(watched_.Path);
        const QString interface = QString::fromLatin1(watched_.Interface);
        const QString name = QString::fromLatin1(member);
        if (on)
            connection_.connect(QString(), path, interface, name, relay_,
                                SLOT(Relay(QDBusMessage)));
        else
            connection_.disconnect(QString(), path, interface, name, relay_,
                                   SLOT(Relay(QDBusMessage)));
    }
}

// Examples: owner ":1.5" replaced by ":1.7" gives OnDrop, NoOwner, then Owned. ":1.5" going away
// gives OnDrop, then NoOwner. Empty news while Connecting still passes the test and gives OnDrop,
// then NoOwner. The same owner told twice outside Connecting does nothing.
void TNameLink::OwnerIs(const QString& owner) {
    if (state_ == TState::Off || (owner == owner_ && state_ != TState::Connecting))
        return;
    const bool replaced = !owner_.isEmpty();
    owner_ = owner;
    // OnDrop runs on every accepted change, even when there was no owner before, and always before
    // the new state.
    if (OnDrop)
        OnDrop();
    if (replaced)
        SetState(TState::NoOwner);
    if (!owner.isEmpty() || !replaced)
        SetState(owner.isEmpty() ? TState::NoOwner : TState::Owned);
}

void TNameLink::Stop(bool notify) {
    if (state_ == TState::Off)
        return;
    // Every Async lambda captured the old epoch, so its done is skipped from now on.
    ++epoch_;
    // A caller may be inside a callback of what goes here.
    ops_->deleteLater();
    // A fresh ops_ keeps Ops() non-null for calls made after Stop.
    ops_ = new QObject(this);
    if (watcher_)
        watcher_->deleteLater();
    watcher_ = nullptr;
    if (relay_) {
        // Must run while relay_ and connection_ are still the ones used to subscribe.
        Subscribe(false);
        relay_->deleteLater();
    }
    relay_ = nullptr;
    owner_.clear();
    // A coalesced signal still pending would otherwise call OnSignalled after the stop.
    if (signalled_)
        signalled_->stop();
    if (OnDrop)
        OnDrop();
    if (notify)
        SetState(TState::Off);
    else
        state_ = TState::Off;
}

QDBusMessage Method(const QString& service, const QString& path, const char* interface,
                    const char* member, const QVariantList& args) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, path, QString::fromLatin1(interface), QString::fromLatin1(member));
    call.setArguments(args);
    return call;
}

// An error message, or a reply whose types differ even slightly from signature, is not a reply.
bool IsReply(const QDBusMessage& reply, const char* signature) {
    return reply.type() == QDBusMessage::ReplyMessage &&
           reply.signature() == QLatin1String(signature);
}

bool TimedOut(const QDBusMessage& reply) {
    return reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
           reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout");
}

std::string ErrorText(const QDBusMessage& reply) {
    // A successful reply of the wrong shape is described by its signature; an "i" reply where "s"
    // was wanted gives "Unexpected answer i".
    if (reply.type() != QDBusMessage::ErrorMessage)
        return "Unexpected answer " + FromQ(reply.signature());
    return ReplyFailure(reply).Described();
}

int Remaining(const QDeadlineTimer& deadline) {
    // An expired deadline still gives 1, not 0 or a negative value, so the call gets a short,
    // definite timeout.
    return static_cast<int>(std::max<qint64>(1, deadline.remainingTime()));
}

} // namespace zem::dbus
