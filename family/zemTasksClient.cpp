/*
 * Connects the Tasks page's client to the tasks service and keeps its rows current. TBusTasksLink
 * adapts the session-bus transport to the TZemTasksLink interface the client uses. The client
 * follows the link's state, and it re-reads the list after each change signal while keeping at
 * most one read in flight. The pages are parsed on another thread and the rows are delivered on
 * the owner's thread. reading_ and readAgain_ together merge change signals that arrive during a
 * read. serviceEpoch_ and alive_ let late parse results be dropped once the service or the client
 * is gone.
 */
#include "zemTasksClient.h"

#include "unDBusLink.h"
#include "unDBusTasksLink.h"

#include <iterator>

namespace {

// The transport's link, whose answers come on the thread of the Qt
// application object: the window's.
class TBusTasksLink : public TZemTasksLink {
public:
    TBusTasksLink() {
        // Both handlers check the public callbacks on every call, so the client can set or clear
        // them at any time after construction.
        link_.OnState = [this](zem::dbus::TTasksLink::TState state) {
            if (OnState)
                OnState(StateOf(state));
        };
        link_.OnChanged = [this] {
            if (OnChanged)
                OnChanged();
        };
    }

    void Start() override { link_.Start(); }
    void ReadAll(std::function<void(TPages pages)> done) override {
        link_.ReadAll(zem::dbus::CallTimeout(), std::move(done));
    }
    void Remove(std::int32_t id, std::function<void(kiv::Result<bool> removed)> done) override {
        link_.Remove(id, zem::dbus::CallTimeout(), std::move(done));
    }

private:
    // Maps the transport's states one to one; a value outside the enumeration is reported as Off.
    static TZemTasksState StateOf(zem::dbus::TTasksLink::TState state) {
        using TState = zem::dbus::TTasksLink::TState;
        switch (state) {
        case TState::Off:
            return TZemTasksState::Off;
        case TState::Connecting:
            return TZemTasksState::Connecting;
        case TState::NoBus:
            return TZemTasksState::NoBus;
        case TState::NoService:
            return TZemTasksState::NoService;
        case TState::Attached:
            return TZemTasksState::Attached;
        }
        return TZemTasksState::Off;
    }

    zem::dbus::TTasksLink link_;
};

} // namespace

std::unique_ptr<TZemTasksLink> NewBusTasksLink() {
    return std::make_unique<TBusTasksLink>();
}

TZemTasksClient::TZemTasksClient(std::unique_ptr<TZemTasksLink> link, TZemBackground background)
    : link_(std::move(link)), background_(std::move(background)) {
    // From here on, every state change goes to StateChanged and every change signal becomes a
    // Refresh.
    link_->OnState = [this](TZemTasksState state) { StateChanged(state); };
    link_->OnChanged = [this] { Refresh(); };
}

TZemTasksClient::~TZemTasksClient() {
    // The link's answers stop with it; its callbacks must not reach a
    // half-destroyed client first.
    link_->OnState = nullptr;
    link_->OnChanged = nullptr;
    // link_ is the first member declared, so by default it would be destroyed last; resetting it
    // here makes the link go while alive_ and background_ still exist.
    link_.reset();
}

void TZemTasksClient::Attach() {
    started_ = true;
    link_->Start();
}

void TZemTasksClient::StateChanged(TZemTasksState state) {
    // Connecting is ignored entirely: it neither settles the start nor clears the rows.
    if (state == TZemTasksState::Connecting)
        return;
    // As with the core: what the start finds is not told, later changes are.
    const bool announce = settled_;
    // Only the first settled state is kept quiet; for example, an initial Attached is not
    // announced, but a later NoService then Attached is.
    settled_ = true;
    const bool wasAttached = Attached();
    state_ = state;
    if (state == TZemTasksState::Attached) {
        if (announce)
            Report(mcNetwork, mtInfo, TextAttached);
        Refresh();
        return;
    }
    // Bumping the epoch makes any parse still in flight for the departed service drop its rows
    // when it reaches the owner's thread.
    ++serviceEpoch_;
    if (wasAttached)
        Report(mcNetwork, mtWarning, TextDetached);
    // The flags are cleared so that the Refresh on the next Attached starts a fresh read instead
    // of waiting for one that belonged to the old service.
    reading_ = false;
    readAgain_ = false;
    if (OnRows)
        OnRows({});
}

void TZemTasksClient::Refresh() {
    // Called for every change signal and after every Attached. Three changes arriving during one
    // read set readAgain_ three times but cause exactly one more read, started from Read.
    if (!started_)
        return;
    if (reading_) {
        readAgain_ = true;
        return;
    }
    reading_ = true;
    readAgain_ = false;
    link_->ReadAll([this](TZemTasksLink::TPages pages) {
        if (pages.failed()) {
            Report(mcNetwork, mtError, TextReadFailed, {pages.status().Described()});
            // An empty optional keeps the rows already shown; it still clears reading_ and honours
            // a pending readAgain_.
            Read({});
            return;
        }
        Parse(std::move(pages).get());
    });
}

void TZemTasksClient::Parse(std::vector<std::string> pages) {
    // Off the owner's thread: a long list costs the window no pause. The
    // answer may come after the client is gone, or after the service it was
    // read from has gone.
    const std::weak_ptr<int> alive = alive_;
    const int service = serviceEpoch_;
    // The worker calls its own copy of ToOwner, so it never reaches background_ through a client
    // that may be gone.
    const auto back = background_.ToOwner;
    background_.OffThread([this, alive, service, back, pages = std::move(pages)] {
        // A page that ParseTaskPage rejects fails the whole read; rows from all pages are joined
        // in page order.
        auto rows = kiv::SafeCall([&] {
            std::vector<TZemTaskRow> read;
            for (const std::string& text : pages) {
                TZemTaskPage one = ParseTaskPage(text);
                read.insert(read.end(), std::make_move_iterator(one.Rows.begin()),
                            std::make_move_iterator(one.Rows.end()));
            }
            return read;
        });
        back([this, alive, service, rows = std::move(rows)]() mutable {
            // this is used only after both checks, and they run on the owner's thread, the same
            // thread the client is destroyed on.
            if (alive.expired() || service != serviceEpoch_)
                return;
            if (rows.failed()) {
                Report(mcNetwork, mtError, TextReadFailed, {rows.status().Described()});
                Read({});
                return;
            }
            Read(std::move(rows).get());
        });
    });
}

// Runs for both success and failure, so reading_ always ends here and a queued re-read is never
// lost.
void TZemTasksClient::Read(std::optional<std::vector<TZemTaskRow>> rows) {
    reading_ = false;
    if (rows && OnRows)
        OnRows(std::move(*rows));
    if (readAgain_)
        Refresh();
}

void TZemTasksClient::Remove(std::int32_t id) {
    if (!started_)
        return;
    // A successful removal does nothing here; the service's change signal brings the list without
    // the task.
    link_->Remove(id, [this, id](kiv::Result<bool> removed) {
        if (removed.failed())
            Report(mcNetwork, mtError, TextRemoveFailed, {id, removed.status().Described()});
    });
}

// Messages go through ForwardMessage with OnMessage; per the header, nothing is told while it is
// unset.
void TZemTasksClient::Report(TMessageCategory category, TMessageType type, const char* format,
                             const kiv::FormatArgs& args) {
    ForwardMessage(OnMessage, category, type, format, args);
}
