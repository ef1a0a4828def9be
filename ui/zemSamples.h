#pragma once

// The two sample programs of the code tabs, built into the program from the
// files of the examples folder.

#include <string>
#include <string_view>

// The bytes of examples/Example1.xml and examples/Reason.xml.
std::string_view SampleExample1();
std::string_view SampleReason();
// The built-in sample of that name, as bytes; empty for any other name.
std::string_view SampleBytes(const std::string& name);

// A code tab's text for the bytes of a program file: decoded as the file's
// declaration names it (Windows-1251, otherwise UTF-8), its lines joined by the
// character 0. A line break at the very end adds no empty line.
std::string SampleCodeText(std::string_view fileBytes);
