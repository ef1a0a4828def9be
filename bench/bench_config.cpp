// A configuration round: open a configuration file, read 1000 values, write
// 1000 values and save the file, once through TKivXmlDocument/TKivXmlNode and
// once directly with libxml2. Both sides save the same way (a temporary file
// flushed to disk and renamed over the old one), so the ratio shows what the
// configuration layer costs on top of the library.

#include "unXml3.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Each round reads and writes 100 × 10 = 1000 values, in both benchmarks alike.
constexpr int Sections = 100;
constexpr int KeysPerSection = 10; // 1000 values in all

// The element names of the file, shared by the writer of the file and both benchmarks.
struct Names {
    std::vector<std::string> sections;
    std::vector<std::string> keys;
};

const Names& ValueNames() {
    // Built once, on the first call, so every caller walks the same names in the same order:
    // Section0 to Section99, each holding Value0 to Value9.
    static const Names names = [] {
        Names n;
        for (int s = 0; s < Sections; ++s)
            n.sections.push_back("Section" + std::to_string(s));
        for (int k = 0; k < KeysPerSection; ++k)
            n.keys.push_back("Value" + std::to_string(k));
        return n;
    }();
    return names;
}

// A hand-formatted configuration file in a fresh folder.
std::string MakeConfigFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zem_bench_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the new folder's path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    const std::string file = pattern + "/Zem_Developer.config";
    std::string text = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<Config>\n";
    for (const std::string& section : ValueNames().sections) {
        text += "  <" + section + ">\n";
        for (std::size_t k = 0; k < ValueNames().keys.size(); ++k)
            text += "    <" + ValueNames().keys[k] + ">" + std::to_string(k * 37) + "</" +
                    ValueNames().keys[k] + ">\n";
        text += "  </" + section + ">\n";
    }
    text += "</Config>\n";
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

void RemoveConfigFile(const std::string& file) {
    std::error_code ec;
    // Removes the whole folder that MakeConfigFile made, not just the file; errors go into ec and
    // are ignored.
    std::filesystem::remove_all(std::filesystem::path(file).parent_path(), ec);
}

void BM_Config_KivXml(benchmark::State& state) {
    const std::string file = MakeConfigFile();
    const Names& names = ValueNames();
    for (auto _ : state) {
        // The file is opened and parsed again in each iteration, so parsing is part of the
        // measured time.
        TKivXmlDocument opener(file, "Config");
        opener.Open();
        const kiv::Ptr<IXMLNode> root = opener.Document->DocumentElement();
        std::int64_t sum = 0;
        for (const std::string& sectionName : names.sections) {
            const kiv::Ptr<IXMLNode> section = TKivXmlNode::FindOrAddChild(root, sectionName);
            for (const std::string& key : names.keys) {
                const std::int32_t value = TKivXmlNode::ReadIntegerDef(section, key, 0);
                // The sum consumes every value read, so the reads cannot be dropped as unused.
                sum += value;
                TKivXmlNode::WriteInteger(section, key, value + 1);
            }
        }
        benchmark::DoNotOptimize(sum);
        // Saving over the same file means the next iteration reads the values this one raised by
        // 1.
        opener.Document->SaveToFile(file);
    }
    RemoveConfigFile(file);
}
BENCHMARK(BM_Config_KivXml)->Unit(benchmark::kMicrosecond);

// --- The same work directly with libxml2 -------------------------------------------------

xmlNodePtr FindChildElement(xmlNodePtr parent, const std::string& name) {
    // A linear scan of the direct children; the type check skips the whitespace text nodes of the
    // hand-formatted file, and the first matching element wins.
    for (xmlNodePtr c = parent->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, BAD_CAST name.c_str()))
            return c;
    return nullptr;
}

void SetElementText(xmlNodePtr element, const std::string& text) {
    xmlNodePtr only = element->children;
    // Fast path: an element whose only child is one text node gets that node's content replaced in
    // place.
    if (only && !only->next && only->type == XML_TEXT_NODE) {
        xmlNodeSetContentLen(only, BAD_CAST text.data(), static_cast<int>(text.size()));
        return;
    }
    // Any other content, including an empty element, is freed child by child and replaced by a
    // single new text node.
    while (element->children) {
        xmlNodePtr c = element->children;
        xmlUnlinkNode(c);
        xmlFreeNode(c);
    }
    xmlAddChild(element, xmlNewDocTextLen(element->doc, BAD_CAST text.data(),
                                          static_cast<int>(text.size())));
}

void SaveWhole(xmlDocPtr doc, const std::string& file) {
    xmlChar* mem = nullptr;
    int size = 0;
    // Dumps the document to a memory buffer with no encoding argument and formatting off (0).
    xmlDocDumpFormatMemoryEnc(doc, &mem, &size, nullptr, 0);
    const std::string temp = file + ".tmp";
    // The temporary file sits beside the target, so the rename stays within one filesystem and
    // replaces the old file in one step.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // The steps run in order and stop at the first that fails: open, a full write, fsync, close,
    // rename.
    if (fd < 0 || ::write(fd, mem, static_cast<std::size_t>(size)) != size || ::fsync(fd) != 0 ||
        ::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0)
        throw std::runtime_error("save failed");
    xmlFree(mem);
    const std::string folder = std::filesystem::path(file).parent_path().string();
    // Flushing the folder itself makes the rename durable, as the configuration layer's save does.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void BM_Config_LibXml2(benchmark::State& state) {
    const std::string file = MakeConfigFile();
    const Names& names = ValueNames();
    for (auto _ : state) {
        // XML_PARSE_NONET keeps the parser from fetching anything over the network.
        xmlDocPtr doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET);
        if (!doc)
            throw std::runtime_error("parse failed");
        xmlNodePtr root = xmlDocGetRootElement(doc);
        std::int64_t sum = 0;
        for (const std::string& sectionName : names.sections) {
            xmlNodePtr section = FindChildElement(root, sectionName);
            for (const std::string& key : names.keys) {
                xmlNodePtr value = FindChildElement(section, key);
                xmlChar* text = xmlNodeGetContent(value);
                // The content is parsed in base 10, the same value ReadIntegerDef gives the other
                // side.
                const long number = std::strtol(reinterpret_cast<const char*>(text), nullptr, 10);
                xmlFree(text);
                sum += number;
                SetElementText(value, std::to_string(number + 1));
            }
        }
        benchmark::DoNotOptimize(sum);
        SaveWhole(doc, file);
        xmlFreeDoc(doc);
    }
    RemoveConfigFile(file);
}
BENCHMARK(BM_Config_LibXml2)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
