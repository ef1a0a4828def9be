/*
 * Converts text to and from numbers and booleans under strict rules, opens or creates an XML
 * configuration document, and gives TKivXmlNode typed readers and writers for child elements.
 * TKivXmlDocument::Open loads FileName. When that fails, it moves an existing unusable file aside
 * with KeepUnusable, which numbers the copies from BadCopies. It then builds a fresh tree with
 * CreateNewDocument and saves it. Node readers look a child up by name, take its non-empty text
 * and parse it with the kiv TextTo* functions; writers format a value and set it only on elements
 * without child elements. The IKivXmlNode methods run these same helpers on the wrapped Node
 * inside SafeCall, and progress goes to the optional MessageSink through Message.
 */
#include "unXml3.h"

#include "unCodec1251.h"

#include "unAtomicFile.h"
#include "unKivAssert.h"
#include "unKivGlobals.h"
#include "unXmlDocument.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/stat.h>

using kiv::EKivError;
using kiv::Ptr;
using kiv::Result;
using kiv::SafeCall;
using kiv::Status;

namespace kiv {

namespace {

// Sets digit only when the character is a hexadecimal digit of either case, so 'C' and 'c' both
// give 12; otherwise digit is left untouched and the answer is false.
bool IsHexDigit(char c, unsigned& digit) {
    if (c >= '0' && c <= '9')
        digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
        digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        digit = static_cast<unsigned>(c - 'A' + 10);
    else
        return false;
    return true;
}

// The integer rule over `bits` bits (32 or 64); the result as a bit pattern.
bool ParseInteger(std::string_view text, unsigned bits, std::uint64_t& pattern) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    // Only spaces are skipped, and only in front. Any later character that is not a digit of the
    // chosen base fails the digit loop below, so trailing spaces are rejected.
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    // The sign comes before the prefix, so "-$10" and "-0x10" are accepted. "0x", "$", "x" and "X"
    // all switch to base 16.
    if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    } else if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    }
    // Empty text, spaces only, or a lone sign or prefix has no digits and fails here.
    if (i == n)
        return false;
    const std::uint64_t allBits = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    const std::uint64_t signBit = std::uint64_t{1} << (bits - 1);
    // Hexadecimal may use every bit; decimal stays within the signed range.
    const std::uint64_t limit = hex ? allBits : (negative ? signBit : signBit - 1);
    const unsigned base = hex ? 16 : 10;
    std::uint64_t magnitude = 0;
    for (; i < n; ++i) {
        unsigned digit = 0;
        // In hex mode IsHexDigit fills digit; in decimal mode only the range is checked here and
        // digit is set just below.
        if (hex ? !IsHexDigit(text[i], digit) : (text[i] < '0' || text[i] > '9'))
            return false;
        if (!hex)
            digit = static_cast<unsigned>(text[i] - '0');
        // Checks before multiplying: magnitude * base + digit stays within limit exactly when
        // magnitude is at most (limit - digit) / base, so the running value can never wrap.
        if (magnitude > (limit - digit) / base)
            return false;
        magnitude = magnitude * base + digit;
    }
    // Negation wraps modulo 2^64 and the mask keeps the low bits, so "-1" with 32 bits gives
    // 0xFFFFFFFF.
    pattern = (negative ? std::uint64_t{0} - magnitude : magnitude) & allBits;
    return true;
}

// Checks the number grammar and answers the part from_chars takes (no "+").
bool NumberText(std::string_view text, std::string_view& number) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    // Leading spaces are dropped from the answered slice; trailing characters of any kind are
    // refused at the end.
    while (i < n && text[i] == ' ')
        ++i;
    std::size_t start = i;
    // A '+' is left out of the answered text because from_chars does not take it, while a '-'
    // stays in.
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '+')
            start = i + 1;
        ++i;
    }
    std::size_t digits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        ++i;
        ++digits;
    }
    // Digits before and after the point count together, so ".5" and "5." pass but a lone "." has
    // no digits and fails.
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    // An exponent needs at least one digit: "1e" and "1e+" fail, "1e+3" passes.
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        std::size_t exponentDigits = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return false;
    }
    if (i != n)
        return false;
    number = text.substr(start);
    return true;
}

