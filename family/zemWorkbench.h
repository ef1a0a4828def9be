#pragma once

// TZemWorkbench: what the workbench window does that needs no display. It
// drives the life of the program object (TZemProgramDeveloper), keeps the
// link to the core service, lists the modules of the family file and of the
// core, and hands tasks to the core. The window keeps the widgets and fills
// them from the values answered here.
//
// Usual use (the main window): construct, set OnMessage, OnModules and
// OnChanged, Open (the program object made, initialised and linked to the core
// once more; then the link to the bus starts), then RefreshModules, AddTask,
// ConnectCore and DisconnectCore as the user asks, and Close at the end. Close
// runs named steps (RunSteps): each runs whatever the one before did, and each
// failure becomes an error line naming the step.
//
// The thread that calls it never waits on the bus: the link connects on a
// thread of its own, and every call to the core or to another module is
// asynchronous, with one deadline per action (the transport's call timeout);
// its answers come back through the Qt event loop of that thread. The core's
// owner is watched: a core that appears (or comes back) gets the developer
// module registered again, one that goes is told once. Only closing waits,
// and at most CloseWaitMs, to remove the module from the core.

#include "unKivObject.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TZemProgramDeveloper;

namespace zem::dbus {
class TCoreLink;
struct TModuleListing;
} // namespace zem::dbus

// The link to the core service as the window shows it.
enum class TZemLinkState {
    Off,        // not started, or disconnected by the user
    Connecting, // the bus is being reached
    NoBus,      // no session bus
    NoCore,     // no core on the bus
    Linked,     // a core is there
};

// A module name shown in the modules tree.
struct TItem {
    std::string Name;
    friend bool operator==(const TItem&, const TItem&) = default;
};

// One step of a shut-down: the name its failure is logged under, and the work
// (which raises to fail).
struct TZemStep {
    std::string Name;
    std::function<void()> Run;
};

// Runs every step in order, whatever the ones before did. A step that raises
// is reported through report (mcGeneral, mtError, TextStepFailed with the
// step's name and the error's text); a failing report is ignored. Answers the
// number of steps that failed.
int RunSteps(const std::vector<TZemStep>& steps, const TMessageCallback& report);

class TZemWorkbench {
public:
    static constexpr const char* TextAddingTask = "Добавляем задание \"%s\"";
    static constexpr const char* TextTaskNotAdded = "Задание не добавлено";
    static constexpr const char* TextTaskAdded = "Задание добавлено";
    // Why a task was not added, on the line after TextTaskNotAdded.
    static constexpr const char* TextTaskReason = "Причина: %s";
    static constexpr const char* ReasonNoProgram = "программа не открыта";
    static constexpr const char* ReasonNoClient = "клиент ядра не создан";
    static constexpr const char* ReasonLinkOff = "соединение с ядром отключено";
    static constexpr const char* ReasonConnecting = "идёт подключение к шине D-Bus";
    static constexpr const char* ReasonNoBus = "нет соединения с шиной D-Bus";
    static constexpr const char* ReasonNoCore = "ядро не запущено";
    static constexpr const char* ReasonNoQueue = "ядро не принимает задания";
    static constexpr const char* ReasonQueueAsked = "ядро ещё не выдало очередь заданий";
    static constexpr const char* ReasonQueueFailed = "ядро не выдало очередь заданий: %s";
    static constexpr const char* TextStepFailed = "Ошибка на шаге завершения \"%s\": %s";
    static constexpr const char* StepUnlink = "Отсоединение от шины";
    static constexpr const char* StepFinalize = "Финализация программы";
    static constexpr const char* StepDispose = "Освобождение программы";
    // The link's changes of state, each told once.
    static constexpr const char* TextCoreLinked = "Соединение с ядром Zem установлено";
    static constexpr const char* TextCoreGone = "Ядро Zem завершило работу";
    static constexpr const char* TextNoCore = "Ядро Zem не запущено";
    static constexpr const char* TextNoBus = "Нет соединения с шиной D-Bus";
    static constexpr const char* TextNotRegistered = "Модуль не зарегистрирован в ядре: %s";
    // Modules of the core left out of the modules tree, each told once.
    static constexpr const char* TextModuleSilent = "Модуль %s не ответил вовремя";
    static constexpr const char* TextModuleFailed = "Модуль %s не ответил: %s";
    static constexpr const char* TextMoreModulesSilent = "Не ответили ещё модули: %d";
    static constexpr const char* TextModulesCapped = "Ядро назвало модулей: %d, показаны первые %d";
    // The lines about silent modules one listing writes, before one line for the rest.
    static constexpr int MaxSilentLines = 10;
    // How long closing waits for the core to remove the module.
    static constexpr int CloseWaitMs = 500;

