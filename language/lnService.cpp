/*
 * Builds a one-time analysis of an XML program text that editor features read: diagnostics,
 * outline, completion, hover, definition, references and rename. The constructor runs the stages
 * in order. Scan fills elements_, attributes_ and markup_ in text order. CheckWellFormed adds
 * libxml2's syntax messages. CheckDeclared checks elements and attributes against their
 * declarations and records the name uses. DropDiagnostics then sorts the diagnostics and caps
 * their number. After that the object is const, and every query binary-searches vectors that are
 * ordered by text position: elements_ by Begin, markup_ by Begin, and names_ by the position of
 * their values.
 */
#include "lnService.h"

#include "lnLanguage.h"
#include "unFormat.h"
#include "unProgramText.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_set>

namespace zem::language {

namespace {

// Caps how many libxml2 messages are kept; the callback still counts every one, so CheckWellFormed
// can add a single summary when the count goes past this.
constexpr int MaxXmlErrors = 200;

// Only the four XML whitespace characters; other control characters count as part of a name.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Anything that cannot end a name: the scanner is lenient, libxml2 judges names.
bool IsNameChar(char c) {
    return !IsSpace(c) && c != '/' && c != '>' && c != '<' && c != '=' && c != '"' && c != '\'';
}

// Inclusive at both ends, so a caret just after the last character still counts: {5, 8} holds 8.
bool Holds(TRange range, std::size_t offset) {
    return range.Begin <= offset && offset <= range.End;
}

// One optional sign, then at least one digit: "+12" and "-0" pass, while "", "-" and "1.5" fail.
// Any number of digits passes.
bool IsInteger(std::string_view value) {
    if (!value.empty() && (value[0] == '-' || value[0] == '+'))
        value.remove_prefix(1);
    return !value.empty() &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Dotted names call the family's own methods, which no program defines.
bool IsPlainName(std::string_view name) {
    return name.find('.') == std::string_view::npos;
}

// Namespace declarations and xml: attributes are never reported as undeclared, whatever element
// they sit on.
bool IsNamespaceAttribute(std::string_view name) {
    return name == "xmlns" || name.starts_with("xmlns:") || name.starts_with("xml:");
}

// Shared with OnXmlError through libxml2's user data. Size is the text length and clamps offsets.
// Count counts every message, including those past MaxXmlErrors. Found holds the kept ones.
struct TXmlErrors {
    std::size_t Size = 0;
    int Count = 0;
    std::vector<TDiagnostic> Found;
};

} // namespace

// The stages must run in this order: CheckDeclared reads the elements and attributes that Scan
// builds, and DropDiagnostics must come last so that it sorts everything both checks added.
TAnalysis::TAnalysis(std::string text) : text_(std::move(text)) {
    index_ = std::make_unique<TTextIndex>(text_);
    Scan();
    CheckWellFormed();
    CheckDeclared();
    DropDiagnostics();
    if (droppedDiagnostics_ > 0) {
        // At the first one dropped, which lies after every one kept.
        const std::size_t at = diagnostics_.back().Range.Begin;
        // Pushed after the sort, so the summary stays last. It is an Error if any dropped
        // diagnostic was an error, including ones trimmed earlier by AddDiagnostic, because
        // droppedError_ and droppedDiagnostics_ accumulate over calls.
        diagnostics_.push_back(
            {droppedError_ ? TSeverity::Error : TSeverity::Warning,
             CodeTooMany,
             kiv::Format(TextTooManyDiagnostics, {static_cast<int>(droppedDiagnostics_)}),
             {at, at}});
    }
}

// A stable sort by start keeps insertion order among diagnostics at the same place. This may run
// several times during a build, so the dropped count adds up rather than being reset.
void TAnalysis::DropDiagnostics() {
    std::stable_sort(
        diagnostics_.begin(), diagnostics_.end(),
        [](const TDiagnostic& a, const TDiagnostic& b) { return a.Range.Begin < b.Range.Begin; });
    if (diagnostics_.size() <= MaxDiagnostics)
        return;
    droppedDiagnostics_ += diagnostics_.size() - MaxDiagnostics;
    // Only the tail being cut is inspected. Once an error has been dropped, the flag stays set.
    droppedError_ = droppedError_ || std::any_of(diagnostics_.begin() + MaxDiagnostics,
                                                 diagnostics_.end(), [](const TDiagnostic& d) {
                                                     return d.Severity == TSeverity::Error;
                                                 });
    diagnostics_.resize(MaxDiagnostics);
}

// All the work happens in the constructor and every query is const, so one analysis can be shared
// read-only.
std::shared_ptr<const TAnalysis> TAnalysis::FromText(std::string text) {
    return std::shared_ptr<const TAnalysis>(new TAnalysis(std::move(text)));
}

// Decodes the bytes through the program-text reader. The callback serves the bytes from the view.
// If decoding throws, the text read so far is still analysed and the fault becomes one more error
// diagnostic.
std::shared_ptr<const TAnalysis> TAnalysis::FromBytes(std::string_view bytes) {
    std::size_t at = 0;
    kiv::TProgramTextReader reader(
        [&](char* buffer, std::size_t size) {
            // at never passes bytes.size(), so once the view is used up the callback returns 0,
            // which ends the read loop.
            const std::size_t count = std::min(size, bytes.size() - at);
            std::memcpy(buffer, bytes.data() + at, count);
            at += count;
            return count;
        },
        {});
    std::string text;
    std::optional<kiv::ETextFault> fault;
    try {
        reader.Open();
        // A 65536-byte buffer. Read returning 0 ends the loop.
        std::string piece(1 << 16, '\0');
        while (const std::size_t count = reader.Read(piece.data(), piece.size()))
            text.append(piece.data(), count);
    } catch (const kiv::ETextFault& error) {
        fault = error;
    }
    auto analysis = std::shared_ptr<TAnalysis>(new TAnalysis(std::move(text)));
    if (fault) {
        // The fault's line and column are treated as 1-based and made 0-based for the index. A
        // line of 0 means the fault has no place, and it is put at the end of the text.
        const std::size_t place =
            fault->Line > 0 ? analysis->Index().OffsetOfChar({fault->Line - 1, fault->Column - 1})
                            : analysis->text_.size();
        analysis->AddDiagnostic(TSeverity::Error, CodeText, fault->what(), {place, place});
        // The fault is appended after the constructor's sort, so it is sorted again to keep
        // queries and clients seeing diagnostics in text order.
        std::stable_sort(analysis->diagnostics_.begin(), analysis->diagnostics_.end(),
                         [](const TDiagnostic& a, const TDiagnostic& b) {
                             return a.Range.Begin < b.Range.Begin;
                         });
    }
    return analysis;
}

// Appends a diagnostic without sorting; the constructor or FromBytes sorts later.
void TAnalysis::AddDiagnostic(TSeverity severity, std::string_view code, std::string message,
                              TRange range) {
    diagnostics_.push_back({severity, code, std::move(message), range});
    // Memory stays bounded however many there are.
    if (diagnostics_.size() >= 4 * MaxDiagnostics)
        DropDiagnostics();
}

// One pass over the text: elements and attributes with their places. It never
// fails: a broken tag ends where the next one starts, an end tag closes the
// open elements up to its own, and a stray one is left alone.
void TAnalysis::Scan() {
    const std::string_view s = text_;
    const std::size_t n = s.size();
    // Indices of the elements whose start tag has been seen but not their end tag, innermost last.
    std::vector<int> open;
    // Ends every open element deeper than depth at at. These are left with Closed false, as
    // happens for elements skipped over by an outer end tag or still open when the text ends.
    auto closeTo = [&](std::size_t depth, std::size_t at) {
        while (open.size() > depth) {
            TElementNode& element = elements_[open.back()];
            element.ContentEnd = at;
            element.End = at;
            open.pop_back();
        }
    };
    // Returns the index just past the name. It equals at when no name character is there.
    auto readName = [&](std::size_t at) {
        std::size_t end = at;
        while (end < n && IsNameChar(s[end]))
            ++end;
        return end;
    };
    // Records a markup range from start through the terminator. Without a terminator the range
    // runs to the end of the text. For example, "<!--x-->" at 0 finds "-->" at 5 and stops at 8.
    auto skipTo = [&](std::size_t from, std::string_view end, std::size_t start) {
        const std::size_t found = s.find(end, from);
        const std::size_t stop = found == std::string_view::npos ? n : found + end.size();
        markup_.push_back({start, stop});
        return stop;
    };

    std::size_t i = 0;
    while (i < n) {
        const std::size_t lt = s.find('<', i);
        if (lt == std::string_view::npos)
            break;
        const std::string_view rest = s.substr(lt);
        // The specific "<!--" and "<![CDATA[" forms must be tested before the general "<!" branch,
        // which would otherwise take them as a document type.
        if (rest.starts_with("<!--")) {
            i = skipTo(lt + 4, "-->", lt);
        } else if (rest.starts_with("<![CDATA[")) {
            i = skipTo(lt + 9, "]]>", lt);
        } else if (rest.starts_with("<?")) {
            i = skipTo(lt + 2, "?>", lt);
        } else if (rest.starts_with("<!")) {
            // A document type: its internal subset may hold ">" inside brackets.
            std::size_t at = lt + 2;
            int depth = 0;
            for (; at < n; ++at) {
                if (s[at] == '[')
                    ++depth;
                else if (s[at] == ']')
                    --depth;
                else if (s[at] == '>' && depth <= 0)
                    break;
            }
            // When no closing '>' is found, at equals n, and min keeps i inside the text.
            i = std::min(n, at + 1);
            markup_.push_back({lt, i});
        } else if (rest.starts_with("</")) {
            // An end tag's extent stops at '>' or at the next '<', so a broken end tag never
            // swallows the following tag.
            const std::size_t nameEnd = readName(lt + 2);
            const std::string_view name = s.substr(lt + 2, nameEnd - lt - 2);
            std::size_t end = nameEnd;
            while (end < n && s[end] != '>' && s[end] != '<')
                ++end;
            const std::size_t after = end < n && s[end] == '>' ? end + 1 : end;
            // Searches the open stack from the innermost element outwards. With a, b, c open,
            // "</b>" matches at depth 2: closeTo ends c at the '<', and b gets its full end and
            // Closed. With no match, nothing changes.
            for (std::size_t depth = open.size(); depth > 0; --depth) {
                if (elements_[open[depth - 1]].Name != name)
                    continue;
                closeTo(depth, lt);
                TElementNode& element = elements_[open.back()];
                element.ContentEnd = lt;
                element.End = after;
                element.EndNameRange = {lt + 2, nameEnd};
                element.Closed = true;
                open.pop_back();
                break;
            }
            // nameEnd is at least lt + 2, so the scan always moves forward, even on "</" at the
            // end of the text.
            i = std::max(after, lt + 2);
        } else {
            const std::size_t nameEnd = readName(lt + 1);
            // A '<' not followed by a name character, as in "< " or "<<", is stepped over by one
            // character.
            if (nameEnd == lt + 1) {
                i = lt + 1;
                continue;
            }
            TElementNode element;
            element.Name = s.substr(lt + 1, nameEnd - lt - 1);
            element.NameRange = {lt + 1, nameEnd};
            element.Begin = lt;
            element.Parent = open.empty() ? -1 : open.back();
            // InComment is inherited, and it is set under any element declared Opaque. The checks,
            // the name uses and the outline skip such elements, but they still take part in tree
            // queries.
            if (element.Parent >= 0) {
                const TElementNode& parent = elements_[element.Parent];
                const TElementDecl* parentDecl = FindElement(parent.Name);
                element.InComment = parent.InComment || (parentDecl && parentDecl->Opaque);
            }
            element.FirstAttribute = static_cast<int>(attributes_.size());
            std::size_t at = nameEnd;
            while (true) {
                while (at < n && IsSpace(s[at]))
                    ++at;
                // A '<' ends the start tag without being consumed, so the next tag is still
                // scanned from there.
                if (at >= n || s[at] == '<')
                    break;
                if (s[at] == '>') {
                    ++at;
                    break;
                }
                if (s[at] == '/' && at + 1 < n && s[at + 1] == '>') {
                    element.SelfClosing = true;
                    at += 2;
                    break;
                }
                const std::size_t attributeEnd = readName(at);
                // A character that cannot start a name, such as a stray '=' or quote, is skipped
                // one at a time.
                if (attributeEnd == at) {
                    ++at;
                    continue;
                }
                TAttributeNode attribute;
                attribute.Name = s.substr(at, attributeEnd - at);
                attribute.NameRange = {at, attributeEnd};
                at = attributeEnd;
                std::size_t look = at;
                while (look < n && IsSpace(s[look]))
                    ++look;
                // An attribute with no '=' gets a zero-width value range at the end of its name,
                // and its Value is not assigned.
                attribute.ValueRange = {at, at};
                if (look < n && s[look] == '=') {
                    ++look;
                    while (look < n && IsSpace(s[look]))
                        ++look;
                    // A quoted value ends at its matching quote or at a '<'. An unquoted one ends
                    // at whitespace, '>' or '<'. Either way, a missing quote cannot run into the
                    // next tag.
                    if (look < n && (s[look] == '"' || s[look] == '\'')) {
                        const char quote = s[look];
                        std::size_t close = look + 1;
                        while (close < n && s[close] != quote && s[close] != '<')
                            ++close;
                        attribute.ValueRange = {look + 1, close};
                        attribute.Quoted = true;
                        // The closing quote is consumed only when it was actually found.
                        at = close < n && s[close] == quote ? close + 1 : close;
                    } else {
                        std::size_t close = look;
                        while (close < n && !IsSpace(s[close]) && s[close] != '>' &&
                               s[close] != '<')
                            ++close;
                        attribute.ValueRange = {look, close};
                        at = close;
                    }
                    attribute.Value =
                        s.substr(attribute.ValueRange.Begin,
                                 attribute.ValueRange.End - attribute.ValueRange.Begin);
                }
                attributes_.push_back(attribute);
            }
            // Each element's attributes form the contiguous slice FirstAttribute up to
            // FirstAttribute + AttributeCount of attributes_.
            element.AttributeCount = static_cast<int>(attributes_.size()) - element.FirstAttribute;
            element.StartTagEnd = at;
            const int index = static_cast<int>(elements_.size());
            // Self-closing elements are complete at once and never enter the open stack.
            if (element.SelfClosing) {
                element.ContentEnd = at;
                element.End = at;
                element.Closed = true;
                elements_.push_back(element);
            } else {
                elements_.push_back(element);
                open.push_back(index);
            }
            i = at;
        }
    }
    // Whatever is still open at the end of the text ends at n, unclosed.
    closeTo(0, n);
}

namespace {

// libxml2's structured error callback. data is the TXmlErrors that CheckWellFormed set as user
// data.
void OnXmlError(void* data, xmlErrorPtr error) {
    auto* errors = static_cast<TXmlErrors*>(data);
    // Count rises even for messages past the cap, so CheckWellFormed can tell that some were
    // dropped.
    if (error == nullptr || ++errors->Count > MaxXmlErrors)
        return;
    std::size_t offset = errors->Size;
    // The position is the input bytes already consumed plus the cursor's distance into the current
    // buffer, which gives an offset into the whole text. Without a context, the message is placed
    // at the end.
    if (auto* context = static_cast<xmlParserCtxtPtr>(error->ctxt);
        context != nullptr && context->input != nullptr && context->input->cur != nullptr) {
        offset = static_cast<std::size_t>(context->input->consumed) +
                 static_cast<std::size_t>(context->input->cur - context->input->base);
    }
    std::string message = error->message != nullptr ? error->message : "";
    // Trailing whitespace, such as a final newline, is trimmed off the message.
    while (!message.empty() && IsSpace(message.back()))
        message.pop_back();
    const bool warning = error->level == XML_ERR_WARNING;
    offset = std::min(offset, errors->Size);
    errors->Found.push_back({warning ? TSeverity::Warning : TSeverity::Error,
                             warning ? TAnalysis::CodeXmlWarning : TAnalysis::CodeXmlError,
                             std::move(message),
                             {offset, offset}});
}

} // namespace

// libxml2 reads the text through without building anything, for its messages
// only; it goes on past an error where it can.
void TAnalysis::CheckWellFormed() {
    // An empty text is not handed to libxml2 and gets no well-formedness messages.
    if (text_.empty())
        return;
    // Idempotent; an analysis may be the first use of libxml2 in a process.
    xmlInitParser();
    xmlParserCtxtPtr context =
        xmlCreateMemoryParserCtxt(text_.data(), static_cast<int>(text_.size()));
    if (context == nullptr)
        return;
    TXmlErrors errors;
    errors.Size = text_.size();
    // With every SAX callback cleared, the parser builds no tree and reports only through serror.
    // The SAX2 magic marks the handler so that libxml2 uses the structured error callback.
    std::memset(context->sax, 0, sizeof(xmlSAXHandler));
    context->sax->initialized = XML_SAX2_MAGIC;
    context->sax->serror = OnXmlError;
    context->userData = &errors;
    // The text is UTF-8 whatever its declaration names; no network, no DTD.
    xmlCtxtUseOptions(context, XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
    xmlParseDocument(context);
    xmlFreeParserCtxt(context);
    // Each finding is widened to one whole character, including UTF-8 continuation bytes of the
    // form 10xxxxxx. A two-byte 'é' at 7 gives {7, 9}. At a line break or at the end, the range
    // stays zero-width.
    for (TDiagnostic& found : errors.Found) {
        // Mark the character at the place, where there is one on the line.
        const std::size_t at = found.Range.Begin;
        if (at < text_.size() && text_[at] != '\n' && text_[at] != '\r') {
            std::size_t end = at + 1;
            while (end < text_.size() && (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80)
                ++end;
            found.Range.End = end;
        }
        // These are pushed directly rather than through AddDiagnostic. OnXmlError keeps at most
        // MaxXmlErrors of them, so their number is bounded.
        diagnostics_.push_back(std::move(found));
    }
    // A single summary at the end of the text stands for every message past the cap.
    if (errors.Count > MaxXmlErrors)
        AddDiagnostic(TSeverity::Error, CodeXmlError,
                      kiv::Format(TextTooManyXmlErrors, {MaxXmlErrors}),
                      {text_.size(), text_.size()});
}

// Returns the first attribute of that name. When there is none, it returns a default view whose
// data() is null, which lets callers tell an absent attribute from an empty value.
std::string_view TAnalysis::AttributeValue(int element, std::string_view name) const {
    const TElementNode& node = elements_[element];
    for (int a = node.FirstAttribute; a < node.FirstAttribute + node.AttributeCount; ++a)
        if (attributes_[a].Name == name)
            return attributes_[a].Value;
    return {};
}

// Runs in two passes. The first caches each element's declaration and records every name use and
// defined method. This lets the second pass flag calls to undefined methods even when the
// definition comes later in the text.
void TAnalysis::CheckDeclared() {
    std::vector<const TElementDecl*> declared(elements_.size(), nullptr);
    std::unordered_set<std::string_view> methods;
    // Each element's children, in text order: childStart[e] up to
    // childStart[e + 1] in children. Searching the whole inside of each
    // element instead would take time of the square of the depth.
    std::vector<std::size_t> childStart(elements_.size() + 1, 0);
    // Counts each parent's children at index parent + 1, and the prefix sum turns the counts into
    // starts. With element 0 as root, 1 and 2 under 0, and 3 under 1, the counts [0,2,1,0,0]
    // become [0,2,3,3,3]. Element 0's children are children[0..2) = {1,2}, and element 1's are
    // children[2..3) = {3}.
    for (const TElementNode& element : elements_)
        if (element.Parent >= 0)
            ++childStart[element.Parent + 1];
    for (std::size_t e = 0; e < elements_.size(); ++e)
        childStart[e + 1] += childStart[e];
    std::vector<int> children(childStart.back());
    {
        // next is a copy of each slice's start that advances as the slice fills. Elements are
        // visited in text order, so each slice stays in text order.
        std::vector<std::size_t> next(childStart.begin(), childStart.end() - 1);
        for (std::size_t c = 0; c < elements_.size(); ++c)
            if (elements_[c].Parent >= 0)
                children[next[elements_[c].Parent]++] = static_cast<int>(c);
    }
    for (std::size_t e = 0; e < elements_.size(); ++e) {
        const TElementNode& element = elements_[e];
        declared[e] = FindElement(element.Name);
        // Declarations are cached even for InComment elements, so the second pass can judge their
        // children's placement.
        if (element.InComment)
            continue;
        for (int a = element.FirstAttribute; a < element.FirstAttribute + element.AttributeCount;
             ++a) {
            const std::string_view name = attributes_[a].Name;
            std::optional<TNameUse::TKind> kind;
            // Only these element and attribute pairs are treated as name uses. Everything else is
            // ignored by definition, references, rename and name completion.
            if (element.Name == "method" && name == "name")
                kind = TNameUse::MethodDefinition;
            else if (element.Name == "call" && name == "method")
                kind = TNameUse::MethodCall;
            else if (element.Name == "class" && name == "name")
                kind = TNameUse::ClassDefinition;
            else if ((element.Name == "class" && name == "pclass") ||
                     ((element.Name == "object" || element.Name == "program") && name == "class"))
                kind = TNameUse::ClassUse;
            if (!kind)
                continue;
            names_.push_back({*kind, a});
            // The set holds views into text_, which lives as long as the analysis.
            if (*kind == TNameUse::MethodDefinition)
                methods.insert(attributes_[a].Value);
        }
    }

    for (std::size_t e = 0; e < elements_.size(); ++e) {
        const TElementNode& element = elements_[e];
        if (element.InComment)
            continue;
        const TElementDecl* decl = declared[e];
        // Placement: the children of an undeclared element are not judged.
        bool allowed = true;
        std::string_view parentName;
        // A top-level element must be one of the root declarations. A child of a declared parent
        // must be listed among its children. Under an undeclared parent, allowed stays true.
        if (element.Parent < 0) {
            allowed =
                std::any_of(RootElements().begin(), RootElements().end(),
                            [&](const TChildDecl& root) { return root.Name == element.Name; });
        } else if (const TElementDecl* parent = declared[element.Parent]) {
            allowed = parent->FindChild(element.Name) != nullptr;
            parentName = parent->Name;
        }
        // At most one placement warning per element, all under the same code: an undeclared name
        // comes first, then a misplaced root, then a misplaced child.
        if (decl == nullptr)
            AddDiagnostic(TSeverity::Warning, CodeUndeclaredElement,
                          kiv::Format(TextUndeclaredElement, {element.Name}), element.NameRange);
        else if (!allowed && element.Parent < 0)
            AddDiagnostic(TSeverity::Warning, CodeUndeclaredElement,
                          kiv::Format(TextMisplacedRoot, {element.Name}), element.NameRange);
        else if (!allowed)
            AddDiagnostic(TSeverity::Warning, CodeUndeclaredElement,
                          kiv::Format(TextMisplacedElement, {element.Name, parentName}),
                          element.NameRange);
        // Undeclared elements get no attribute or child checks, since there is nothing to check
        // them against.
        if (decl == nullptr)
            continue;

        for (int a = element.FirstAttribute; a < element.FirstAttribute + element.AttributeCount;
             ++a) {
            const TAttributeNode& attribute = attributes_[a];
            const TAttributeDecl* attributeDecl = decl->FindAttribute(attribute.Name);
            if (attributeDecl == nullptr) {
                if (!IsNamespaceAttribute(attribute.Name))
                    AddDiagnostic(
                        TSeverity::Warning, CodeUndeclaredAttribute,
                        kiv::Format(TextUndeclaredAttribute, {attribute.Name, element.Name}),
                        attribute.NameRange);
            } else if (attributeDecl->Type == TValueType::Integer && !IsInteger(attribute.Value)) {
                AddDiagnostic(TSeverity::Warning, CodeNotInteger,
                              kiv::Format(TextNotInteger, {attribute.Name, attribute.Value}),
                              attribute.Value.empty() ? attribute.NameRange : attribute.ValueRange);
            } else if (element.Name == "call" && attribute.Name == "method" &&
                       !attribute.Value.empty() && IsPlainName(attribute.Value) &&
                       !methods.contains(attribute.Value)) {
                AddDiagnostic(TSeverity::Warning, CodeUndefinedMethod,
                              kiv::Format(TextUndefinedMethod, {attribute.Value}),
                              attribute.ValueRange);
            }
        }
        // A required attribute counts as missing when AttributeValue finds no attribute of that
        // name, reported by its null data.
        for (const TAttributeDecl& attributeDecl : decl->Attributes)
            if (attributeDecl.Required &&
                AttributeValue(static_cast<int>(e), attributeDecl.Name).data() == nullptr)
                AddDiagnostic(TSeverity::Warning, CodeMissingAttribute,
                              kiv::Format(TextMissingAttribute, {element.Name, attributeDecl.Name}),
                              element.NameRange);
        // Only direct children count: a required child nested deeper does not satisfy its
        // declaration.
        for (const TChildDecl& child : decl->Children) {
            if (!child.Required)
                continue;
            const auto first = children.begin() + childStart[e];
            const auto last = children.begin() + childStart[e + 1];
            const bool found =
                std::any_of(first, last, [&](int c) { return elements_[c].Name == child.Name; });
            if (!found)
                AddDiagnostic(TSeverity::Warning, CodeMissingChild,
                              kiv::Format(TextMissingChild, {element.Name, child.Name}),
                              element.NameRange);
        }
    }
}

// Queries -----------------------------------------------------------------------------

int TAnalysis::ElementAt(std::size_t offset) const {
    // Finds the last element beginning at or before offset, then climbs parents until one's End
    // covers offset. In "<a><b/>x</a>", with the caret on x, b began last but has ended, so the
    // result is a. Returns -1 outside every element.
    auto after =
        std::upper_bound(elements_.begin(), elements_.end(), offset,
                         [](std::size_t at, const TElementNode& e) { return at < e.Begin; });
    int e = static_cast<int>(after - elements_.begin()) - 1;
    while (e >= 0 && offset > elements_[e].End)
        e = elements_[e].Parent;
    return e;
}

// Unlike ElementAt, an element starting exactly at offset is excluded, so a caret just before "<b"
// belongs to its parent. It then climbs to the nearest element whose content span, from the end of
// its start tag to ContentEnd, holds offset. Self-closing elements have no content.
int TAnalysis::ContentOwnerAt(std::size_t offset) const {
    auto after =
        std::upper_bound(elements_.begin(), elements_.end(), offset,
                         [](std::size_t at, const TElementNode& e) { return at <= e.Begin; });
    int e = static_cast<int>(after - elements_.begin()) - 1;
    while (e >= 0 && !(elements_[e].StartTagEnd <= offset && offset <= elements_[e].ContentEnd &&
                       !elements_[e].SelfClosing))
        e = elements_[e].Parent;
    return e;
}

// markup_ is in scan order and its ranges never overlap, so only the last one starting at or
// before offset can hold it. The bounds are strict: a caret before "<!--" or after "-->" is
// outside.
bool TAnalysis::InMarkup(std::size_t offset) const {
    auto after = std::upper_bound(markup_.begin(), markup_.end(), offset,
                                  [](std::size_t at, const TRange& r) { return at < r.Begin; });
    if (after == markup_.begin())
        return false;
    const TRange& range = *(after - 1);
    return range.Begin < offset && offset < range.End;
}

// names_ is in text order by value position. The candidate is the last use whose value starts at
// or before offset, and the inclusive Holds lets a caret at the value's end count.
std::optional<TAnalysis::TNameUse> TAnalysis::NameUseAt(std::size_t offset) const {
    auto after = std::upper_bound(names_.begin(), names_.end(), offset,
                                  [this](std::size_t at, const TNameUse& use) {
                                      return at < attributes_[use.Attribute].ValueRange.Begin;
                                  });
    if (after == names_.begin())
        return std::nullopt;
    const TNameUse use = *(after - 1);
    if (!Holds(attributes_[use.Attribute].ValueRange, offset))
        return std::nullopt;
    return use;
}

namespace {

bool IsMethodKind(TAnalysis::TNameUse::TKind kind) {
    return kind == TAnalysis::TNameUse::MethodDefinition || kind == TAnalysis::TNameUse::MethodCall;
}

bool IsDefinition(TAnalysis::TNameUse::TKind kind) {
    return kind == TAnalysis::TNameUse::MethodDefinition ||
           kind == TAnalysis::TNameUse::ClassDefinition;
}

} // namespace

// Returns the first definition of the same family (method or class) with the same value. Dotted
// names and empty values have no definition.
std::optional<TRange> TAnalysis::Definition(std::size_t offset) const {
    const auto use = NameUseAt(offset);
    if (!use)
        return std::nullopt;
    const std::string_view name = attributes_[use->Attribute].Value;
    if (name.empty() || !IsPlainName(name))
        return std::nullopt;
    for (const TNameUse& other : names_)
        if (IsDefinition(other.Kind) && IsMethodKind(other.Kind) == IsMethodKind(use->Kind) &&
            attributes_[other.Attribute].Value == name)
            return attributes_[other.Attribute].ValueRange;
    return std::nullopt;
}

// Collects every use of the same family and value in text order. Definition sites are included
// only when asked for.
std::vector<TRange> TAnalysis::References(std::size_t offset, bool withDefinitions) const {
    std::vector<TRange> found;
    const auto use = NameUseAt(offset);
    if (!use)
        return found;
    const std::string_view name = attributes_[use->Attribute].Value;
    if (name.empty() || !IsPlainName(name))
        return found;
    for (const TNameUse& other : names_)
        if (IsMethodKind(other.Kind) == IsMethodKind(use->Kind) &&
            (withDefinitions || !IsDefinition(other.Kind)) &&
            attributes_[other.Attribute].Value == name)
            found.push_back(attributes_[other.Attribute].ValueRange);
    return found;
}

// Errors come first: nothing to rename, then a dotted family name, then an invalid new name. On
// success the edits cover every reference and every definition.
TRenameResult TAnalysis::Rename(std::size_t offset, std::string_view newName) const {
    TRenameResult result;
    const auto use = NameUseAt(offset);
    if (!use || attributes_[use->Attribute].Value.empty()) {
        result.Error = TextRenameNothing;
        return result;
    }
    if (!IsPlainName(attributes_[use->Attribute].Value)) {
        result.Error = TextRenameFamily;
        return result;
    }
    // A new name must stay a plain name inside its quotes.
    const bool valid = !newName.empty() && std::none_of(newName.begin(), newName.end(), [](char c) {
        return IsSpace(c) || static_cast<unsigned char>(c) < 0x20 ||
               std::strchr(".<>&\"'", c) != nullptr;
    });
    if (!valid) {
        result.Error = kiv::Format(TextRenameInvalid, {newName});
        return result;
    }
    for (const TRange& range : References(offset, true))
        result.Edits.push_back({range, std::string(newName)});
    return result;
}

// Builds the symbol tree in two steps. A forward pass over elements makes a flat list of outlined
// elements, in which parents come before children. A backward pass then moves each finished
// subtree into its parent. Symbols past MaxOutlineDepth or MaxOutlineSymbols are cut and folded
// into one "more" entry under their nearest shown ancestor.
std::vector<TSymbol> TAnalysis::Outline() const {
    static constexpr std::string_view Kinds[] = {"program",   "class",  "object",
                                                 "interface", "method", "property"};
    // Each element's nearest outlined element, itself included.
    std::vector<int> owner(elements_.size(), -1);
    constexpr int Shown = -1;
    constexpr int NoAnchor = -2;
    struct TFlat {
        TSymbol Symbol;
        int Parent;
        int Depth;
        // The nearest shown symbol above a cut one: Shown for a shown one,
        // NoAnchor for one cut at the top.
        int Anchor;
        std::optional<TSymbol> More; // stands for the cut descendants
    };
    std::vector<TFlat> flat;
    std::optional<TSymbol> rootMore; // stands for cut symbols at the top
    int shown = 0;
    for (std::size_t e = 0; e < elements_.size(); ++e) {
        const TElementNode& element = elements_[e];
        // Elements that are not outlined inherit their parent's owner, so an outlined descendant
        // still finds its nearest outlined ancestor.
        const int parentOwner = element.Parent >= 0 ? owner[element.Parent] : -1;
        owner[e] = parentOwner;
        if (element.InComment ||
            std::find(std::begin(Kinds), std::end(Kinds), element.Name) == std::end(Kinds))
            continue;
        const int depth = parentOwner >= 0 ? flat[parentOwner].Depth + 1 : 0;
        owner[e] = static_cast<int>(flat.size());
        // A cut entry still gets a flat slot, so its descendants see its depth and anchor. Suppose
        // shown A is at 0, cut B is under A and cut C is under B. B's anchor is 0, and C takes B's
        // anchor, also 0. Both fold into A's More, whose range stretches to the farthest End.
        if (depth >= MaxOutlineDepth || shown >= MaxOutlineSymbols) {
            // Under the nearest shown symbol, which a cut parent already knows.
            const int anchor = parentOwner < 0                     ? NoAnchor
                               : flat[parentOwner].Anchor == Shown ? parentOwner
                                                                   : flat[parentOwner].Anchor;
            std::optional<TSymbol>& more = anchor == NoAnchor ? rootMore : flat[anchor].More;
            if (!more) {
                more.emplace();
                more->Name = TextOutlineMore;
                more->Range = {element.Begin, element.End};
                more->SelectionRange = element.NameRange;
            }
            more->Range.End = std::max(more->Range.End, element.End);
            flat.push_back({{}, parentOwner, depth, anchor, std::nullopt});
            continue;
        }
        ++shown;
        TSymbol symbol;
        symbol.Kind = element.Name;
        symbol.Range = {element.Begin, element.End};
        symbol.SelectionRange = element.NameRange;
        for (int a = element.FirstAttribute; a < element.FirstAttribute + element.AttributeCount;
             ++a)
            if (attributes_[a].Name == "name") {
                symbol.Name = std::string(attributes_[a].Value);
                symbol.SelectionRange = attributes_[a].ValueRange;
            }
        flat.push_back({std::move(symbol), parentOwner, depth, Shown, std::nullopt});
    }
    // Children come after their parents: gather from the last.
    std::vector<TSymbol> roots;
    if (rootMore)
        roots.push_back(std::move(*rootMore));
    // Every child has a higher flat index than its parent, so by the time an item is reached, all
    // of its children have been pushed in reverse. Reversing restores text order, and the "more"
    // entry goes last. Cut entries are never emitted.
    for (std::size_t i = flat.size(); i-- > 0;) {
        TFlat& item = flat[i];
        if (item.Anchor != Shown)
            continue;
        std::reverse(item.Symbol.Children.begin(), item.Symbol.Children.end());
        if (item.More)
            item.Symbol.Children.push_back(std::move(*item.More));
        if (item.Parent >= 0)
            flat[item.Parent].Symbol.Children.push_back(std::move(item.Symbol));
        else
            roots.push_back(std::move(item.Symbol));
    }
    // Roots were gathered in reverse, so rootMore, pushed first, ends up last.
    std::reverse(roots.begin(), roots.end());
    return roots;
}

std::vector<TCompletion> TAnalysis::Complete(std::size_t offset) const {
    std::vector<TCompletion> result;
    // A caret past the end is clamped. Inside comments, CDATA, processing instructions and
    // document types there are no completions.
    offset = std::min(offset, text_.size());
    if (InMarkup(offset))
        return result;
    const std::string_view s = text_;
    const std::size_t lt = offset == 0 ? std::string_view::npos : s.rfind('<', offset - 1);
    const std::size_t gt = offset == 0 ? std::string_view::npos : s.rfind('>', offset - 1);
    // The caret is inside a tag when the nearest '<' before it comes after the nearest '>'. In "<a
    // x", with no '>', it is in a tag.
    const bool inTag = lt != std::string_view::npos && (gt == std::string_view::npos || gt < lt);

    // Offers the children declared for the owner, or the root elements at top level. Opaque or
    // undeclared owners get none.
    auto addChildren = [&](int ownerElement, std::string_view prefix, TRange replace) {
        std::span<const TChildDecl> children = RootElements();
        if (ownerElement >= 0) {
            const TElementDecl* decl = FindElement(elements_[ownerElement].Name);
            if (decl == nullptr || decl->Opaque)
                return;
            children = decl->Children;
        }
        for (const TChildDecl& child : children) {
            const TElementDecl* decl = FindElement(child.Name);
            result.push_back({TCompletionKind::Element, std::string(child.Name),
                              std::string(prefix) + std::string(child.Name),
                              decl ? std::string(decl->Description) : std::string(), replace});
        }
    };
    auto addClosing = [&](int ownerElement, std::string_view prefix, TRange replace) {
        if (ownerElement < 0)
            return;
        const std::string name(elements_[ownerElement].Name);
        result.push_back({TCompletionKind::ClosingTag, "</" + name + ">",
                          std::string(prefix) + name + ">", TextDetailClosing, replace});
    };

    // Between tags, offers "<child" entries. It also offers the closing tag when the owner has not
    // been closed.
    if (!inTag) {
        const int owner = ContentOwnerAt(offset);
        addChildren(owner, "<", {offset, offset});
        if (owner >= 0 && !elements_[owner].Closed)
            addClosing(owner, "</", {offset, offset});
        return result;
    }
    if (lt + 1 < s.size() && (s[lt + 1] == '!' || s[lt + 1] == '?'))
        return result;
    const int owner = ContentOwnerAt(lt);
    // After "</na", offers the owner's closing tag, replacing what was typed after "</", as long
    // as only name characters were typed.
    if (lt + 1 < offset && s[lt + 1] == '/') {
        const std::string_view typed = s.substr(lt + 2, offset - lt - 2);
        if (std::all_of(typed.begin(), typed.end(), IsNameChar))
            addClosing(owner, "", {lt + 2, offset});
        return result;
    }
    std::size_t at = lt + 1;
    while (at < offset && IsNameChar(s[at]))
        ++at;
    // Only a name has been typed: offer element names over it. A bare "<" also offers "/name>" for
    // closing.
    if (at == offset) {
        addChildren(owner, "", {lt + 1, offset});
        if (at == lt + 1)
            addClosing(owner, "/", {lt + 1, offset});
        return result;
    }
    const std::string_view elementName = s.substr(lt + 1, at - lt - 1);
    const TElementDecl* decl = FindElement(elementName);
    if (decl == nullptr)
        return result;

    // Walk the attributes typed before the offset.
    std::set<std::string_view> given;
    std::string_view current; // the attribute whose value holds the offset
    std::size_t valueStart = 0;
    std::size_t nameStart = offset; // of an attribute name being typed
    // Each complete name goes into given. The walk stops at a name that runs up to the caret, or
    // at a quote that is still open at the caret, which means the caret is inside that attribute's
    // value.
    while (at < offset) {
        if (IsSpace(s[at])) {
            ++at;
            continue;
        }
        const std::size_t begin = at;
        while (at < offset && IsNameChar(s[at]))
            ++at;
        if (at == begin) {
            ++at;
            continue;
        }
        const std::string_view name = s.substr(begin, at - begin);
        if (at == offset) {
            nameStart = begin;
            break;
        }
        given.insert(name);
        while (at < offset && IsSpace(s[at]))
            ++at;
        if (at >= offset || s[at] != '=')
            continue;
        ++at;
        while (at < offset && IsSpace(s[at]))
            ++at;
        if (at >= offset || (s[at] != '"' && s[at] != '\''))
            continue;
        const char quote = s[at];
        const std::size_t close = s.find(quote, at + 1);
        if (close == std::string_view::npos || close >= offset) {
            current = name;
            valueStart = at + 1;
            break;
        }
        at = close + 1;
    }

    // Inside a value, it offers the type's enumerated values. For method and class references, it
    // also offers every defined name, sorted and without duplicates through the set.
    if (current.data() != nullptr) {
        const TRange replace{valueStart, offset};
        const TAttributeDecl* attribute = decl->FindAttribute(current);
        if (attribute != nullptr)
            for (std::string_view value : EnumeratedValues(attribute->Type))
                result.push_back({TCompletionKind::Value, std::string(value), std::string(value),
                                  std::string(ValueTypeName(attribute->Type)), replace});
        const bool method = elementName == "call" && current == "method";
        const bool klass =
            (elementName == "class" && current == "pclass") ||
            ((elementName == "object" || elementName == "program") && current == "class");
        if (method || klass) {
            std::set<std::string_view> names;
            for (const TNameUse& use : names_)
                if (use.Kind == (method ? TNameUse::MethodDefinition : TNameUse::ClassDefinition))
                    names.insert(attributes_[use.Attribute].Value);
            for (std::string_view name : names)
                if (!name.empty())
                    result.push_back({method ? TCompletionKind::Method : TCompletionKind::Class,
                                      std::string(name), std::string(name),
                                      method ? TextDetailMethod : TextDetailClass, replace});
        }
        return result;
    }
    // The whole tag counts: attributes after the offset are given too.
    const auto scanned =
        std::lower_bound(elements_.begin(), elements_.end(), lt,
                         [](const TElementNode& e, std::size_t begin) { return e.Begin < begin; });
    // The scanned element at lt also supplies attributes written after the caret. The one whose
    // name starts at nameStart is being typed, so it is left out.
    if (scanned != elements_.end() && scanned->Begin == lt)
        for (int a = scanned->FirstAttribute; a < scanned->FirstAttribute + scanned->AttributeCount;
             ++a)
            if (attributes_[a].NameRange.Begin != nameStart)
                given.insert(attributes_[a].Name);
    // The insertion is name="". The last field, name length plus 2, is the offset just inside the
    // opening quote, for example 4 for id="".
    for (const TAttributeDecl& attribute : decl->Attributes)
        if (!given.contains(attribute.Name))
            result.push_back({TCompletionKind::Attribute,
                              std::string(attribute.Name),
                              std::string(attribute.Name) + "=\"\"",
                              std::string(ValueTypeName(attribute.Type)),
                              {nameStart, offset},
                              attribute.Name.size() + 2});
    return result;
}

std::optional<THover> TAnalysis::Hover(std::size_t offset) const {
    // Hovering an attribute's name or value explains the attribute. Otherwise the start or end tag
    // name explains the element, and anywhere else nothing is shown.
    const int e = ElementAt(offset);
    if (e < 0)
        return std::nullopt;
    const TElementNode& element = elements_[e];
    const TElementDecl* decl = FindElement(element.Name);
    if (decl == nullptr)
        return std::nullopt;
    for (int a = element.FirstAttribute; a < element.FirstAttribute + element.AttributeCount; ++a) {
        const TAttributeNode& attribute = attributes_[a];
        if (!Holds(attribute.NameRange, offset) && !Holds(attribute.ValueRange, offset))
            continue;
        const TAttributeDecl* attributeDecl = decl->FindAttribute(attribute.Name);
        // An undeclared attribute gives no hover rather than falling back to the element.
        if (attributeDecl == nullptr)
            return std::nullopt;
        std::string text = kiv::Format(
            TextHoverAttribute, {attribute.Name, element.Name, ValueTypeName(attributeDecl->Type),
                                 attributeDecl->Required ? TextHoverRequired : ""});
        if (!attributeDecl->Description.empty())
            text += "\n" + std::string(attributeDecl->Description);
        return THover{std::move(text), {attribute.NameRange.Begin, attribute.ValueRange.End}};
    }
    TRange range;
    // An end name range with End 0 was never set, because the element had no matching end tag.
    if (Holds(element.NameRange, offset))
        range = element.NameRange;
    else if (element.EndNameRange.End > 0 && Holds(element.EndNameRange, offset))
        range = element.EndNameRange;
    else
        return std::nullopt;
    return THover{Describe(*decl), range};
}

// Builds the text as: name and description, the content type, the attributes with their types and
// required marks, then the children as one comma-separated list.
std::string TAnalysis::Describe(const TElementDecl& decl) {
    std::string text = std::string(decl.Name) + " - " + std::string(decl.Description);
    if (!decl.ContentType.empty())
        text += "\n" + kiv::Format(TextHoverContent, {decl.ContentType});
    if (!decl.Attributes.empty()) {
        text += "\n";
        text += TextHoverAttributes;
        for (const TAttributeDecl& attribute : decl.Attributes) {
            text += "\n  " + std::string(attribute.Name) + ": " +
                    std::string(ValueTypeName(attribute.Type));
            if (attribute.Required)
                text += TextHoverRequired;
        }
    }
    if (!decl.Children.empty()) {
        std::string children;
        for (const TChildDecl& child : decl.Children)
            children += (children.empty() ? "" : ", ") + std::string(child.Name);
        text += "\n" + kiv::Format(TextHoverChildren, {children});
    }
    return text;
}

} // namespace zem::language
