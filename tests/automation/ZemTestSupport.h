#pragma once

// Helpers shared by the automation and family tests: a program object that
// records its lines, and one private session bus for the test program. The
// bus starter, child processes, zem-core and WaitUntil are in tests/support.

#include "MessageRecorder.h"
#include "QtSupport.h"
#include "unProgram.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <string>
#include <vector>

namespace zemtest {

// A program object whose lines are recorded instead of logged.
class TRecordingProgram : public TProgram {
public:
    int DoMessage(TMessageCategory category, TMessageType type, const std::string& format,
                  const kiv::FormatArgs& args) override;
    // The recorded lines, filled.
    std::vector<std::string> Lines() const { return Recorder.Texts(); }
    TMessageRecorder Recorder;

    TRecordingProgram() = default;
};

// Starts a private bus for this process (once), which activates no service,
// and points DBUS_SESSION_BUS_ADDRESS at it; answers its address. The bus
// goes when the process ends.
const std::string& PrivateBus();

// A raw connection of its own to the private bus (for playing a client).
QDBusConnection RawConnection(const std::string& name);

// Sends a call and serves this process's own objects while waiting for the
// reply (the call may be answered by this very process).
QDBusMessage CallServing(const QDBusConnection& connection, const QDBusMessage& call,
                         int milliseconds = 5000);

} // namespace zemtest
