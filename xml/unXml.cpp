/*
 * Implements a small XML tree: text helpers for trimming, escaping and upper-casing, an iterative
 * reader, the child list and the node with its typed accessors. Parse on a node reads the root tag
 * itself, then hands the rest of the input to TKivXmlParser. That parser walks the input once with
 * a stack of open elements, adding children through AddChild and splitting each tag with ParseTag.
 * Child lists hold counted references and free whole subtrees through ReleaseItems, so reading,
 * writing with ToXml and freeing never recurse. Nodes of one tree share an owner that receives
 * their error messages, and the interface methods wrap the plain ones in SafeCall so that a thrown
 * EKivError becomes a failure result.
 */
#include "unXml.h"

#include "unCodec1251.h"

#include "unXml3.h"

#include <cmath>
#include <utility>

using kiv::EKivError;
using kiv::Ptr;
using kiv::Result;
using kiv::SafeCall;
using kiv::Status;

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Cuts flagged blanks and CR LF pairs off both ends of [b, e) until nothing
// more goes. Runs inside the range are left alone.
void TrimRange(std::string_view s, std::size_t& b, std::size_t& e, unsigned flags) {
    for (;;) {
        // An empty or crossed range collapses to b == e, so the caller's substr yields an empty
        // string.
        if (b >= e) {
            b = e;
            return;
        }
        bool removed = false;
        if (flags & kiv::tfLeadingBlanks)
            for (; b < e && s[b] == ' '; ++b)
                removed = true;
        if (flags & kiv::tfTrailingBlanks)
            for (; e > b && s[e - 1] == ' '; --e)
                removed = true;
        // Only one CR LF pair goes from each end per pass, but the loop repeats, so "\r\n \r\n"
        // with both blank flags loses all five characters.
        if (e - b >= 2 && s[b] == '\r' && s[b + 1] == '\n') {
            b += 2;
            removed = true;
        }
        if (e - b >= 2 && s[e - 2] == '\r' && s[e - 1] == '\n') {
            e -= 2;
            removed = true;
        }
        if (!removed)
            return;
    }
}

// Keeps the first blank of every run and drops the blanks right after it: "a   b  " becomes "a b
// ".
std::string CollapseBlankRuns(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] != ' ' || out.empty() || out.back() != ' ')
            out += s[i];
    return out;
}

// Finds a character from a position that only moves forward, remembering the
// last answer so that repeated searches never scan the same text twice.
class TForwardFinder {
public:
    explicit TForwardFinder(char c) : c_(c) {}
    // Needed whenever the searched text changes, since the cached positions belong to the old
    // text.
    void Reset() { valid_ = false; }
    // A cached hit stays right for any start between the cached start and that hit, because no
    // match lies in that span. For '>' in "a>b>c" a search from 0 finds 1, a search from 1 reuses
    // 1, and one from 2 searches again and finds 3. The cache assumes s and end stay the same
    // until Reset.
    std::size_t Find(std::string_view s, std::size_t from, std::size_t end) {
        if (!valid_ || from < from_ || (found_ != npos && from > found_)) {
            found_ = s.substr(0, end).find(c_, from);
            from_ = from;
            valid_ = true;
        }
        return found_ != npos && found_ < end ? found_ : npos;
    }

private:
    char c_;
    bool valid_ = false;
    // Start of the search whose answer is cached in found_.
    std::size_t from_ = 0;
    std::size_t found_ = npos;
};

// Upper case of the letters of Latin, Greek and Cyrillic scripts; other
// characters (and bytes that are not UTF-8) stay as they are.
char32_t UpperChar(char32_t c) {
    // ASCII letters shift down by 0x20: 'q' (0x71) becomes 'Q' (0x51).
    if (c >= 'a' && c <= 'z')
        return c - 0x20;
    if (c < 0x80)
        return c;
    // These lower-case letters sit exactly 0x20 above their capitals, so 0x436 becomes 0x416. The
    // gaps at 0xF7 and 0x3C2 are left out of this rule.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F))
        return c - 0x20;
    // This letter's capital lies outside the 0x00..0xFF block, at 0x178.
    if (c == 0xFF)
        return 0x178;
    // Final sigma maps to the same capital as ordinary sigma.
    if (c == 0x3C2)
        return 0x3A3;
    // These Cyrillic letters have their capitals 0x50 lower, at 0x400..0x40F.
    if (c >= 0x450 && c <= 0x45F)
        return c - 0x50;
    // In these blocks the capitals are even and the lower-case letters odd, so 0x101 gives 0x100
    // while 0x100 stays as it is.
    const bool oddLower = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177) ||
                          (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) ||
                          (c >= 0x4D0 && c <= 0x4FF);
    if (oddLower)
        return (c & 1) ? c - 1 : c;
    // Here the pairing is shifted by one: the capitals are odd, so 0x13A gives 0x139 while 0x139
    // stays.
    const bool evenLower =
        (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E) || (c >= 0x4C1 && c <= 0x4CE);
    if (evenLower)
        return (c & 1) ? c : c - 1;
    return c;
}

