/*
 * Echoes the line first, then reads it as one XML element and appends its name, its text and, for
 * "do", an acknowledgement; only the echo's result is answered.
 */
#include "aiCommandsControl.h"

#include "unXml.h"

int TAICommandsConsole::ProcessLine(IConsolePage& page, const std::string& text,
                                    std::int32_t value) {
    const int result = page.EchoLine(text, value);
    // Without an owner the reader's complaints about a malformed line go nowhere.
    const kiv::Ptr<TKivXmlNode1> node = kiv::Make<TKivXmlNode1>();
    const kiv::Ptr<IKivXmlNode1> command(node);
    command->ParseXml(text).Check();
    // The name is kept because it is both printed and compared with "do".
    const std::string name = command->GetName().get();
    page.AppendLine(std::string(NodeNamePrefix) + name);
    page.AppendLine(std::string(NodeValuePrefix) + command->GetText().get());
    if (name == CommandDo)
        page.AppendLine(std::string(DoAnswer));
    return result;
}
