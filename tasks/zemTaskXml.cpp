/*
 * Turns store tasks into the XML answer text and back. TWriter wraps a libxml2 text writer over a
 * memory buffer: TaskXml writes one task element, and TasksXml writes a tasks element holding the
 * total and one task per entry; both end with Text, which copies out the buffer. Reading goes the
 * other way: TaskOf turns the entries parsed by the reader into TTask values, and ReadTime undoes
 * IsoTime to whole seconds. Any libxml2 failure, unknown state or malformed time raises
 * kiv::EKivError.
 */
#include "zemTaskXml.h"

#include "unCodec1251.h"

#include <libxml/xmlwriter.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace zem::tasks {

namespace {

const xmlChar* X(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

// Writes elements into a memory buffer; raises when libxml2 refuses.
class TWriter {
public:
    // The writer is made only when the buffer was, so a failure of either allocation leaves
    // writer_ null and is reported as running out of memory.
    TWriter()
        : buffer_(xmlBufferCreate()),
          writer_(buffer_ ? xmlNewTextWriterMemory(buffer_, 0) : nullptr) {
        if (!writer_)
            throw kiv::EKivError("Out of memory writing the tasks' XML");
    }
    // The writer is freed before the buffer it writes into.
    ~TWriter() {
        if (writer_)
            xmlFreeTextWriter(writer_);
        xmlBufferFree(buffer_);
    }
    TWriter(const TWriter&) = delete;
    TWriter& operator=(const TWriter&) = delete;

    void Start(const char* name) { Check(xmlTextWriterStartElement(writer_, X(name))); }
    void End() { Check(xmlTextWriterEndElement(writer_)); }
    // Texts kept before the store refused what XML cannot carry are written
    // with U+FFFD in place of such characters, so one row never spoils a list.
    void Attribute(const char* name, const std::string& value) {
        Check(xmlTextWriterWriteAttribute(writer_, X(name), X(kiv::XmlCharsOnly(value).c_str())));
    }
    void Element(const char* name, const std::string& text) {
        Start(name);
        // An empty element is written <text></text>, which reads back as "".
        Check(xmlTextWriterWriteString(writer_, X(kiv::XmlCharsOnly(text).c_str())));
        End();
    }
    void Task(const TTask& task) {
        Start("task");
        Attribute("id", std::to_string(task.Id));
        Attribute("state", StateName(task.State));
        Attribute("agent", task.Agent);
        Attribute("added", IsoTime(task.Added));
        Attribute("taken", IsoTime(task.Taken));
        Attribute("ended", IsoTime(task.Ended));
        Element("text", task.Text);
        Element("result", task.Result);
        End();
    }
    // No document start is ever written, so the text has no XML declaration. The flush moves
    // whatever libxml2 still holds into buffer_, and the length is taken from the buffer rather
    // than from a terminator.
    std::string Text() {
        Check(xmlTextWriterFlush(writer_));
        return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer_)),
                           static_cast<std::size_t>(xmlBufferLength(buffer_)));
    }

private:
    // libxml2's writer calls return a negative number on failure and a byte count otherwise.
    static void Check(int code) {
        if (code < 0)
            throw kiv::EKivError("Cannot write the tasks' XML");
    }

    xmlBufferPtr buffer_;     // owned
    xmlTextWriterPtr writer_; // owned; writes into buffer_
};

// Accepts only the form IsoTime writes, and an empty text gives 0 as IsoTime's "" stands for 0.
// The trailing %c must read 'Z', so a time without it is refused. Year 2000 becomes tm_year 100
// and month 5 becomes tm_mon 4; timegm reads the parts as UTC, and the seconds are multiplied by
// 1000.
std::int64_t ReadTime(const std::string& text) {
    if (text.empty())
        return 0;
    std::tm parts{};
    char zone = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone) != 7 ||
        zone != 'Z')
        throw kiv::EKivError("Not a time of the tasks' XML: \"" + text + "\"");
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return static_cast<std::int64_t>(timegm(&parts)) * 1000;
}

// Caller and LeaseEnd stay empty and 0 because the XML does not carry them. An unknown state
// raises before any field is filled.
TTask TaskOf(const TTaskEntry& entry) {
    const std::optional<TTaskState> state = StateFromName(entry.State);
    if (!state)
        throw kiv::EKivError("A task of an unknown state in the tasks' XML");
    TTask task;
    task.Id = entry.Id;
    task.State = *state;
    task.Agent = entry.Agent;
    task.Added = ReadTime(entry.Added);
    task.Taken = ReadTime(entry.Taken);
    task.Ended = ReadTime(entry.Ended);
    task.Text = entry.Text;
    task.Result = entry.Result;
    return task;
}

} // namespace

// Milliseconds are cut to whole seconds, so 1500 becomes one second past 1970 and the fraction is
// lost on a trip through ReadTime.
std::string IsoTime(std::int64_t milliseconds) {
    if (milliseconds == 0)
        return {};
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string TaskXml(const TTask& task) {
    TWriter writer;
    writer.Task(task);
    return writer.Text();
}

// The total is written as given, so for a page of a longer list it can exceed the number of task
// elements.
std::string TasksXml(std::int32_t total, const std::vector<TTask>& tasks) {
    TWriter writer;
    writer.Start("tasks");
    writer.Attribute("total", std::to_string(total));
    for (const TTask& task : tasks)
        writer.Task(task);
    writer.End();
    return writer.Text();
}

TTask ReadTaskXml(const std::string& xml) {
    return TaskOf(ReadTaskEntry(xml));
}

// The total is set before any entry is converted, so it is filled in even when a later entry
// raises.
std::vector<TTask> ReadTasksXml(const std::string& xml, std::int32_t* total) {
    const TTaskList list = ReadTaskList(xml);
    if (total)
        *total = list.Total;
    std::vector<TTask> tasks;
    tasks.reserve(list.Tasks.size());
    for (const TTaskEntry& entry : list.Tasks)
        tasks.push_back(TaskOf(entry));
    return tasks;
}

} // namespace zem::tasks