std::string UpperText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto byte = static_cast<unsigned char>(s[i]);
        // ASCII bytes go straight through UpperChar without the decoder.
        if (byte < 0x80) {
            out += static_cast<char>(UpperChar(byte));
            ++i;
            continue;
        }
        // Reads one multi-byte sequence starting at i; its Length tells how many bytes to skip
        // afterwards.
        const kiv::TUtf8Char c = kiv::DecodeUtf8(s, i);
        if (!c.Valid) {
            // Not a character: copy the byte.
            out += s[i++];
            continue;
        }
        kiv::AppendUtf8(out, UpperChar(c.Code));
        i += c.Length;
    }
    return out;
}

} // namespace

namespace kiv {

std::string TrimText(std::string_view text, unsigned flags) {
    if (text.empty())
        return {};
    // Cutting the ends never creates a new run, so runs are reduced once.
    std::string s = (flags & tfBlankRuns) ? CollapseBlankRuns(text) : std::string(text);
    std::size_t b = 0, e = s.size();
    TrimRange(s, b, e, flags);
    // With all three flags, "  a  b \r\n" collapses to " a b \r\n" and loses the leading blank and
    // the CR LF pair. A second pass then removes the trailing blank, which gives "a b".
    return s.substr(b, e - b);
}

// Only the two angle brackets are replaced, so text written by ToXml never contains a raw tag
// delimiter; quotes and "&" pass through unchanged.
std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Near the end, compare checks only the shorter rest, so a cut-off "&l" is copied as it
        // stands. A full example: "a&lt;b&gt;" becomes "a<b>".
        if (text.compare(i, 4, "&lt;") == 0) {
            out += '<';
            i += 4;
        } else if (text.compare(i, 4, "&gt;") == 0) {
            out += '>';
            i += 4;
        } else {
            out += text[i++];
        }
    }
    return out;
}

} // namespace kiv

// --- The reader --------------------------------------------------------------------------

// Reads element content with an explicit stack instead of recursion. The input
// is shared by every open element: each step consumes it from `pos_`.
class TKivXmlParser {
public:
    // pos is where reading starts and end is one past the last character read. The parser keeps
    // only a view, so the input must outlive it.
    TKivXmlParser(std::string_view input, std::size_t pos, std::size_t end)
        : in_(input), pos_(pos), end_(end) {}