    TZemWorkbench();
    // Closes the program object when Close has not run.
    ~TZemWorkbench();
    TZemWorkbench(const TZemWorkbench&) = delete;
    TZemWorkbench& operator=(const TZemWorkbench&) = delete;

    // Makes the program object, initialises it and links it to the core once
    // more. A failure is raised; the program object is kept, so that Close
    // still ends it.
    void Open();
    // The same with a program object made by the caller.
    void Open(kiv::Ptr<TZemProgramDeveloper> program);

    // The modules of the family file ("Modules": "Count", Module0, Module1,
    // ...; a missing entry is skipped), then those of an in-process core. A
    // core that fails or goes away while it is asked keeps the names read so
    // far and the failure goes to OnMessage (mcNetwork, mtError). Empty before
    // Open.
    std::vector<TItem> ListModules();
    // Lists the modules anew for OnModules: at once what needs no bus (as
    // ListModules), then, with a core linked on the bus, the family's and the
    // core's once their answers are in or the deadline has passed. A module
    // that does not answer in time, or answers an error, is left out and told
    // once (mcNetwork, mtWarning); the core's own failure goes to OnMessage
    // (mcNetwork, mtError). A refresh under way is dropped for the new one.
    void RefreshModules();

    // "Connect": starts the link, or asks the bus to start a core; what stands
    // in the way is told. "Disconnect": removes the module from the core and
    // stops the link. Each acts only when its Can... says so.
    void ConnectCore();
    void DisconnectCore();
    bool CanConnect() const;
    bool CanDisconnect() const;

    TZemLinkState LinkState() const { return linkState_; }
    // The modules the core counted at the last listing.
    int CoreModuleCount() const { return coreCount_; }
    // Whether a listing of the core's modules is waiting for answers, and its deadline.
    bool Refreshing() const { return refreshing_; }
    int RefreshDeadlineMs() const;

    // Whether the process's connection step still hangs on a bus that does not
    // answer: Qt then cannot end cleanly, and the program leaves with _exit
    // once everything is saved.
    static bool LinkStuck();

    // Reports the task and adds "<task>text</task>" to the message queue of
    // the core client's inner module; without a queue it reports that the
    // task was not added, and why. The core's queue (linked on the bus) is
    // sent to without waiting: the outcome is reported when the core has
    // answered. Any other queue that refuses raises. Always -1.
    int AddTask(const std::string& text);

    // The steps that end the program object: unlinking (the module removed
    // from the core within CloseWaitMs, the link stopped), Finalize (the core
    // client dropped, the configuration written), then Dispose. The steps take
    // the program object and the link: Developer is empty from here on, and
    // both go when the steps go.
    std::vector<TZemStep> CloseSteps();
    // Runs CloseSteps; answers the number that failed.
    int Close();

    kiv::Ptr<TZemProgramDeveloper> Developer; // the program object, from Open to Close
    // Where this object's lines go: the window's message operation. Empty:
    // the program object's own log.
    TMessageCallback OnMessage;
    // The modules to show, each time they change.
    std::function<void(const std::vector<TItem>& items)> OnModules;
    // The link's state, its module count or the refreshing changed.
    std::function<void()> OnChanged;
    // Told the answer of each AddTask, as the Tasks page shows it: the
    // outcome line (TextTaskAdded or TextTaskNotAdded) and, for a task not
    // added, the reason line after it.
    std::function<void(const std::vector<std::string>& lines)> OnTaskOutcome;

private:
    int Report(TMessageCategory category, TMessageType type, const std::string& format,
               const kiv::FormatArgs& args = {});
    void AppendFamilyModules(std::vector<TItem>& items);
    void AppendCoreModules(std::vector<TItem>& items);
    void LinkChanged(TZemLinkState state);
    void Register();
    void LinkInner();
    // Why there is no queue for a task now.
    std::string NoQueueReason() const;
    void TaskOutcome(bool added, const std::string& reason);
    void Listed(zem::dbus::TModuleListing listing);
    void ModulesChanged();
    void Show(const std::vector<TItem>& items);
    void Changed();

    std::shared_ptr<zem::dbus::TCoreLink> link_; // from Open; the close steps take it
    TZemLinkState linkState_ = TZemLinkState::Off;
    bool announce_ = false;    // the start-up's own outcome is not told; later changes are
    bool userAsked_ = false;   // the state comes from the user's "Connect"
    bool registering_ = false; // the core has not answered AddModule yet
    bool innerAsked_ = false;  // the core has not answered LinkInner yet
    std::string innerReason_;  // why the linked core gave no queue; "" when it offers none
    bool refreshing_ = false;
    bool refreshAgain_ = false; // the core's list changed while it was read
    int coreCount_ = 0;
    bool capped_ = false;
    std::vector<TItem> familyItems_;      // of the listing under way
    std::set<std::string> silentModules_; // told already; forgotten once they answer
};
