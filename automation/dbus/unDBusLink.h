#pragma once

// The core service link over D-Bus, seen from the rest of the program. The
// transport behind it (automation/dbus/) is the only code that speaks Qt D-Bus.
//
// One connection to the session bus per process, opened on first use (the bus
// is $DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus) and reopened after
// Shutdown. Incoming calls are served on the thread of the Qt application object
// (the transport creates a QCoreApplication when the process has none), so a
// process serves its published objects while that thread runs its event loop.
// Every outgoing call waits at most CallTimeout() milliseconds.
//
// Object references cross the bus as a pair (bus name, object path); "none" is
// ("", "/"). A reference that names this process's own connection resolves to
// the local object without a bus call, so a process can call its own module.
//
// Names, paths and signatures are fixed by docs/dbus.md.

#include "unKivTypes.h"

#include <string>

class IZemCore;
class IZemTasks;

namespace zem::dbus {

inline constexpr const char* CoreService = "org.zem.Core";
inline constexpr const char* CorePath = "/org/zem/Core";
inline constexpr const char* ModuleListPath = "/org/zem/Core/Modules";
inline constexpr const char* TasksService = "org.zem.Tasks";
inline constexpr const char* TasksPath = "/org/zem/Tasks";
inline constexpr const char* DeveloperService = "org.zem.Developer";
inline constexpr const char* DeveloperPath = "/org/zem/Developer";
inline constexpr const char* DeveloperModulePath = "/org/zem/Developer/Module";
inline constexpr const char* DeveloperObjectsPath = "/org/zem/Developer/Objects";
// Where local objects handed out by reference (and not published by their
// owner) are published.
inline constexpr const char* ExportedObjectsPath = "/org/zem/Exported";

inline constexpr const char* ObjectInterface = "org.zem.Object";
inline constexpr const char* ModuleInterface = "org.zem.Module";
inline constexpr const char* MessagesInterface = "org.zem.Messages";
inline constexpr const char* CoreInterface = "org.zem.Core";
inline constexpr const char* ModuleListInterface = "org.zem.ModuleList";
inline constexpr const char* TasksInterface = "org.zem.Tasks";
inline constexpr const char* DeveloperInterface = "org.zem.Developer";
inline constexpr const char* ErrorFailed = "org.zem.Error.Failed";

inline constexpr int DefaultCallTimeoutMs = 2000;
// Live objects that one client may hold from the creatable classes, and in all.
inline constexpr int MaxObjectsPerClient = 64;
inline constexpr int MaxCreatedObjects = 1024;

void SetCallTimeout(int milliseconds);
int CallTimeout();

// Connects when not connected; false when there is no session bus.
bool Available();
// This process's unique bus name, "" when not connected.
std::string UniqueName();
// Withdraws every published object and owned name and closes the connection.
// The next use connects again (reading the bus address anew).
void Shutdown();

// Publishes a local object at the path with the bus interfaces it supports
// (org.zem.Object, org.zem.Module, org.zem.Messages, org.zem.Core,
// org.zem.ModuleList). Fails without a bus or when the path is taken.
kiv::Status Publish(const std::string& path, const kiv::Ptr<kiv::IInterface>& object);
// Withdraws the object at the path; nothing when there is none.
void Unpublish(const std::string& path);

// A proxy of the core service object; raises EKivError when there is no bus or
// no core on it.
kiv::Ptr<IZemCore> ConnectCore();
// A proxy of the tasks service object; the bus starts the service when it is
// not running and its activation file is installed. Raises EKivError when
// there is no bus or no tasks service on it. Blocking: not for the window's
// thread.
kiv::Ptr<IZemTasks> ConnectTasks();

// Owns the bus name and serves the creatable class at the path (CreateObject,
// and Release on each created object). False when there is no bus or the name
// belongs to another process. Created objects live at path + "/Objects/N" until
// released, until their client leaves the bus, or until StopServingClass.
bool ServeClass(const std::string& service, const std::string& path, const kiv::Guid& clsid);
void StopServingClass(const std::string& path);
// Live objects created by clients of the served classes.
int CreatedObjectCount();

} // namespace zem::dbus