    // Returns false at once when nothing is left to read. Otherwise the answer is that of the last
    // event handled, since each pop overwrites result: a close tag or running out of input sets
    // true, and a missing ">" sets false. Trace for "<a><b>x</b></a>" after the root tag: at 3 the
    // tag b is pushed; at 7, b gets the text "x" and "/b" pops it; at 11, "/a" pops the root,
    // giving true.
    bool Content(TKivXmlNode1& root, const std::string& closing) {
        if (pos_ >= end_)
            return false;
        struct Frame {
            Ptr<TKivXmlNode1> node;
            std::string closing;
        };
        std::vector<Frame> stack;
        stack.push_back({Ptr<TKivXmlNode1>(&root), closing});
        bool result = false;
        while (!stack.empty()) {
            const Ptr<TKivXmlNode1> node = stack.back().node;
            // pos_ never decreases, so both finders only move forward and the input is scanned
            // about once.
            const std::size_t lt = lt_.Find(in_, pos_, end_);
            if (lt == npos) {
                // The rest is not consumed: every element still open gets it too.
                AppendTail(*node);
                result = true;
                stack.pop_back();
                continue;
            }
            // An element keeps only the text that precedes its latest tag.
            node->AssignText(std::string(in_.substr(pos_, lt - pos_)));
            pos_ = lt + 1;
            const std::size_t gt = gt_.Find(in_, pos_, end_);
            if (gt == npos) {
                // A tag without ">" ends only the innermost element. Its parent goes on searching
                // from just after that "<", so the text that follows becomes the parent's content
                // or tail.
                stack.pop_back();
                result = false;
                node->Message(mcGeneral, mtError, TKivXmlNode1::TextNoClosingContent);
                continue;
            }
            // A "/" right before ">" marks a self-closing tag. The child is added but never
            // pushed, so later text stays with the current element; "<br/>" adds a child named
            // "br".
            if (gt > pos_ && in_[gt - 1] == '/') {
                const std::string_view tag = in_.substr(pos_, gt - 1 - pos_);
                pos_ = gt + 1;
                node->AddChild("")->ParseTag(tag);
                continue;
            }
            const std::string_view tag = in_.substr(pos_, gt - pos_);
            pos_ = gt + 1;
            const std::string& name = stack.back().closing;
            // Only a close tag that exactly matches the innermost open element pops it. Any other
            // tag, a stray "/x" included, becomes a new child named "/x" that waits for "//x".
            if (tag.size() == name.size() + 1 && tag[0] == '/' && tag.substr(1) == name) {
                result = true;
                stack.pop_back();
                continue;
            }
            Ptr<TKivXmlNode1> child = node->AddChild("");
            child->ParseTag(tag);
            // With nothing left the child's content read fails at once; that
            // result is not used.
            if (pos_ >= end_)
                continue;
            // The name is copied before child is moved into the frame.
            std::string childName = child->Name();
            stack.push_back({std::move(child), std::move(childName)});
        }
        return result;
    }

private:
    // Attaches the unread rest of the input to an element. The shared string is built once per
    // position, so every element closed by the end of the input points at the same copy. If the
    // element already had a tail, that tail is folded into text_ first so its text is kept.
    void AppendTail(TKivXmlNode1& node) {
        if (!tail_ || tailPos_ != pos_) {
            tail_ = std::make_shared<const std::string>(in_.substr(pos_, end_ - pos_));
            tailPos_ = pos_;
        }
        if (node.tail_)
            node.text_ += *node.tail_;
        node.tail_ = tail_;
    }

    std::string_view in_;
    std::size_t pos_;
    std::size_t end_;
    TForwardFinder lt_{'<'};
    TForwardFinder gt_{'>'};
    // The last tail built and the position it starts at; both are reused while pos_ has not moved.
    std::shared_ptr<const std::string> tail_;
    std::size_t tailPos_ = 0;
};

// --- TKivXmlOwner ------------------------------------------------------------------------

int TKivXmlOwner::Message(TMessageCategory category, TMessageType type, const std::string& format,
                          const kiv::FormatArgs& args) {
    return OnMessage ? OnMessage(category, type, format, args) : 0;
}

// --- TKivXmlCollection -------------------------------------------------------------------

TKivXmlCollection::TKivXmlCollection(TKivXmlNode1* parent) : parent_(parent) {
}

// Swapping into a local list empties items at once. A node still held elsewhere is only dropped
// from the list and keeps its subtree. A node whose last reference is ours hands its children to
// the work list; it is then destroyed when node goes out of scope, and by that time its own list
// is already empty.
void TKivXmlCollection::ReleaseItems(std::vector<Ptr<TKivXmlNode1>>& items) {
    std::vector<Ptr<TKivXmlNode1>> work;
    work.swap(items);
    while (!work.empty()) {
        Ptr<TKivXmlNode1> node = std::move(work.back());
        work.pop_back();
        if (node->RefCount() != 1)
            continue;
        // Ours is the last reference: take its children before it goes, so that
        // freeing a deep tree never recurses.
        auto& children = node->children_->items_;
        for (auto& child : children)
            work.push_back(std::move(child));
        children.clear();
    }
}

TKivXmlCollection::~TKivXmlCollection() {
    ReleaseItems(items_);
}

// Answers this object for the collection interface's IID and leaves all other IIDs to the base
// class.
void* TKivXmlCollection::GetInterface(const kiv::Guid& iid) {
    if (iid == IKivXmlCollection::IID)
        return static_cast<IKivXmlCollection*>(this);
    return TInterfacedObject::GetInterface(iid);
}

// The walk covers the whole subtree of node; finding this list's parent there means the add would
// close a loop, so adding a node's own grandparent under it throws. Only node itself takes the
// parent's owner, and its descendants keep theirs. A list without a parent throws for neither
// reason and leaves the owner alone.
void TKivXmlCollection::Add(const Ptr<TKivXmlNode1>& node) {
    if (!node)
        throw EKivError("No node to add");
    // A node inside its own subtree would make a cycle that is never freed.
    std::vector<const TKivXmlNode1*> work{node.get()};
    while (!work.empty()) {
        const TKivXmlNode1* n = work.back();
        work.pop_back();
        if (n == parent_)
            throw EKivError("A node cannot become its own descendant");
        for (const auto& child : n->children_->items_)
            work.push_back(child.get());
    }
    if (parent_)
        node->owner_ = parent_->owner_;
    items_.push_back(node);
}

