#pragma once

// The Qt part of the test support (zem_test_support_qt): waiting while Qt
// events are served, the application object Qt needs, and the built zem-core
// and zem-tasks on a private bus (PrivateBus.h).

#include "PrivateBus.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QDBusMessage;

namespace zemtest {

// Makes sure a Qt application object exists (Qt D-Bus needs one); a test
// program with its own main makes a QApplication first.
void EnsureApplication();

// Serves Qt events (deferred deletions too) until the condition holds or
// `milliseconds` have passed; answers whether it held. The condition is
// asked once more at the deadline, so a slow machine never fails early.
bool WaitUntil(const std::function<bool()>& condition, int milliseconds = 5000);

// Whether a name has an owner on the bus at `address`.
bool NameHasOwner(const std::string& address, const std::string& name);

// Starts the built zem-core on the bus at `address` (with the options given)
// and waits until it owns its name; its standard error goes to errFd when
// that is not -1. Raises std::runtime_error (the child gone) when it did not
// come up.
std::unique_ptr<TChild> StartCore(const std::string& address, int errFd = -1,
                                  const std::vector<std::string>& options = {});

// The same for the built zem-tasks, keeping its tasks in `database`, with
// leases of `leaseSeconds`.
std::unique_ptr<TChild> StartTasks(const std::string& address, const std::string& database,
                                   int leaseSeconds = 60, int errFd = -1);
// Writes org.zem.Tasks.service into `folder` (a service folder of a private
// bus): the bus then starts the built zem-tasks, with these settings, on the
// first call to org.zem.Tasks.
void WriteTasksActivation(const std::string& folder, const std::string& database,
                          int leaseSeconds = 60);

// The object reference (so) that a bus answer carries: its service and path.
std::pair<QString, QString> ObjectRefOf(const QDBusMessage& reply);

} // namespace zemtest