template <class T> bool ParseFloat(std::string_view text, T& value) {
    std::string_view number;
    if (!NumberText(text, number))
        return false;
    // from_chars wants a digit before a decimal point.
    std::string normal;
    normal.reserve(number.size() + 1);
    const std::size_t point = number.find('.');
    // Example: "-.5" has its point at index 1 after '-', so it becomes "-0.5"; "2.5" already has a
    // digit before the point and is copied unchanged.
    if (point != std::string_view::npos &&
        (point == 0 || number[point - 1] < '0' || number[point - 1] > '9')) {
        normal.append(number.substr(0, point));
        normal += '0';
        normal.append(number.substr(point));
    } else {
        normal.append(number);
    }
    T parsed{};
    const char* end = normal.data() + normal.size();
    auto [ptr, ec] = std::from_chars(normal.data(), end, parsed, std::chars_format::general);
    // A value out of range for T, an infinity, or text that from_chars did not use up all count as
    // failure. For float, "1e39" fails even though it passes the grammar.
    if (ec != std::errc() || ptr != end || !std::isfinite(parsed))
        return false;
    // The output is written only on success, so a caller's prior value survives a failed parse.
    value = parsed;
    return true;
}

} // namespace

// The 32-bit pattern is taken as signed, so "$FFFFFFFF" and "-1" both give -1.
bool TextToInt32(std::string_view text, std::int32_t& value) {
    std::uint64_t pattern = 0;
    if (!ParseInteger(text, 32, pattern))
        return false;
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(pattern));
    return true;
}

// Same grammar with 64 bits: decimal stays within the signed range, and hex may use all 64 bits
// and reads back as negative.
bool TextToInt64(std::string_view text, std::int64_t& value) {
    std::uint64_t pattern = 0;
    if (!ParseInteger(text, 64, pattern))
        return false;
    value = static_cast<std::int64_t>(pattern);
    return true;
}

// Accepts the NumberText grammar with leading spaces and optional sign, point and exponent; no hex
// and no trailing spaces.
bool TextToDouble(std::string_view text, double& value) {
    return ParseFloat(text, value);
}

bool TextToSingle(std::string_view text, float& value) {
    return ParseFloat(text, value);
}

// The tries go in order: the words true and false, then the integer rule, then the float rule. So
// "0x10" gives true, "0.0" gives false and "yes" fails.
bool TextToBool(std::string_view text, bool& value) {
    if (SameAsciiNoCase(text, "true")) {
        value = true;
        return true;
    }
    if (SameAsciiNoCase(text, "false")) {
        value = false;
        return true;
    }
    std::int64_t integer = 0;
    if (TextToInt64(text, integer)) {
        value = integer != 0;
        return true;
    }
    double number = 0;
    if (TextToDouble(text, number)) {
        value = number != 0;
        return true;
    }
    return false;
}

// Non-finite values are refused, matching ParseFloat, which will not read them back. to_chars with
// no format writes the shortest text that reads back to the same double.
bool DoubleToText(double value, std::string& text) {
    if (!std::isfinite(value))
        return false;
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc())
        return false;
    text.assign(buf, ptr);
    return true;
}

// Same rule as DoubleToText for float; a float's text is also shortest for float precision, so it
// may read back differently as a double.
bool SingleToText(float value, std::string& text) {
    if (!std::isfinite(value))
        return false;
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc())
        return false;
    text.assign(buf, ptr);
    return true;
}

} // namespace kiv

// --- TKivXmlDocument ----------------------------------------------------------------

TKivXmlDocument::TKivXmlDocument(std::string fileName, std::string rootName,
                                 TMessageSink messageSink)
    : FileName(std::move(fileName)), RootName(std::move(rootName)),
      MessageSink(std::move(messageSink)) {
}