// Names are not checked for repeats. A node made for a list without a parent has no owner, so its
// messages are dropped.
Ptr<TKivXmlNode1> TKivXmlCollection::AddNew(const std::string& name) {
    Ptr<TKivXmlNode1> node =
        kiv::Make<TKivXmlNode1>(parent_ ? parent_->owner_ : std::shared_ptr<TKivXmlOwner>());
    node->name_ = name;
    items_.push_back(node);
    return node;
}

Ptr<TKivXmlNode1> TKivXmlCollection::Find(const std::string& name) const {
    if (name.empty())
        return {};
    for (const auto& node : items_)
        if (node->name_ == name)
            return node;
    return {};
}

// An empty name answers empty, so no unnamed node is ever created here; ChildToSet turns that
// empty answer into a thrown error.
Ptr<TKivXmlNode1> TKivXmlCollection::FindOrAdd(const std::string& name) {
    if (name.empty())
        return {};
    if (Ptr<TKivXmlNode1> node = Find(name))
        return node;
    return AddNew(name);
}

Ptr<TKivXmlNode1> TKivXmlCollection::Get(int index) const {
    if (index < 0 || index >= Count())
        return {};
    return items_[static_cast<std::size_t>(index)];
}

// Matches by address and removes only the first occurrence. The node is moved out before the erase
// so that ReleaseItems can free its subtree without recursion, or only drop this reference when
// the node is held elsewhere.
bool TKivXmlCollection::Remove(const TKivXmlNode1* node) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->get() != node)
            continue;
        Ptr<TKivXmlNode1> removed = std::move(*it);
        items_.erase(it);
        std::vector<Ptr<TKivXmlNode1>> last{std::move(removed)};
        ReleaseItems(last);
        return true;
    }
    return false;
}

void TKivXmlCollection::Clear() {
    ReleaseItems(items_);
}

Result<int> TKivXmlCollection::GetCount() {
    return Count();
}

// Compares through the interface pointer, because a TKivXmlNode1 and its IKivXmlNode1 part may sit
// at different addresses under multiple inheritance.
Result<bool> TKivXmlCollection::RemoveNode(const Ptr<IKivXmlNode1>& node) {
    return SafeCall([&] {
        for (const auto& item : items_)
            if (static_cast<IKivXmlNode1*>(item.get()) == node.get())
                return Remove(item.get());
        return false;
    });
}

Result<Ptr<IKivXmlNode1>> TKivXmlCollection::GetItem(int index) {
    // Out of range, Get answers empty and get() gives null, so the result is an empty pointer.
    return SafeCall([&] { return Ptr<IKivXmlNode1>(Get(index).get()); });
}

// --- TKivXmlNode1 --------------------------------------------------------------------------

TKivXmlNode1::TKivXmlNode1(std::shared_ptr<TKivXmlOwner> owner)
    : children_(kiv::Make<TKivXmlCollection>(this)), owner_(std::move(owner)) {
}

// parent_ is cleared first so that a child list still referenced elsewhere reports no parent.
// Nodes added to it later then take no owner from a node that is gone.
TKivXmlNode1::~TKivXmlNode1() {
    children_->parent_ = nullptr;
    TKivXmlCollection::ReleaseItems(children_->items_);
}

void* TKivXmlNode1::GetInterface(const kiv::Guid& iid) {
    if (iid == IKivXmlNode1::IID)
        return static_cast<IKivXmlNode1*>(this);
    return TInterfacedObject::GetInterface(iid);
}

// Dropping the shared tail makes Text() answer exactly the new text.
void TKivXmlNode1::AssignText(std::string text) {
    text_ = std::move(text);
    tail_.reset();
}

// text_ followed by the reader's shared tail, when one is attached.
std::string TKivXmlNode1::Text() const {
    if (!tail_)
        return text_;
    return text_ + *tail_;
}

