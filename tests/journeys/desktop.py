"""A desktop of the test's own for the installed workbench: a temporary
install prefix, a private session bus whose only service folder is that
prefix's, Xvfb, openbox, the accessibility bus, and Zem_Developer itself,
driven from outside through AT-SPI.

Controls are found by role and accessible name, never by place; every wait
polls with a generous limit, since the machine may be loaded."""

import os
import shutil
import subprocess
import tempfile
import time

# The limit of one wait: a loaded two-core machine starts a program slowly.
WAIT_SECONDS = 60


class JourneyFailure(AssertionError):
    pass


def wait_until(what, check, timeout=WAIT_SECONDS, interval=0.15):
    """Polls check() until it answers something true; fails naming what."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = check()
            if value:
                return value
        except Exception as error:  # a control may go while it is read
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise JourneyFailure(f"waited {timeout} s for {what}{detail}")
        time.sleep(interval)


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Desktop:
    """One session: started by start(), ended by stop() whatever happened."""

    def __init__(self, build_dir, width, height, keep=False, prefix=None):
        self.build_dir = build_dir
        self.width = width
        self.height = height
        self.keep = keep
        self.root = tempfile.mkdtemp(prefix="zem-journey-")
        self.installed = prefix is not None
        self.prefix = prefix or os.path.join(self.root, "prefix")
        self.processes = []  # (name, Popen), ended in reverse order
        self.app = None
        self.workbench = None
        self.env = {}

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    # -- start --------------------------------------------------------------

    def start(self):
        self.install()
        self.make_environment()
        self.start_bus()
        self.start_display()
        self.start_accessibility_bus()

    def install(self):
        if self.installed:
            return
        subprocess.run(["cmake", "--install", self.build_dir, "--prefix", self.prefix],
                       check=True, stdout=subprocess.DEVNULL)

    def make_environment(self):
        env = {
            "PATH": os.path.join(self.prefix, "bin") + ":/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
        }
        for name in ("HOME", "ZEM_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                     "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"):
            folder = self.path(name.lower())
            os.makedirs(folder, mode=0o700, exist_ok=True)
            env[name] = folder
        env["XDG_DATA_DIRS"] = os.path.join(self.prefix, "share") + ":/usr/share"
        env["XDG_CONFIG_DIRS"] = "/etc/xdg"
        # Sanitizer builds: the desktop's libraries keep memory till the end.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name].replace("detect_leaks=1", "detect_leaks=0")
        self.env = env

    def spawn(self, name, argv, env=None, **kwargs):
        log = open(self.path(name + ".log"), "wb")
        process = subprocess.Popen(argv, env=env or self.env, stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True, **kwargs)
        self.processes.append((name, process))
        return process

    def start_bus(self):
        socket = self.path("bus")
        config = self.path("session.conf")
        with open(config, "w", encoding="utf-8") as file:
            file.write(BUS_CONFIG.format(socket=socket,
                                         services=os.path.join(self.prefix, "share/dbus-1/services")))
        self.spawn("dbus-daemon", ["dbus-daemon", "--nofork", "--config-file=" + config])
        wait_until("the session bus", lambda: os.path.exists(socket), timeout=20)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket

    def start_display(self):
        read, write = os.pipe()
        self.spawn("Xvfb", ["Xvfb", "-displayfd", str(write), "-screen", "0",
                            f"{self.width}x{self.height}x24", "-nolisten", "tcp", "-noreset"],
                   pass_fds=(write,))
        os.close(write)
        number = b""
        deadline = time.monotonic() + WAIT_SECONDS
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            raise JourneyFailure("Xvfb gave no display number")
        self.env["DISPLAY"] = ":" + number.decode().strip()
        self.spawn("openbox", ["openbox", "--sm-disable"])
        wait_until("the window manager", lambda: self.xprop_root("_NET_SUPPORTING_WM_CHECK"))

    def xprop_root(self, name):
        run = subprocess.run(["xprop", "-root", name], env=self.env, capture_output=True, text=True)
        return run.returncode == 0 and "not found" not in run.stdout and run.stdout

    def start_accessibility_bus(self):
        self.spawn("at-spi-bus-launcher",
                   ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        wait_until("the accessibility bus", lambda: self.xprop_root("AT_SPI_BUS"))
        os.environ.update({k: self.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")})
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)

    def start_workbench(self, *files):
        env = dict(self.env)
        env.update({
            "QT_QPA_PLATFORM": "xcb",
            "QT_ACCESSIBILITY": "1",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_QPA_PLATFORMTHEME": "",
        })
        self.workbench = self.spawn("Zem_Developer",
                                    [os.path.join(self.prefix, "bin/Zem_Developer"), *files],
                                    env=env)
        import atspi_driver
        self.app = wait_until("Zem_Developer on the accessibility bus",
                              lambda: atspi_driver.find_application("Zem_Developer"))
        return self.app

    def run(self, *argv, timeout=WAIT_SECONDS):
        """Runs one of the installed programs on this desktop's bus."""
        program = os.path.join(self.prefix, "bin", argv[0])
        return subprocess.run([program, *argv[1:]], env=self.env, capture_output=True, text=True,
                              timeout=timeout)

    def key(self, *keys):
        """Presses keys as a person does, through the X server."""
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=self.env, check=True)
        time.sleep(0.05)

    def click(self, x, y):
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"],
                       env=self.env, check=True)
        time.sleep(0.05)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "20", text], env=self.env, check=True)

    # -- end ----------------------------------------------------------------

    def stop(self):
        for name, process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, 15)
                except ProcessLookupError:
                    pass
        for name, process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(process.pid, 9)
                except ProcessLookupError:
                    pass
                process.wait()
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)

    def log_tail(self, name, lines=40):
        try:
            with open(self.path(name + ".log"), encoding="utf-8", errors="replace") as file:
                return "".join(file.readlines()[-lines:])
        except OSError:
            return ""