namespace {

// The copies of unusable files: "<file>.bad" is number 0, "<file>.bad.<n>" number n.
std::vector<std::pair<unsigned long, std::string>> BadCopies(const std::string& fileName) {
    namespace fs = std::filesystem;
    std::vector<std::pair<unsigned long, std::string>> copies;
    const fs::path path(fileName);
    // The match is on the bare file name plus BadFileSuffix; the folder is searched separately.
    const std::string base = path.filename().string() + TKivXmlDocument::BadFileSuffix;
    std::error_code ec;
    // A bare file name searches ".". An error opening or stepping the folder ends the loop and
    // returns what was gathered so far.
    fs::directory_iterator it(path.has_parent_path() ? path.parent_path() : fs::path("."), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == base) {
            copies.emplace_back(0, it->path().string());
            continue;
        }
        // Needs base, a dot and at least one more character; "<base>." alone is skipped.
        if (name.size() <= base.size() + 1 || name.compare(0, base.size() + 1, base + ".") != 0)
            continue;
        const std::string number = name.substr(base.size() + 1);
        // At most nine digits keeps stoul within range. "007" and "7" both give 7, so two entries
        // may share a number.
        if (number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
            continue;
        copies.emplace_back(std::stoul(number), it->path().string());
    }
    // Pairs sort by number and then path, so back() holds the highest number and the front entries
    // are the lowest-numbered ones.
    std::sort(copies.begin(), copies.end());
    return copies;
}

// Moves the file (a link itself, not what it points at) to a name of its own
// after every earlier copy, then removes the oldest copies beyond the bound.
// Answers the new name; raises when the file cannot be moved.
std::string KeepUnusable(const std::string& fileName) {
    const auto copies = BadCopies(fileName);
    unsigned long number = copies.empty() ? 0 : copies.back().first + 1;
    std::string kept;
    int err = EEXIST;
    // Up to 100 names are tried, moving to the next number only while the target already exists.
    // Any other error stops the loop at once.
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt, ++number) {
        kept = fileName + TKivXmlDocument::BadFileSuffix +
               (number == 0 ? std::string() : "." + std::to_string(number));
        // Never over an earlier copy, even one another process has just made.
        const int moved =
            ::renameat2(AT_FDCWD, fileName.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE);
        // errno is read straight after the call, before anything else can change it.
        err = moved == 0 ? 0 : errno;
        // A file system without that guard: look first.
        if (err == EINVAL || err == ENOSYS) {
            struct stat st {};
            // Anything at the target counts as taken, even a dangling link, because lstat does not
            // follow it.
            if (::lstat(kept.c_str(), &st) == 0)
                err = EEXIST;
            else
                err = ::rename(fileName.c_str(), kept.c_str()) == 0 ? 0 : errno;
        }
    }
    // After 100 taken names, or any other failure, the last name tried and the last error go into
    // the message.
    if (err != 0)
        throw EKivError("Cannot keep \"" + fileName + "\" as \"" + kept +
                        "\": " + std::strerror(err));
    // The listing is taken again so copies made meanwhile by others are counted too.
    auto all = BadCopies(fileName);
    // Removes the lowest-numbered entries beyond MaxBadCopies, never the copy just made. With a
    // bound of 5 and 7 entries, entries 0 and 1 go. Removal errors are ignored.
    for (std::size_t i = 0; i + TKivXmlDocument::MaxBadCopies < all.size(); ++i)
        if (all[i].second != kept)
            (void)::unlink(all[i].second.c_str());
    return kept;
}