// Input without "<" is plain text: it is unescaped and the parse succeeds. Otherwise the text
// before the first "<" is stored and the root tag is split by ParseTag, with a trailing "/"
// dropped. The rest, trimmed of blanks and CR LF pairs at both ends, goes to TKivXmlParser, which
// expects the root's name in the close tag. If the trim leaves nothing, Content answers false.
bool TKivXmlNode1::Parse(std::string_view input) {
    AssignText({});
    const std::size_t lt = input.find('<');
    if (lt == npos) {
        AssignText(kiv::Unescape(input));
        return true;
    }
    AssignText(std::string(input.substr(0, lt)));
    std::size_t pos = lt + 1;
    const std::size_t gt = input.find('>', pos);
    if (gt == npos) {
        Message(mcGeneral, mtError, TextNoClosingRoot);
        return false;
    }
    std::string_view tag = input.substr(pos, gt - pos);
    if (!tag.empty() && tag.back() == '/')
        tag.remove_suffix(1);
    pos = gt + 1;
    ParseTag(tag);
    std::size_t end = input.size();
    TrimRange(input, pos, end, kiv::tfLeadingBlanks | kiv::tfTrailingBlanks);
    // Also after a self-closing root tag: what follows is read as its content.
    TKivXmlParser parser(input, pos, end);
    const std::string closing = name_;
    return parser.Content(*this, closing);
}

// For the tag text a x="1"  y=2 z the name is "a" and x is read from the raw text as "1". The rest
// is collapsed to " y=2 z" and trimmed to "y=2 z". y takes the text up to the next blank, "2", and
// "z", having no "=", ends the loop.
void TKivXmlNode1::ParseTag(std::string_view tag) {
    const std::size_t blank = tag.find(' ');
    // Without a blank the whole tag becomes the name, so an empty tag gives an empty name.
    if (blank == npos) {
        name_ = std::string(tag);
        return;
    }
    name_ = std::string(tag.substr(0, blank));
    // The first attribute is read from the raw text; after it the rest is
    // trimmed with blank runs reduced, which happens once: later trims only cut
    // what the reading left at the front.
    std::string_view buf = tag.substr(blank + 1);
    std::string normal;
    bool normalized = false;
    std::size_t b = 0, e = buf.size();
    TForwardFinder equals('='), quote('"'), space(' ');
    while (b < e) {
        const std::size_t eq = equals.Find(buf, b, e);
        if (eq == npos)
            break;
        std::string attrName(buf.substr(b, eq - b));
        b = eq + 1;
        std::string value;
        if (b < e) {
            // When the closing quote or blank is missing, the value stays empty and b does not
            // move past it.
            if (buf[b] == '"') {
                ++b;
                const std::size_t close = quote.Find(buf, b, e);
                if (close != npos) {
                    value = std::string(buf.substr(b, close - b));
                    b = close + 1;
                }
            } else {
                const std::size_t close = space.Find(buf, b, e);
                if (close != npos) {
                    value = std::string(buf.substr(b, close - b));
                    b = close + 1;
                }
            }
        }
        // The finders are reset because their cached positions refer to the raw buffer, not to the
        // collapsed copy.
        if (!normalized) {
            normal = CollapseBlankRuns(buf.substr(b, e - b));
            buf = normal;
            b = 0;
            e = normal.size();
            equals.Reset();
            quote.Reset();
            space.Reset();
            normalized = true;
        }
        TrimRange(buf, b, e, kiv::tfLeadingBlanks | kiv::tfTrailingBlanks | kiv::tfBlankRuns);
        // Attributes are stored in reading order, so a repeated name keeps the later value: a
        // x="1" x="2" ends with x set to "2".
        SetAttribute(attrName, value);
    }
}

// Works from a stack of steps. An opening step writes the start tag and pushes a closing step
// below the children, which are pushed in reverse so that the first child is written first. A node
// with children writes only those children between its tags, not its own text. An unnamed
// childless node writes nothing, and a childless node with empty text is written as <b />.
// Example: a with k="v" and a child b holding x<y gives <a k="v"><b>x&lt;y</b></a>.
std::string TKivXmlNode1::ToXml() const {
    std::string out;
    struct Step {
        const TKivXmlNode1* node;
        bool closing;
    };
    std::vector<Step> work{{this, false}};
    while (!work.empty()) {
        const Step step = work.back();
        work.pop_back();
        const TKivXmlNode1& n = *step.node;
        if (step.closing) {
            out += "</";
            out += n.name_;
            out += '>';
            continue;
        }
        std::string attributes;
        for (const TAttribute& a : n.attributes_) {
            attributes += ' ';
            attributes += a.Name;
            attributes += "=\"";
            attributes += a.Value;
            attributes += '"';
        }
        const auto& items = n.children_->items_;
        if (!items.empty()) {
            out += '<';
            out += n.name_;
            out += attributes;
            out += '>';
            work.push_back({&n, true});
            for (auto it = items.rbegin(); it != items.rend(); ++it)
                work.push_back({it->get(), false});
            continue;
        }
        if (n.name_.empty())
            continue;
        const std::string text = n.Text();
        out += '<';
        out += n.name_;
        out += attributes;
        if (text.empty()) {
            out += " />";
            continue;
        }
        out += '>';
        out += kiv::Escape(text);
        out += "</";
        out += n.name_;
        out += '>';
    }
    return out;
}

