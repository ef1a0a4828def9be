#pragma once

// TZemWorkbench: what the workbench window does that needs no display. It
// drives the life of the program object (TZemProgramDeveloper), lists the
// modules of the family file and of the core, and hands tasks to the core.
// The window keeps the widgets and fills them from the values answered here.
//
// Usual use (the main window): construct, set OnMessage, Open (the program
// object made, initialised and linked to the core once more), then
// ListModules and AddTask as the user asks, and Close at the end. Close runs
// named steps (RunSteps): each runs whatever the one before did, and each
// failure becomes an error line naming the step.

#include "unKivObject.h"

#include <functional>
#include <string>
#include <vector>

class TZemProgramDeveloper;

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
    static constexpr const char* TextStepFailed = "Ошибка на шаге завершения \"%s\": %s";
    static constexpr const char* StepFinalize = "Финализация программы";
    static constexpr const char* StepDispose = "Освобождение программы";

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
    // ...; a missing entry is skipped), then those of the core. A core that
    // fails or goes away while it is asked keeps the names read so far and
    // the failure goes to OnMessage (mcNetwork, mtError). Empty before Open.
    std::vector<TItem> ListModules();

    // Reports the task and adds "<task>text</task>" to the message queue of
    // the core client's inner module; without a queue it reports that the
    // task was not added. A queue that refuses raises. Always -1.
    int AddTask(const std::string& text);

    // The steps that end the program object: Finalize (the module removed
    // from the core, the core link dropped, the configuration written), then
    // Dispose. The steps take the program object: Developer is empty from
    // here on, and the object goes when the steps go.
    std::vector<TZemStep> CloseSteps();
    // Runs CloseSteps; answers the number that failed.
    int Close();

    kiv::Ptr<TZemProgramDeveloper> Developer; // the program object, from Open to Close
    // Where this object's lines go: the window's message operation. Empty:
    // the program object's own log.
    TMessageCallback OnMessage;
    // Told the outcome line of each AddTask (TextTaskAdded or TextTaskNotAdded).
    std::function<void(const std::string& outcome)> OnTaskOutcome;

private:
    int Report(TMessageCategory category, TMessageType type, const std::string& format,
               const kiv::FormatArgs& args = {});
    void AppendFamilyModules(std::vector<TItem>& items);
    void AppendCoreModules(std::vector<TItem>& items);
};