// Uses lstat, so the link itself is examined. A missing name gives false.
bool IsLink(const std::string& fileName) {
    struct stat st {};
    return ::lstat(fileName.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

bool TKivXmlDocument::Open() {
    namespace fs = std::filesystem;
    // Problem and KeptAs describe only the latest Open, so they are cleared first.
    Problem.clear();
    KeptAs.clear();
    std::string folder;
    std::string folderError;
    // The folder is made before loading. A failure is only recorded here and raised later, just
    // before saving, if the folder is still missing then.
    if (!FileName.empty()) {
        folder = fs::path(FileName).parent_path().string();
        if (!kiv::ForceFolders(folder))
            folderError = "Cannot create the folder \"" + folder + "\": " + std::strerror(errno);
    }
    // An existing Document object is reused across calls; only a missing one is created.
    if (!Document)
        Document = NewXMLDocument();
    // With no file name the document lives in memory only: nothing is loaded or saved.
    if (FileName.empty()) {
        CreateNewDocument();
        return true;
    }
    // Each name RemoveStaleSaveFiles returns is reported as a warning before the file is loaded.
    for (const std::string& temp : kiv::RemoveStaleSaveFiles(FileName))
        Message(mcGeneral, mtWarning, TextStaleRemoved, {temp});
    std::string loadError;
    // Only EKivError from loading is turned into loadError; any other exception leaves Open.
    try {
        Document->LoadFromFile(FileName);
        const Ptr<IXMLNode> root = Document->DocumentElement();
        // The root checks apply only when RootName is set. A root with another name is refused
        // only when FileName is a link; a plain file keeps whatever root it has.
        if (!RootName.empty() && !root)
            loadError = "\"" + FileName + "\" has no root element";
        else if (!RootName.empty() && IsLink(FileName) && root->NodeName() != RootName)
            // Only a link may lead to another program's file: it is written
            // through only when it leads to a configuration.
            loadError = "\"" + FileName + "\" is a link to a file whose root element is \"" +
                        root->NodeName() + "\", not \"" + RootName + "\"";
    } catch (const EKivError& e) {
        loadError = e.what();
    }
    // On success the loaded tree is kept and bound to FileName; nothing is written.
    if (loadError.empty()) {
        Document->SetFileName(FileName);
        return true;
    }
    Message(mcGeneral, mtError, TextOpenError, {FileName});
    // A file that is there but cannot be used (a hand-edited file that does
    // not parse, another program's file behind a link) is kept, never
    // overwritten or written through; a folder in its place stays as it is.
    struct stat st {};
    // Only something that exists and is not a folder is moved aside; a missing file goes straight
    // to a new document. lstat means a link, even a dangling one, is moved itself. KeepUnusable
    // may raise, and then Open raises too.
    if (::lstat(FileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        KeptAs = KeepUnusable(FileName);
        Problem = kiv::Format(TextKeptAs, {loadError, KeptAs});
        Message(mcGeneral, mtWarning, TextKeptAs, {loadError, KeptAs});
    }
    // The new tree is saved at once so FileName exists afterwards. Every path that does not raise
    // returns true.
    CreateNewDocument();
    Message(mcGeneral, mtInfo, TextSaving);
    Document->SetFileName(FileName);
    // The deferred folder error is raised only when the folder is still absent; otherwise saving
    // goes ahead.
    if (!folderError.empty() && !kiv::FolderExists(folder))
        throw EKivError(folderError);
    Document->SaveToFile(FileName);
    return true;
}

// Called for an empty FileName or after a failed load. Its settings (Windows-1251, version 1.0,
// two-space indent) shape every file saved from a new document.
void TKivXmlDocument::CreateNewDocument() {
    if (!Document)
        Document = NewXMLDocument();
    Message(mcGeneral, mtInfo, TextCreating);
    Document->SetFileName("");
    Message(mcGeneral, mtInfo, TextActivating);
    // Always a fresh, empty tree, even when an earlier Open loaded one.
    Document->SetActive(false);
    Document->SetActive(true);
    Message(mcGeneral, mtInfo, TextEncoding);
    Document->SetEncoding("Windows-1251");
    Message(mcGeneral, mtInfo, TextVersion);
    Document->SetVersion("1.0");
    Message(mcGeneral, mtInfo, TextIndent);
    Document->SetIndentUnit("  ");
    Message(mcGeneral, mtInfo, TextRoot);
    // With no RootName the tree stays without a root element and TextChildren is not reported.
    if (RootName.empty())
        return;
    Document->AddChild(RootName);
    Message(mcGeneral, mtInfo, TextChildren);
}

bool TKivXmlDocument::Message(TMessageCategory category, TMessageType type,
                              const std::string& format, const kiv::FormatArgs& args) {
    // With no sink every message is dropped and the answer is false.
    if (!MessageSink)
        return false;
    try {
        const std::string text = kiv::Format(format, args);
        const Result<int> answer =
            MessageSink(kiv::CategoryCode(category), kiv::TypeCode(type), text);
        // True only when the sink returns an ok Result with a positive value; an answer of 0 or an
        // error gives false.
        return answer.ok() && answer.value_or(0) > 0;
    } catch (...) {
        // A failing sink must not reach the document that reports.
        kiv::NoteSwallowed("TKivXmlDocument::Message");
        return false;
    }
}

// --- TKivXmlNode: static readers and writers ------------------------------------------

namespace {

// The node's single, non-empty text.
bool NodeText(const Ptr<IXMLNode>& node, std::string& text) {
    // A missing node, empty text or a std::exception from Text all give false, so empty elements
    // read as absent and the Def readers fall back to their defaults.
    if (!node)
        return false;
    try {
        std::string own = node->Text();
        if (own.empty())
            return false;
        text = std::move(own);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Parses into a temporary and assigns only on success. The Def readers rely on this when they pass
// their default as the output.
template <class T, class Parse>
bool ReadNodeValue(const Ptr<IXMLNode>& node, T& value, Parse parse) {
    std::string text;
    if (!NodeText(node, text))
        return false;
    T parsed{};
    if (!parse(text, parsed))
        return false;
    value = parsed;
    return true;
}

// Looks the child up and reads it; every failure gives false.
template <class T, class Read>
bool ReadChildValue(const Ptr<IXMLNode>& section, const std::string& name, T& value, Read read) {
    if (!section)
        return false;
    try {
        // Unlike ReadBool and ReadString, a failure of FindElement itself is caught here and
        // becomes false.
        const Ptr<IXMLNode> child = section->FindElement(name);
        return child && read(child, value);
    } catch (const std::exception&) {
        return false;
    }
}

// Writes text into the named child, adding the child when missing. An element that has child
// elements is refused so a section is never replaced by text.
bool WriteValueText(const Ptr<IXMLNode>& section, const std::string& name,
                    const std::string& text) {
    if (!section)
        return false;
    try {
        Ptr<IXMLNode> child = section->FindElement(name);
        bool added = false;
        if (!child) {
            child = section->AddChild(name);
            added = true;
        }
        if (child->HasChildElements())
            return false;
        try {
            child->SetText(text);
        } catch (...) {
            // A text the document cannot hold leaves no empty element behind.
            if (added)
                section->RemoveChild(child);
            // After removing the new child the error is raised again; the outer handler turns a
            // std::exception into false, and any other kind passes on.
            throw;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The same rule as WriteValueText for a node already in hand: no lookup, and never text over child
// elements.
bool WriteNodeOwnText(const Ptr<IXMLNode>& node, const std::string& text) {
    if (!node)
        return false;
    try {
        if (node->HasChildElements())
            return false;
        node->SetText(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

TKivXmlNode::TKivXmlNode(Ptr<IXMLNode> node) : Node(std::move(node)) {
}

// Requests for IXMLNode go to the wrapped node, so the caller gets that node's own interface. A
// null out gives E_Pointer; a missing node clears *out and gives E_NoInterface.
kiv::HResult TKivXmlNode::QueryInterface(const kiv::Guid& iid, void** out) {
    if (iid == IXMLNode::IID) {
        if (!out)
            return kiv::E_Pointer;
        if (!Node) {
            *out = nullptr;
            return kiv::E_NoInterface;
        }
        return Node->QueryInterface(iid, out);
    }
    return TInterfacedObject::QueryInterface(iid, out);
}

void* TKivXmlNode::GetInterface(const kiv::Guid& iid) {
    if (iid == IKivXmlNode::IID)
        return static_cast<IKivXmlNode*>(this);
    return TInterfacedObject::GetInterface(iid);
}

// A null section gives an empty pointer. An existing child is returned before any is added, so
// names are not doubled. Errors from the lookup or the add reach the caller.
Ptr<IXMLNode> TKivXmlNode::FindOrAddChild(const Ptr<IXMLNode>& section, const std::string& name) {
    if (!section)
        return {};
    if (Ptr<IXMLNode> child = section->FindElement(name))
        return child;
    return section->AddChild(name);
}

bool TKivXmlNode::ReadBool(const Ptr<IXMLNode>& section, const std::string& name, bool& value) {
    if (!section)
        return false;
    // A failure of the lookup itself reaches the caller; conversions give false.
    const Ptr<IXMLNode> child = section->FindElement(name);
    return child && ReadNodeBool(child, value);
}

// Accepts the 32-bit integer rule, decimal or hex, through ReadChildValue, which turns every
// failure into false.
bool TKivXmlNode::ReadInteger(const Ptr<IXMLNode>& section, const std::string& name,
                              std::int32_t& value) {
    return ReadChildValue(section, name, value, &TKivXmlNode::ReadNodeInteger);
}

// Reads through the 32-bit reader, so only values in the 32-bit range are read; each is then
// widened.
bool TKivXmlNode::ReadInt64(const Ptr<IXMLNode>& section, const std::string& name,
                            std::int64_t& value) {
    std::int32_t narrow = 0;
    if (!ReadInteger(section, name, narrow))
        return false;
    value = narrow;
    return true;
}

bool TKivXmlNode::ReadSingle(const Ptr<IXMLNode>& section, const std::string& name, float& value) {
    return ReadChildValue(section, name, value, &TKivXmlNode::ReadNodeSingle);
}

bool TKivXmlNode::ReadDouble(const Ptr<IXMLNode>& section, const std::string& name, double& value) {
    return ReadChildValue(section, name, value, &TKivXmlNode::ReadNodeDouble);
}

// As in ReadBool, a failure of the lookup reaches the caller. An empty text gives false.
bool TKivXmlNode::ReadString(const Ptr<IXMLNode>& section, const std::string& name,
                             std::string& value) {
    if (!section)
        return false;
    const Ptr<IXMLNode> child = section->FindElement(name);
    return child && ReadNodeString(child, value);
}

// The child's text goes through TextToDateTime; value is changed only as far as that function
// changes it.
bool TKivXmlNode::ReadDateTime(const Ptr<IXMLNode>& section, const std::string& name,
                               kiv::TDateTime& value) {
    std::string text;
    if (!ReadString(section, name, text))
        return false;
    return kiv::TextToDateTime(text, value);
}

// The default is passed as the output and is changed only by a successful read, so a missing child
// or bad text returns def.
std::int32_t TKivXmlNode::ReadIntegerDef(const Ptr<IXMLNode>& section, const std::string& name,
                                         std::int32_t def) {
    (void)ReadInteger(section, name, def);
    return def;
}

std::int64_t TKivXmlNode::ReadInt64Def(const Ptr<IXMLNode>& section, const std::string& name,
                                       std::int64_t def) {
    (void)ReadInt64(section, name, def);
    return def;
}

std::string TKivXmlNode::ReadStringDef(const Ptr<IXMLNode>& section, const std::string& name,
                                       const std::string& def) {
    // The default is copied first because ReadString writes value only when the child has
    // non-empty text.
    std::string value = def;
    (void)ReadString(section, name, value);
    return value;
}

kiv::TDateTime TKivXmlNode::ReadDateTimeDef(const Ptr<IXMLNode>& section, const std::string& name,
                                            kiv::TDateTime def) {
    (void)ReadDateTime(section, name, def);
    return def;
}

// Writes the words that TextToBool accepts first, so the value reads back unchanged.
bool TKivXmlNode::WriteBool(const Ptr<IXMLNode>& section, const std::string& name, bool value) {
    return WriteValueText(section, name, value ? "true" : "false");
}

bool TKivXmlNode::WriteInteger(const Ptr<IXMLNode>& section, const std::string& name,
                               std::int32_t value) {
    return WriteValueText(section, name, std::to_string(value));
}

// A non-finite float makes SingleToText fail, and then nothing is written or added.
bool TKivXmlNode::WriteSingle(const Ptr<IXMLNode>& section, const std::string& name, float value) {
    std::string text;
    return kiv::SingleToText(value, text) && WriteValueText(section, name, text);
}

bool TKivXmlNode::WriteDouble(const Ptr<IXMLNode>& section, const std::string& name, double value) {
    std::string text;
    return kiv::DoubleToText(value, text) && WriteValueText(section, name, text);
}

bool TKivXmlNode::WriteDateTime(const Ptr<IXMLNode>& section, const std::string& name,
                                kiv::TDateTime value) {
    // NaN and infinities are refused before any text is made.
    if (!std::isfinite(value))
        return false;
    const std::string text = kiv::DateTimeToText(value);
    // A value outside the calendar has no text that reads back.
    kiv::TDateTime check = 0;
    if (!kiv::TextToDateTime(text, check))
        return false;
    return WriteValueText(section, name, text);
}

bool TKivXmlNode::WriteString(const Ptr<IXMLNode>& section, const std::string& name,
                              const std::string& value) {
    return WriteValueText(section, name, value);
}

// Each ReadNode* reader pairs NodeText with one kiv parser; the node's value changes only when
// both succeed.
bool TKivXmlNode::ReadNodeBool(const Ptr<IXMLNode>& node, bool& value) {
    return ReadNodeValue(node, value,
                         [](const std::string& t, bool& v) { return kiv::TextToBool(t, v); });
}

bool TKivXmlNode::ReadNodeInteger(const Ptr<IXMLNode>& node, std::int32_t& value) {
    return ReadNodeValue(
        node, value, [](const std::string& t, std::int32_t& v) { return kiv::TextToInt32(t, v); });
}

bool TKivXmlNode::ReadNodeInt64(const Ptr<IXMLNode>& node, std::int64_t& value) {
    return ReadNodeValue(
        node, value, [](const std::string& t, std::int64_t& v) { return kiv::TextToInt64(t, v); });
}

bool TKivXmlNode::ReadNodeSingle(const Ptr<IXMLNode>& node, float& value) {
    return ReadNodeValue(node, value,
                         [](const std::string& t, float& v) { return kiv::TextToSingle(t, v); });
}

bool TKivXmlNode::ReadNodeDouble(const Ptr<IXMLNode>& node, double& value) {
    return ReadNodeValue(node, value,
                         [](const std::string& t, double& v) { return kiv::TextToDouble(t, v); });
}

bool TKivXmlNode::ReadNodeString(const Ptr<IXMLNode>& node, std::string& value) {
    return NodeText(node, value);
}

// --- TKivXmlNode: IKivXmlNode ------------------------------------------------------------

namespace {

// Reads a 32-bit value and narrows or widens it only when the read succeeded.
template <class T, class Read> bool ReadThrough32(T& value, Read read) {
    // The value is cast as it stands, so "$FFFFFFFF" reads as -1 and lands in a uint32 as
    // 4294967295, while 300 lands in a uint8 as 44.
    std::int32_t wide = 0;
    if (!read(wide))
        return false;
    value = static_cast<T>(wide);
    return true;
}

} // namespace

// Spare text is always empty, and SetSpareText accepts any text and keeps none of it.
Result<std::string> TKivXmlNode::GetSpareText() {
    return std::string();
}

Status TKivXmlNode::SetSpareText(const std::string&) {
    return Status::Ok();
}

// A missing node or empty text gives an empty string rather than an error.
Result<std::string> TKivXmlNode::GetNodeText() {
    return SafeCall([&] {
        std::string text;
        (void)NodeText(Node, text);
        return text;
    });
}

Result<bool> TKivXmlNode::TextToBool(bool& value) {
    return SafeCall([&] { return ReadNodeBool(Node, value); });
}

Result<bool> TKivXmlNode::TextToDouble(double& value) {
    return SafeCall([&] { return ReadNodeDouble(Node, value); });
}

Result<bool> TKivXmlNode::TextToInteger(std::int32_t& value) {
    return SafeCall([&] { return ReadNodeInteger(Node, value); });
}

// The text must fit the 32-bit rule; the result is then widened to 64 bits.
Result<bool> TKivXmlNode::TextToInt64(std::int64_t& value) {
    return SafeCall([&] {
        return ReadThrough32(value, [&](std::int32_t& v) { return ReadNodeInteger(Node, v); });
    });
}

Result<bool> TKivXmlNode::TextToLongInt(std::int32_t& value) {
    return SafeCall([&] { return ReadNodeInteger(Node, value); });
}

Result<bool> TKivXmlNode::TextToString(std::string& value) {
    return SafeCall([&] { return ReadNodeString(Node, value); });
}

// Reads a 32-bit value and casts it to a byte, so only the low eight bits are kept.
Result<bool> TKivXmlNode::TextToByte(std::uint8_t& value) {
    return SafeCall([&] {
        return ReadThrough32(value, [&](std::int32_t& v) { return ReadNodeInteger(Node, v); });
    });
}

// All the node-text writers use WriteNodeOwnText, which gives false on a node with child elements
// and sets nothing.
Result<bool> TKivXmlNode::SetNodeText(const std::string& value) {
    return SafeCall([&] { return WriteNodeOwnText(Node, value); });
}

Result<bool> TKivXmlNode::BoolToText(bool value) {
    return SafeCall([&] { return WriteNodeOwnText(Node, value ? "true" : "false"); });
}

Result<bool> TKivXmlNode::DoubleToText(double value) {
    return SafeCall([&] {
        std::string text;
        return kiv::DoubleToText(value, text) && WriteNodeOwnText(Node, text);
    });
}

Result<bool> TKivXmlNode::IntegerToText(std::int32_t value) {
    return SafeCall([&] { return WriteNodeOwnText(Node, std::to_string(value)); });
}

Result<bool> TKivXmlNode::StringToText(const std::string& value) {
    return SafeCall([&] { return WriteNodeOwnText(Node, value); });
}

Result<bool> TKivXmlNode::ByteToText(std::uint8_t value) {
    return SafeCall([&] { return WriteNodeOwnText(Node, std::to_string(value)); });
}

Result<bool> TKivXmlNode::ReadChildBool(const std::string& name, bool& value) {
    return SafeCall([&] { return ReadBool(Node, name, value); });
}

Result<bool> TKivXmlNode::ReadChildDateTime(const std::string& name, kiv::TDateTime& value) {
    return SafeCall([&] { return ReadDateTime(Node, name, value); });
}

Result<bool> TKivXmlNode::ReadChildDouble(const std::string& name, double& value) {
    return SafeCall([&] { return ReadDouble(Node, name, value); });
}

// The child-reading wrappers narrow through ReadThrough32, so a value that fits 32 bits but not
// the target keeps only its low bits.
Result<bool> TKivXmlNode::ReadChildShortInt(const std::string& name, std::int8_t& value) {
    return SafeCall([&] {
        return ReadThrough32(value, [&](std::int32_t& v) { return ReadInteger(Node, name, v); });
    });
}

Result<bool> TKivXmlNode::ReadChildSmallInt(const std::string& name, std::int16_t& value) {
    return SafeCall([&] {
        return ReadThrough32(value, [&](std::int32_t& v) { return ReadInteger(Node, name, v); });
    });
}

Result<bool> TKivXmlNode::ReadChildInteger(const std::string& name, std::int32_t& value) {
    return SafeCall([&] { return ReadInteger(Node, name, value); });
}

Result<bool> TKivXmlNode::ReadChildInt64(const std::string& name, std::int64_t& value) {
    return SafeCall([&] { return ReadInt64(Node, name, value); });
}

Result<bool> TKivXmlNode::ReadChildLongInt(const std::string& name, std::int32_t& value) {
    return SafeCall([&] { return ReadInteger(Node, name, value); });
}

Result<bool> TKivXmlNode::ReadChildString(const std::string& name, std::string& value) {
    return SafeCall([&] { return ReadString(Node, name, value); });
}

Result<bool> TKivXmlNode::ReadChildByte(const std::string& name, std::uint8_t& value) {
    return SafeCall([&] {
        return ReadThrough32(value, [&](std::int32_t& v) { return ReadInteger(Node, name, v); });
    });
}

Result<bool> TKivXmlNode::ReadChildWord(const std::string& name, std::uint16_t& value) {
    return SafeCall([&] {
        return ReadThrough32(value, [&](std::int32_t& v) { return ReadInteger(Node, name, v); });
    });
}

Result<bool> TKivXmlNode::ReadChildCardinal(const std::string& name, std::uint32_t& value) {
    return SafeCall([&] {
        return ReadThrough32(value, [&](std::int32_t& v) { return ReadInteger(Node, name, v); });
    });
}

Result<bool> TKivXmlNode::WriteChildBool(const std::string& name, bool value) {
    return SafeCall([&] { return WriteBool(Node, name, value); });
}

Result<bool> TKivXmlNode::WriteChildDateTime(const std::string& name, kiv::TDateTime value) {
    return SafeCall([&] { return WriteDateTime(Node, name, value); });
}

Result<bool> TKivXmlNode::WriteChildDouble(const std::string& name, double value) {
    return SafeCall([&] { return WriteDouble(Node, name, value); });
}

Result<bool> TKivXmlNode::WriteChildInteger(const std::string& name, std::int32_t value) {
    return SafeCall([&] { return WriteInteger(Node, name, value); });
}

Result<bool> TKivXmlNode::WriteChildInt64(const std::string& name, std::int64_t value) {
    // The value is cast to 32 bits before writing, matching the 32-bit range that ReadChildInt64
    // reads.
    return SafeCall([&] { return WriteInteger(Node, name, static_cast<std::int32_t>(value)); });
}

Result<bool> TKivXmlNode::WriteChildLongInt(const std::string& name, std::int32_t value) {
    return SafeCall([&] { return WriteInteger(Node, name, value); });
}

Result<bool> TKivXmlNode::WriteChildString(const std::string& name, const std::string& value) {
    return SafeCall([&] { return WriteString(Node, name, value); });
}

Result<bool> TKivXmlNode::WriteChildByte(const std::string& name, std::uint8_t value) {
    // The byte is widened to a 32-bit integer and written as decimal text.
    return SafeCall([&] { return WriteInteger(Node, name, value); });
}

// Unlike WriteChildString, this sets text even on a child that has child elements, and a missing
// Node raises instead of giving false.
Result<bool> TKivXmlNode::WriteChildText(const std::string& name, const std::string& value) {
    return SafeCall([&] {
        const Ptr<IXMLNode> child = FindOrAddChild(Node, name);
        if (!child)
            throw EKivError("No configuration node to write \"" + name + "\" into");
        child->SetText(value);
        return true;
    });
}

Result<Ptr<IXMLNode>> TKivXmlNode::FindOrAddChildNode(const std::string& name) {
    return SafeCall([&] { return FindOrAddChild(Node, name); });
}

// Called without SafeCall; ReadChildValue already turns every failure into false.
bool TKivXmlNode::ReadChildSingle(const std::string& name, float& value) {
    return ReadSingle(Node, name, value);
}

// Called without SafeCall; WriteValueText turns a std::exception into false, and a non-finite
// value gives false before any lookup.
bool TKivXmlNode::WriteChildSingle(const std::string& name, float value) {
    return WriteSingle(Node, name, value);
}