// The case-insensitive search upper-cases both sides with UpperText, so "id" matches "ID" and
// Cyrillic names match letter by letter. Every call upper-cases every stored name again. A missing
// attribute and an empty value both answer empty.
std::string TKivXmlNode1::GetAttribute(const std::string& name, bool caseSensitive) const {
    if (caseSensitive) {
        for (const TAttribute& a : attributes_)
            if (a.Name == name)
                return a.Value;
        return {};
    }
    const std::string wanted = UpperText(name);
    for (const TAttribute& a : attributes_)
        if (UpperText(a.Name) == wanted)
            return a.Value;
    return {};
}

// With 16 attributes already stored, a new name builds the index over all 16 and then takes slot
// 16. Once built, the index is kept up to date here and emptied only by Clear, so attributes_ must
// change only through these two methods.
void TKivXmlNode1::SetAttribute(const std::string& name, const std::string& value) {
    if (name.empty())
        return;
    // Small nodes search the list; a node with many attributes keeps an index
    // so that reading a long tag stays linear.
    constexpr std::size_t IndexFrom = 16;
    if (attributes_.size() < IndexFrom) {
        for (TAttribute& a : attributes_) {
            if (a.Name == name) {
                a.Value = value;
                return;
            }
        }
        attributes_.push_back({name, value});
        return;
    }
    if (attributeIndex_.empty())
        for (std::size_t i = 0; i < attributes_.size(); ++i)
            attributeIndex_.emplace(attributes_[i].Name, i);
    auto [it, inserted] = attributeIndex_.emplace(name, attributes_.size());
    if (!inserted) {
        attributes_[it->second].Value = value;
        return;
    }
    attributes_.push_back({name, value});
}

Ptr<TKivXmlNode1> TKivXmlNode1::AddChild(const std::string& name) {
    return children_->AddNew(name);
}

Ptr<TKivXmlNode1> TKivXmlNode1::FindChild(const std::string& name) const {
    return children_->Find(name);
}

Ptr<TKivXmlNode1> TKivXmlNode1::FindOrAddChild(const std::string& name) {
    return children_->FindOrAdd(name);
}

// The name and text stay; only the attributes, their index and the children go.
void TKivXmlNode1::Clear() {
    attributes_.clear();
    attributeIndex_.clear();
    children_->Clear();
}

int TKivXmlNode1::Message(TMessageCategory category, TMessageType type, const std::string& format,
                          const kiv::FormatArgs& args) {
    return owner_ ? owner_->Message(category, type, format, args) : 0;
}

// --- TKivXmlNode1: IKivXmlNode1 ---------------------------------------------------------------

namespace {

bool TextToNarrow32(const std::string& text, std::int32_t& value) {
    return kiv::TextToInt32(text, value);
}

// Reads a 32-bit number and casts it to T. For std::uint8_t the cast keeps the value modulo 256,
// so "300" gives 44 and "-1" gives 255.
template <class T> bool TextThrough32(const std::string& text, T& value) {
    std::int32_t wide = 0;
    if (!kiv::TextToInt32(text, wide))
        return false;
    value = static_cast<T>(wide);
    return true;
}

bool TextToDate(const std::string& text, kiv::TDateTime& value) {
    return kiv::TextToDateTime(text, value);
}

bool TextToWideInt(const std::string& text, std::int64_t& value) {
    return kiv::TextToInt64(text, value);
}

bool TextToText(const std::string& text, std::string& value) {
    value = text;
    return true;
}

bool TextIsTrue(const std::string& text, bool& value) {
    // Exactly "True", letter case included; any other text is false.
    value = text == "True";
    // Every text counts as converted.
    return true;
}

// Throws when DoubleToText fails. SetChildDouble calls it before touching the child, so a failed
// conversion adds no child.
std::string NumberText(double value) {
    std::string text;
    if (!kiv::DoubleToText(value, text))
        throw EKivError("The number has no text form");
    return text;
}

} // namespace

