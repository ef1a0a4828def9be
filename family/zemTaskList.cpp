#include "zemTaskList.h"

#include "unKivTypes.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

// No network, no entities from outside, no noise on standard error.
constexpr int ParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

bool Named(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE &&
           xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

std::string Attribute(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

std::string Content(const xmlNode* node) {
    xmlChar* value = xmlNodeGetContent(node);
    if (!value)
        return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

bool ToNumber(const std::string& text, std::int32_t& number) {
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, number);
    return !text.empty() && error == std::errc() && at == end;
}

TZemTaskState StateOf(const std::string& name) {
    if (name == "waiting")
        return TZemTaskState::Waiting;
    if (name == "taken")
        return TZemTaskState::Taken;
    if (name == "done")
        return TZemTaskState::Done;
    if (name == "failed")
        return TZemTaskState::Failed;
    return TZemTaskState::Unknown;
}

} // namespace

TZemTaskPage ParseTaskPage(const std::string& xml) {
    const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", ParseOptions),
        &xmlFreeDoc);
    if (!doc)
        throw kiv::EKivError("The task list is not XML");
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root || !Named(root, "tasks"))
        throw kiv::EKivError("The task list has no <tasks> root");
    TZemTaskPage page;
    if (!ToNumber(Attribute(root, "total"), page.Total))
        throw kiv::EKivError("The task list has no total");
    for (const xmlNode* task = root->children; task; task = task->next) {
        if (!Named(task, "task"))
            continue;
        TZemTaskRow row;
        const std::string id = Attribute(task, "id");
        if (!ToNumber(id, row.Id))
            throw kiv::EKivError("A task of the list has the id \"" + id + "\"");
        row.StateName = Attribute(task, "state");
        row.State = StateOf(row.StateName);
        row.Agent = Attribute(task, "agent");
        row.Added = Attribute(task, "added");
        row.Taken = Attribute(task, "taken");
        row.Ended = Attribute(task, "ended");
        for (const xmlNode* part = task->children; part; part = part->next) {
            if (Named(part, "text"))
                row.Text = Content(part);
            else if (Named(part, "result"))
                row.Result = Content(part);
        }
        page.Rows.push_back(std::move(row));
    }
    return page;
}

std::string TaskStateText(const TZemTaskRow& row) {
    switch (row.State) {
    case TZemTaskState::Waiting:
        return "waiting";
    case TZemTaskState::Taken:
        return row.Agent.empty() ? "taken" : "taken by " + row.Agent;
    case TZemTaskState::Done:
        return "done";
    case TZemTaskState::Failed:
        return "failed";
    case TZemTaskState::Unknown:
        break;
    }
    return row.StateName;
}

std::string TaskTimeText(const std::string& iso) {
    // "YYYY-MM-DDTHH:MM:SS" in UTC, and whatever follows (fractions, "Z").
    std::tm utc{};
    char separator = 0;
    if (iso.size() < 19 ||
        std::sscanf(iso.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &utc.tm_year, &utc.tm_mon,
                    &utc.tm_mday, &separator, &utc.tm_hour, &utc.tm_min, &utc.tm_sec) != 7 ||
        separator != 'T')
        return iso;
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    const std::time_t time = ::timegm(&utc);
    std::tm local{};
    char text[32];
    if (time == -1 || !::localtime_r(&time, &local) ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return iso;
    return text;
}
