/*
 * Turns the tasks service's XML answers into plain entries using libxml2. Parse reads the bytes
 * from memory and hands back a unique_ptr that frees the document when it goes out of scope. The
 * two public readers check the root element's name and pass each <task> element to ReadEntry,
 * which copies its attributes and child text as strings. Any failure, from malformed XML to an id
 * or total that is not a number, raises kiv::EKivError.
 */
#include "zemTaskReader.h"

#include "unKivTypes.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <memory>

namespace zem::tasks {

namespace {

const xmlChar* X(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

// A missing attribute gives an empty string, so an absent "ended" reads the same as ended="".
std::string Attr(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, X(name));
    if (!value)
        return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

std::string Content(xmlNode* node) {
    xmlChar* value = xmlNodeGetContent(node);
    if (!value)
        return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

bool Named(xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, X(name)) == 0;
}

// Only the whole text as a decimal int32 passes: "12" does, while "12a", " 12", "+12", "" and
// "3000000000" (out of range) all fail.
bool ToNumber(const std::string& text, std::int32_t& number) {
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, number);
    return !text.empty() && error == std::errc() && at == end;
}

TTaskEntry ReadEntry(xmlNode* node) {
    TTaskEntry entry;
    const std::string id = Attr(node, "id");
    if (!ToNumber(id, entry.Id))
        throw kiv::EKivError("A task of the tasks' XML has the id \"" + id + "\"");
    entry.State = Attr(node, "state");
    entry.Agent = Attr(node, "agent");
    entry.Added = Attr(node, "added");
    entry.Taken = Attr(node, "taken");
    entry.Ended = Attr(node, "ended");
    // Only direct children are read, and other elements are skipped; when "text" appears twice,
    // the later one wins.
    for (xmlNode* child = node->children; child; child = child->next) {
        if (Named(child, "text"))
            entry.Text = Content(child);
        else if (Named(child, "result"))
            entry.Result = Content(child);
    }
    return entry;
}

using TDocument = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// No network, no entities from outside, no noise on standard error.
TDocument Parse(const std::string& xml) {
    TDocument document(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
                       &xmlFreeDoc);
    if (!document || !xmlDocGetRootElement(document.get()))
        throw kiv::EKivError("Not well-formed tasks' XML");
    return document;
}

} // namespace

TTaskList ReadTaskList(const std::string& xml) {
    const TDocument document = Parse(xml);
    xmlNode* root = xmlDocGetRootElement(document.get());
    if (!Named(root, "tasks"))
        throw kiv::EKivError("The answer is not a <tasks> element");
    TTaskList list;
    if (!ToNumber(Attr(root, "total"), list.Total))
        throw kiv::EKivError("The <tasks> answer has no total");
    // Whitespace text nodes between elements fail Named and are skipped; Total stays as read and
    // need not equal Tasks.size().
    for (xmlNode* child = root->children; child; child = child->next)
        if (Named(child, "task"))
            list.Tasks.push_back(ReadEntry(child));
    return list;
}

TTaskEntry ReadTaskEntry(const std::string& xml) {
    const TDocument document = Parse(xml);
    xmlNode* root = xmlDocGetRootElement(document.get());
    if (!Named(root, "task"))
        throw kiv::EKivError("The answer is not a <task> element");
    // ReadEntry copies every string, so the entry stays valid after the document is freed on
    // return.
    return ReadEntry(root);
}

} // namespace zem::tasks
