#pragma once

// Frames that describe work: a task with a start and an end time, a list of
// 64-bit entries, and a task list that owns a list frame for its tasks.

#include "aiBase.h"

#include <cstdint>
#include <string>
#include <vector>

// A frame holding a list of entries. Clear touches only the entries.
class TAIList : public TAIFreim {
public:
    // Empties the entries; identifier, store, type and state stay.
    kiv::Result<bool> Clear() override;
    virtual bool Ready();

    std::vector<std::int64_t> Items;

protected:
    using TAIFreim::TAIFreim;
    template <class T, class... A> friend kiv::Ptr<T> kiv::Make(A&&... args);
};

// One task. Its XML form is that of a named frame plus "DateTimeStart" and
// "DateTimeEnd" on reading; writing leaves the two times out.
class TAITask : public TAIFreimNamed {
public:
    // The pattern of the two times in the text form.
    static constexpr const char* TimePattern = "dd.mm.yyyy hh.nn.ss";

    // "<Name>..</Name><Title>..</Title><Description>..</Description>
    // <DateTimeStart>..</DateTimeStart><DateTimeEnd>..</DateTimeEnd>" without
    // separators; the texts are copied as they stand, markup included.
    std::string GetXmlText() override;
    // Reads the named frame, then the two times whatever it answered; a
    // missing or unreadable time keeps its value.
    kiv::Result<bool> LoadFromXml(const kiv::Ptr<IXMLNode>& node) override;
    int SpareValue() override;

    kiv::TDateTime DateTimeStart = 0;
    kiv::TDateTime DateTimeEnd = 0;

protected:
    using TAIFreimNamed::TAIFreimNamed;
    template <class T, class... A> friend kiv::Ptr<T> kiv::Make(A&&... args);
};

// A frame that owns a list frame for its tasks.
class TAITaskList : public TAIFreim {
public:
    kiv::Status CreateContents() override;
    kiv::Status DestroyContents() override;

    kiv::Ptr<TAIList> List; // created with the task list, dropped by DestroyContents

protected:
    using TAIFreim::TAIFreim;
    template <class T, class... A> friend kiv::Ptr<T> kiv::Make(A&&... args);
};