// Only the first child with exactly this name is read, and its Text() includes any reader tail.
// value is left untouched when no such child exists.
template <class T, class Convert>
bool TKivXmlNode1::ConvertChild(const std::string& name, T& value, Convert convert) const {
    const Ptr<TKivXmlNode1> child = FindChild(name);
    return child && convert(child->Text(), value);
}

// The throw for an empty name is caught by the caller's SafeCall and reported as a failure.
Ptr<TKivXmlNode1> TKivXmlNode1::ChildToSet(const std::string& name) {
    Ptr<TKivXmlNode1> child = FindOrAddChild(name);
    if (!child)
        throw EKivError("A child needs a name");
    return child;
}

Result<int> TKivXmlNode1::GetAttributeCount() {
    return static_cast<int>(attributes_.size());
}

Result<std::string> TKivXmlNode1::GetAttributeText(const std::string& name) {
    return SafeCall([&] { return GetAttribute(name, false); });
}

Result<std::string> TKivXmlNode1::GetAttributeName(int index) {
    if (index < 0 || index >= static_cast<int>(attributes_.size()))
        return std::string();
    return attributes_[static_cast<std::size_t>(index)].Name;
}

Result<std::string> TKivXmlNode1::GetAttributeValue(int index) {
    if (index < 0 || index >= static_cast<int>(attributes_.size()))
        return std::string();
    return attributes_[static_cast<std::size_t>(index)].Value;
}

Result<Ptr<IKivXmlCollection>> TKivXmlNode1::GetChildren() {
    // Hands out the node's own list, so changes made through it change this node.
    return Ptr<IKivXmlCollection>(children_.get());
}

Result<std::string> TKivXmlNode1::GetName() {
    return name_;
}

Result<std::string> TKivXmlNode1::GetText() {
    return SafeCall([&] { return Text(); });
}

Result<std::string> TKivXmlNode1::GetXml() {
    return SafeCall([&] { return ToXml(); });
}

Status TKivXmlNode1::PutAttribute(const std::string& name, const std::string& value) {
    return SafeCall([&] { SetAttribute(name, value); });
}

Status TKivXmlNode1::SetName(const std::string& name) {
    return SafeCall([&] { name_ = name; });
}

Status TKivXmlNode1::SetText(const std::string& text) {
    return SafeCall([&] { AssignText(text); });
}

Status TKivXmlNode1::ParseXml(const std::string& text) {
    return SafeCall([&] { (void)Parse(text); });
}

// Always answers true; only value tells the text apart.
Result<bool> TKivXmlNode1::TextAsBool(bool& value) {
    return SafeCall([&] { return TextIsTrue(Text(), value); });
}

Result<bool> TKivXmlNode1::TextAsDateTime(kiv::TDateTime& value) {
    return SafeCall([&] { return TextToDate(Text(), value); });
}

// Uses the same 32-bit converter as TextAsLongInt.
Result<bool> TKivXmlNode1::TextAsInteger(std::int32_t& value) {
    return SafeCall([&] { return TextToNarrow32(Text(), value); });
}

Result<bool> TKivXmlNode1::TextAsInt64(std::int64_t& value) {
    return SafeCall([&] { return TextToWideInt(Text(), value); });
}

Result<bool> TKivXmlNode1::TextAsLongInt(std::int32_t& value) {
    return SafeCall([&] { return TextToNarrow32(Text(), value); });
}

Result<bool> TKivXmlNode1::TextAsString(std::string& value) {
    return SafeCall([&] { return TextToText(Text(), value); });
}

Result<bool> TKivXmlNode1::TextAsByte(std::uint8_t& value) {
    return SafeCall([&] { return TextThrough32(Text(), value); });
}

Result<bool> TKivXmlNode1::TextAsLargeInt(std::int64_t& value) {
    return SafeCall([&] { return TextToWideInt(Text(), value); });
}

Status TKivXmlNode1::SetTextBool(bool value) {
    return SafeCall([&] { AssignText(value ? "True" : "False"); });
}

Status TKivXmlNode1::SetTextDouble(double value) {
    return SafeCall([&] { AssignText(NumberText(value)); });
}

Status TKivXmlNode1::SetTextInteger(std::int32_t value) {
    return SafeCall([&] { AssignText(std::to_string(value)); });
}

Status TKivXmlNode1::SetTextString(const std::string& value) {
    return SafeCall([&] { AssignText(value); });
}

