/*
 * Implements the work frames: the list frame's clear and readiness, the task's text form and XML
 * reading, and the task list's making and dropping of its list frame. Each override that can fail
 * runs its steps inside SafeCall, which gives back the Result or Status that the callers see. The
 * task list's list frame is made after the base contents and released before them.
 */
#include "aiTask.h"

#include "unXml3.h"

using kiv::Ptr;
using kiv::Result;
using kiv::SafeCall;
using kiv::Status;

// TAIList --------------------------------------------------------------------------------

Result<bool> TAIList::Clear() {
    Items.clear();
    return true;
}

bool TAIList::Ready() {
    return true;
}

// TAITask --------------------------------------------------------------------------------

namespace {

// Writes value between an opening and a closing tag named name, escaping nothing, so a value that
// holds '<' or '&' goes out as markup.
void AppendElement(std::string& out, const char* name, const std::string& value) {
    out += '<';
    out += name;
    out += '>';
    out += value;
    out += "</";
    out += name;
    out += '>';
}

} // namespace

std::string TAITask::GetXmlText() {
    std::string text;
    AppendElement(text, "Name", Name);
    AppendElement(text, "Title", Title);
    AppendElement(text, "Description", Description);
    AppendElement(text, "DateTimeStart", kiv::FormatDateTime(TimePattern, DateTimeStart));
    AppendElement(text, "DateTimeEnd", kiv::FormatDateTime(TimePattern, DateTimeEnd));
    return text;
}

Result<bool> TAITask::LoadFromXml(const Ptr<IXMLNode>& node) {
    return SafeCall([&] {
        // The base part's answer is kept as the result, so a failure in reading the two times does
        // not change what the caller is told about the named part.
        const bool answer = TAIFreimNamed::LoadFromXml(node).get();
        TKivXmlNode::ReadDateTime(node, "DateTimeEnd", DateTimeEnd);
        TKivXmlNode::ReadDateTime(node, "DateTimeStart", DateTimeStart);
        return answer;
    });
}

int TAITask::SpareValue() {
    return TAIFreimNamed::SpareValue();
}

// TAITaskList ----------------------------------------------------------------------------

Status TAITaskList::CreateContents() {
    return SafeCall([&] {
        TAIFreim::CreateContents().Check();
        // The list has no owning store and identifier 0, and it is made only after the base
        // contents step.
        List = kiv::Make<TAIList>(Ptr<IAISource>(), 0);
    });
}

Status TAITaskList::DestroyContents() {
    return SafeCall([&] {
        // The list is released before the base contents are destroyed, the reverse of the order in
        // CreateContents.
        List.reset();
        TAIFreim::DestroyContents().Check();
    });
}
