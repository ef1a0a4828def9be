#pragma once

// zem-core: the project's reference core service. It owns org.zem.Core on the
// session bus and keeps the list of the running modules at
// /org/zem/Core/Modules. A module is registered in the name of the connection
// that registers it, and dropped when that connection leaves the bus.
//
// Each client that asks (LinkInner) gets an inner module of its own, with a
// message queue; the core takes the tasks ("<task>...</task>") its clients
// queue there and keeps them until they are handed over to the tasks service.
// What needs no bus (the task rules, the queue and the hand-over's pacing,
// the module list) is in zemCoreRules, zemCoreQueue and zemCoreModules.

namespace zem::core {

// The program: reads the command line and $ZEM_CORE_IDLE_TIMEOUT, serves on
// the bus until SIGTERM or SIGINT, the bus's end or the idle timeout, and
// answers the exit status (2 for a usage error, 1 when it cannot serve).
int RunCoreService(int argc, char** argv);

} // namespace zem::core