Status TKivXmlNode1::SetTextByte(std::uint8_t value) {
    return SafeCall([&] { AssignText(std::to_string(value)); });
}

Status TKivXmlNode1::SetTextInt64(std::int64_t value) {
    return SafeCall([&] { AssignText(std::to_string(value)); });
}

Result<bool> TKivXmlNode1::ChildAsBool(const std::string& name, bool& value) {
    return SafeCall([&] { return ConvertChild(name, value, TextIsTrue); });
}

Result<bool> TKivXmlNode1::ChildAsDateTime(const std::string& name, kiv::TDateTime& value) {
    return SafeCall([&] { return ConvertChild(name, value, TextToDate); });
}

Result<bool> TKivXmlNode1::ChildAsDouble(const std::string& name, double& value) {
    return SafeCall([&] {
        return ConvertChild(
            name, value, [](const std::string& t, double& v) { return kiv::TextToDouble(t, v); });
    });
}

Result<bool> TKivXmlNode1::ChildAsInteger(const std::string& name, std::int32_t& value) {
    return SafeCall([&] { return ConvertChild(name, value, TextToNarrow32); });
}

Result<bool> TKivXmlNode1::ChildAsInt64(const std::string& name, std::int64_t& value) {
    return SafeCall([&] { return ConvertChild(name, value, TextToWideInt); });
}

Result<bool> TKivXmlNode1::ChildAsLongInt(const std::string& name, std::int32_t& value) {
    return SafeCall([&] { return ConvertChild(name, value, TextToNarrow32); });
}

Result<bool> TKivXmlNode1::ChildAsString(const std::string& name, std::string& value) {
    return SafeCall([&] { return ConvertChild(name, value, TextToText); });
}

Result<bool> TKivXmlNode1::ChildAsByte(const std::string& name, std::uint8_t& value) {
    return SafeCall([&] { return ConvertChild(name, value, TextThrough32<std::uint8_t>); });
}

Result<bool> TKivXmlNode1::ChildAsLargeInt(const std::string& name, std::int64_t& value) {
    return SafeCall([&] { return ConvertChild(name, value, TextToWideInt); });
}

Result<bool> TKivXmlNode1::ChildAsText(const std::string& name, std::string& value) {
    return SafeCall([&] { return ConvertChild(name, value, TextToText); });
}

Status TKivXmlNode1::SetChildBool(const std::string& name, bool value) {
    return SafeCall([&] { ChildToSet(name)->AssignText(value ? "True" : "False"); });
}

Status TKivXmlNode1::SetChildDouble(const std::string& name, double value) {
    return SafeCall([&] {
        std::string text = NumberText(value);
        ChildToSet(name)->AssignText(std::move(text));
    });
}

// Same text as SetChildDouble.
Status TKivXmlNode1::SetChildReal(const std::string& name, double value) {
    return SetChildDouble(name, value);
}

Status TKivXmlNode1::SetChildInteger(const std::string& name, std::int32_t value) {
    return SafeCall([&] { ChildToSet(name)->AssignText(std::to_string(value)); });
}

Status TKivXmlNode1::SetChildInt64(const std::string& name, std::int64_t value) {
    return SetChildInteger(name, static_cast<std::int32_t>(value));
}

Status TKivXmlNode1::SetChildLongInt(const std::string& name, std::int32_t value) {
    return SetChildInteger(name, value);
}

// An empty name returns before ChildToSet, so unlike the other child setters it is not reported as
// a failure.
Status TKivXmlNode1::SetChildString(const std::string& name, const std::string& value) {
    return SafeCall([&] {
        if (name.empty())
            return;
        ChildToSet(name)->AssignText(value);
    });
}

Status TKivXmlNode1::SetChildByte(const std::string& name, std::uint8_t value) {
    return SafeCall([&] { ChildToSet(name)->AssignText(std::to_string(value)); });
}

Status TKivXmlNode1::SetChildLargeInt(const std::string& name, std::int64_t value) {
    return SafeCall([&] { ChildToSet(name)->AssignText(std::to_string(value)); });
}

// Parse sets the child's name from the root tag, so SetChildXml("a", "<b>x</b>") renames the child
// to "b". A later FindChild("a") then misses it, and the next set-child call with "a" adds a new
// child.
Result<bool> TKivXmlNode1::SetChildXml(const std::string& name, const std::string& xml) {
    return SafeCall([&] { return ChildToSet(name)->Parse(xml); });
}
