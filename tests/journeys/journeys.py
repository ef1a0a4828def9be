#!/usr/bin/python3
"""Journeys a person makes with the installed workbench, each on a desktop of
its own at one screen size, driven from outside through AT-SPI.

    journeys.py --build BUILD_DIR --size 640x420 [--only NAME ...] [--keep]

Each journey ends by checking what a person would see: the accessible text of
the control, and that the control is showing at least one line tall. Exit
status 0 when every journey passed."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from desktop import Desktop, JourneyFailure, wait_until  # noqa: E402

JOURNEYS = []
CHECKS = []


def journey(function):
    JOURNEYS.append(function)
    return function


def check(function):
    CHECKS.append(function)
    return function


class Session:
    """The workbench on one desktop, and what a journey reads of it."""

    def __init__(self, desktop):
        import atspi_driver
        import pyatspi
        self.d = desktop
        self.A = atspi_driver
        self.R = pyatspi
        self.app = None
        self.window = None
        self.line = None

    def start(self, *files):
        self.app = self.d.start_workbench(*files)
        self.window = wait_until(
            "the main window",
            lambda: next((w for w in self.children(self.app)
                          if (w.name or "").endswith("Zem_Developer")), None))
        # Keys go to the active window: openbox makes a new one active.
        wait_until("the main window active",
                   lambda: self.window.getState().contains(self.R.STATE_ACTIVE))
        text = self.A.wait_find(self.window, self.R.ROLE_TEXT, None, what="a text with lines")
        wait_until("the text's lines", lambda: self.A.text_of(text))
        # One line of the window's text, measured off the window itself.
        self.line = max(8, self.A.line_height(text) - 2)
        return self.window

    @staticmethod
    def children(acc):
        return [acc.getChildAtIndex(i) for i in range(acc.childCount)]

    def find(self, role, name, root=None, **kwargs):
        return self.A.wait_find(root or self.window, role, name, **kwargs)

    def editor(self, file_name=None):
        """The code editor in view: its accessible name carries the file's name."""
        R = self.R
        return self.find(R.ROLE_TEXT,
                         lambda name: name.startswith("Code:") and
                         (file_name is None or file_name in name),
                         what=f"the code editor of {file_name or 'the tab in view'}")

    def status(self, predicate, what):
        bar = self.find(self.R.ROLE_STATUS_BAR, None)
        return wait_until(what, lambda: next(
            (label for label in self.children(bar) if predicate(label.name or "")), None))

    def page(self, keys, name):
        """Brings a bottom page forward with its key, as the View menu says."""
        self.d.key(keys)
        tabs = self.find(self.R.ROLE_PAGE_TAB_LIST, name)
        wait_until(f"the page {name!r} in front", lambda: tabs.name == name)

    def readable(self, acc, expected, what):
        wait_until(f"{what} reading {expected!r}",
                   lambda: expected in self.A.text_of(acc) or expected in (acc.name or ""))
        self.A.assert_readable(acc, expected, self.line, what)

    def focus_on(self, acc, what):
        self.A.focus(acc)
        try:
            wait_until(f"the focus on {what}", lambda: self.A.focused(acc), timeout=5)
        except JourneyFailure:
            # A view takes no focus through the interface: a click gives it.
            self.A.select(acc, self.d)
            wait_until(f"the focus on {what}", lambda: self.A.focused(acc))

    def caret_line(self, editor):
        return self.A.caret_line(editor)


# -- the journeys -------------------------------------------------------------


@journey
def start(s):
    """The core comes up by itself, and the modules tree lists the developer module."""
    s.start()
    R = s.R
    tree = s.find(R.ROLE_TREE, "Modules")
    module = s.find(None, "Deleloper", root=tree, what="the developer module in the tree")
    s.readable(module, "Deleloper", "the modules tree's developer module")
    link = s.status(lambda text: text.startswith("Ядро: подключено"), "the core linked")
    s.readable(link, "модулей: 1", "the core's link in the status bar")


@journey
def task(s):
    """A task typed on "Tasks" is added, an agent runs it, its row shows "done"."""
    s.start()
    R = s.R
    s.page("alt+5", "Tasks")
    answers = s.find(R.ROLE_TEXT, "Tasks: answers")
    entry = s.find(R.ROLE_TEXT, "Tasks: input")
    wait_until("the focus on the task's input", lambda: s.A.focused(entry))
    program = os.path.join(s.d.root, "Hello.zem")
    with open(os.path.join(SOURCE_DIR, "examples/Hello.zem"), "rb") as source, \
            open(program, "wb") as copy:
        copy.write(source.read())
    s.d.type(program)
    s.d.key("Return")
    s.readable(answers, "Задание добавлено", "the tasks page's answers")
    # The answer is said: the status bar's field tells a screen reader.
    said = s.status(lambda text: "Задание добавлено" in text, "the answer in the status bar")
    s.readable(said, "Задание добавлено", "the answer in the status bar")
    table = s.find(R.ROLE_TABLE, "Tasks: list")
    s.find(R.ROLE_TABLE_CELL, program, root=table, what="the task's row")
    agent = s.d.run("zem-agent", "--once")
    if agent.returncode != 0:
        raise JourneyFailure(f"zem-agent --once ended with {agent.returncode}: "
                             f"{agent.stdout}{agent.stderr}")
    done = s.find(R.ROLE_TABLE_CELL, "done", root=table, what="the task's row shown done")
    s.readable(done, "done", "the task's state")
    # The result is the last column: End on the row brings it into view.
    s.A.select(done, s.d)
    s.d.key("End")
    result = s.find(R.ROLE_TABLE_CELL, lambda name: name.startswith("Выполнение завершено"),
                    root=table, what="the task's result")
    s.readable(result, "Выполнение завершено", "the task's result")


def open_from_file_menu(s, path):
    R = s.R
    s.d.key("alt+f")
    item = s.find(R.ROLE_MENU_ITEM, "Open", root=s.app, what="Open in the File menu")
    s.readable(item, "Open", "the File menu's Open")
    # Its underlined letter: an action's call would wait for the dialog's end.
    s.d.key("o")
    dialog = wait_until("the Open dialog", lambda: next(
        (w for w in s.children(s.app) if w.name == "Open"), None))
    field = s.find(R.ROLE_TEXT, lambda name: True, root=dialog,
                   what="the file name field of the Open dialog")
    s.focus_on(field, "the file name field")
    s.d.type(path)
    s.d.key("Return")
    wait_until("the Open dialog closed",
               lambda: all(w.name != "Open" for w in s.children(s.app)))


@journey
def run_sample(s):
    """A sample opened from the File menu, F9: the summary on "Логи", a report leads back."""
    s.start()
    R = s.R
    sample = os.path.join(s.d.root, "Example1.xml")
    with open(os.path.join(SOURCE_DIR, "examples/Example1.xml"), "rb") as source, \
            open(sample, "wb") as copy:
        copy.write(source.read())
    open_from_file_menu(s, sample)
    editor = s.editor("Example1.xml")
    s.focus_on(editor, "the opened sample's editor")
    s.d.key("F9")
    log = s.find(R.ROLE_TREE, "Log")
    summary = s.find(None, lambda name: "Выполнение завершено" in name, root=log,
                     what="the run's summary line on the log", timeout=120)
    s.readable(summary, "Выполнение завершено", "the run's summary line")
    # A report line of an element: Enter on it puts the caret on its line.
    report = s.find(None, lambda name: '"method"' in name, root=log,
                    what="the report line of the element method")
    before = s.caret_line(editor)
    s.A.select(report, s.d)
    s.d.key("Return")
    wait_until("the caret on the element of the report line",
               lambda: s.caret_line(editor) != before and s.A.focused(editor))
    line = s.caret_line(editor)
    text = s.A.text_of(editor).split("\n")[line - 1]
    if "<method" not in text:
        raise JourneyFailure(f"the report line led to line {line}: {text!r}")


@journey
def step(s):
    """A breakpoint, F9, F8, then Shift+F9: the paused line is said in the status bar."""
    s.start()
    R = s.R
    editor = s.editor("Example1")
    s.focus_on(editor, "the editor")
    lines = s.A.text_of(editor).split("\n")
    target = next(i for i, text in enumerate(lines) if "<method" in text) + 1
    s.d.key("ctrl+g")
    goto = wait_until("the go-to-line box", lambda: next(
        (w for w in s.children(s.app) if s.A.find(w, R.ROLE_SPIN_BUTTON, None)), None))
    s.d.key("ctrl+a")
    s.d.type(str(target))
    s.d.key("Return")
    wait_until("the go-to-line box closed", lambda: goto not in s.children(s.app))
    wait_until(f"the caret on line {target}", lambda: s.caret_line(editor) == target)
    s.d.key("F5")
    s.d.key("F9")
    paused = s.status(lambda text: text.startswith("Выполнение приостановлено"),
                      "the paused line in the status bar")
    s.readable(paused, f"строка {target}", "the paused line in the status bar")
    s.d.key("F8")
    wait_until("a step past the breakpoint", lambda: paused.name.startswith(
        "Выполнение приостановлено") and f"строка {target}," not in paused.name)
    s.d.key("shift+F9")
    stopped = s.status(lambda text: text.startswith("Выполнение остановлено"),
                       "the stopped run in the status bar")
    s.readable(stopped, "Выполнение остановлено", "the stopped run in the status bar")


@journey
def problem(s):
    """A typo in the editor is listed on "Problems", and Enter goes to it."""
    s.start()
    R = s.R
    editor = s.editor("Example1")
    s.focus_on(editor, "the editor")
    s.d.key("ctrl+End")
    s.d.key("Return")
    s.d.type("<metod/>")
    typo_line = s.caret_line(editor)
    s.d.key("ctrl+Home")
    wait_until("the caret at the top", lambda: s.caret_line(editor) == 1)
    s.page("alt+6", "Problems")
    problems = s.find(R.ROLE_TREE, "Problems")
    row = s.find(None, lambda name: "metod" in name, root=problems,
                 what="the typo listed on Problems")
    s.readable(row, "metod", "the typo's problem")
    s.A.select(row, s.d)
    s.d.key("Return")
    wait_until("the caret on the typo's line",
               lambda: s.caret_line(editor) == typo_line and s.A.focused(editor))
    # The problem at the caret is said in the status bar.
    said = s.status(lambda text: "metod" in text, "the problem at the caret in the status bar")
    s.readable(said, "metod", "the problem at the caret in the status bar")


@journey
def quit_modified(s):
    """Quitting with two modified tabs asks once; Save writes both."""
    R = s.R
    files = []
    for name in ("first.zem", "second.zem"):
        path = os.path.join(s.d.root, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write('<?xml version="1.0" encoding="UTF-8"?>\n<program name="P">\n</program>\n')
        files.append(path)
    s.start(*files)
    for path in files:
        name = os.path.basename(path)
        tab = s.find(R.ROLE_PAGE_TAB, lambda text, n=name: text.startswith(n))
        s.A.select(tab, s.d)
        editor = s.editor(name)
        s.focus_on(editor, f"the editor of {name}")
        s.d.key("ctrl+End")
        s.d.type(f"<!-- {name} -->")
        s.find(R.ROLE_PAGE_TAB, name + "*", what=f"{name} marked modified")
    s.d.key("ctrl+q")
    question = wait_until("the one question about both", lambda: next(
        (w for w in s.children(s.app)
         if s.A.find(w, R.ROLE_LABEL, lambda text: text.startswith("Save the changes"))), None))
    label = s.A.find(question, R.ROLE_LABEL, lambda text: text.startswith("Save the changes"))
    s.readable(label, "Save the changes to these programs?", "the question")
    for path in files:
        item = s.find(None, lambda text, p=path: os.path.basename(p) in text, root=question,
                      what=f"{path} in the question's list")
        s.readable(item, os.path.basename(path), "a program in the question's list")
    asking = [w for w in s.children(s.app)
              if s.A.find(w, R.ROLE_LABEL, lambda text: text.startswith("Save the changes"))]
    if len(asking) != 1:
        raise JourneyFailure(f"{len(asking)} questions at once")
    save = s.find(R.ROLE_PUSH_BUTTON, "Save", root=question)
    s.readable(save, "Save", "the question's Save button")
    try:
        s.A.press(save)
    except Exception:
        pass  # the program may end before it answers the press
    wait_until("the workbench ended", lambda: s.d.workbench.poll() is not None)
    if s.d.workbench.returncode != 0:
        raise JourneyFailure(f"the workbench ended with {s.d.workbench.returncode}")
    for path in files:
        with open(path, encoding="utf-8") as file:
            text = file.read()
        if f"<!-- {os.path.basename(path)} -->" not in text:
            raise JourneyFailure(f"{path} was not saved: {text!r}")


# -- the accessibility walk ------------------------------------------------------

# Roles whose accessible name is their own text (an empty cell of a table is
# empty): they are read by their text, not named.
TEXT_NAMED = ("table cell", "list item", "tree item", "page tab", "table column header",
              "table row header", "menu item", "check box", "radio button")


def path_of(acc):
    """Where a control sits, by the named controls around it."""
    parts = []
    node = acc
    while node is not None and len(parts) < 12:
        try:
            if node.parent is None or node.parent.getRoleName() == "application":
                break  # the window: its title changes with the page
            place = f"{node.getRoleName()} #{node.getIndexInParent()}"
            parts.append(f"{place} {node.name!r}" if node.name else place)
            node = node.parent
        except Exception:
            break
    return " < ".join(parts)


def unnamed_focusable(s, root):
    R = s.R
    found = []
    for acc in s.A.walk(root):
        try:
            if acc.getRoleName() in TEXT_NAMED:
                continue
            if acc.getState().contains(R.STATE_FOCUSABLE) and not (acc.name or "").strip():
                found.append(path_of(acc))
        except Exception:
            continue
    return found


def key_of(acc):
    try:
        action = acc.queryAction()
    except NotImplementedError:
        return ""
    return next((action.getKeyBinding(i) for i in range(action.nActions)
                 if action.getKeyBinding(i)), "")


def menu_items(s):
    """Every item of the menu bar's menus, closed ones too."""
    R = s.R
    bar = s.find(R.ROLE_MENU_BAR, None)
    return [acc for acc in s.A.walk(bar, showing_only=False) if acc.getRole() == R.ROLE_MENU_ITEM]


def commands_without_key(s, root, menu_names):
    """Buttons that run a command and name no key, with no menu item like them."""
    R = s.R
    found = []
    for acc in s.A.walk(root):
        try:
            if acc.getRole() not in (R.ROLE_PUSH_BUTTON, R.ROLE_TOGGLE_BUTTON):
                continue
            name = (acc.name or "").replace("&", "")
            if key_of(acc) or "(" in (acc.description or "") or name in menu_names:
                continue
            if acc.getState().contains(R.STATE_FOCUSABLE) and name:
                continue  # Tab reaches it, and it says what it does
            found.append(path_of(acc) + f" (description {acc.description!r})")
        except Exception:
            continue
    return found


@check
def names_and_keys(s):
    """Every control that takes focus has a name; every command has a key or a menu item."""
    s.start()
    R = s.R
    problems = []
    items = menu_items(s)
    menu_names = {(item.name or "").replace("&", "") for item in items}
    bar = s.find(R.ROLE_MENU_BAR, None)
    for menu in s.children(bar):
        if not key_of(menu):
            problems.append(f"the menu {menu.name!r} has no key")
    for item in items:
        if not (item.name or "").strip() and item.getRole() == R.ROLE_MENU_ITEM:
            problems.append("a menu item with no name: " + path_of(item))
    seen = set()

    def look(where):
        for line in unnamed_focusable(s, s.window):
            if line not in seen:
                seen.add(line)
                problems.append(f"no name ({where}): {line}")
        for line in commands_without_key(s, s.window, menu_names):
            if line not in seen:
                seen.add(line)
                problems.append(f"no key and no menu item ({where}): {line}")

    look("at start")
    # Each bottom page in front, by its key, with its bar where it has one.
    for number, name in enumerate(("Сообщения", "Логи", "Команды", "Chat", "Tasks", "Problems"),
                                  start=1):
        s.page(f"alt+{number}", name)
        if name in ("Сообщения", "Логи"):
            s.d.key("ctrl+f")
        look(f"page {name}")
    # The log's tools from the keyboard: its context menu on the Menu key.
    s.page("alt+2", "Логи")
    s.d.key("Menu")
    tools = wait_until("the log's context menu from the keyboard", lambda: next(
        (m for w in s.children(s.app) for m in [s.A.find(w, R.ROLE_MENU_ITEM, None)] if m),
        None))
    if not (tools.name or "").strip():
        problems.append("the log's context menu has an unnamed item")
    s.d.key("Escape")
    # Each centre page, and the editor's find bar.
    tabs = s.find(R.ROLE_PAGE_TAB_LIST, lambda name: name.startswith("Example1"))
    pages = [tab for tab in s.children(tabs) if tab.getRole() == R.ROLE_PAGE_TAB]
    for tab in pages:
        s.A.select(tab, s.d)
        wait_until(f"the page {tab.name!r} in front", lambda t=tab: tabs.name == t.name)
        look(f"centre page {tab.name}")
    s.A.select(pages[0], s.d)
    s.d.key("alt+0")
    s.A.wait_find(s.window, R.ROLE_TEXT, None, what="the editor focused by Alt+0",
                  where=s.A.focused)
    s.d.key("ctrl+h")
    s.A.wait_find(s.window, R.ROLE_TEXT, None, what="the replace bar's field",
                  where=lambda acc: acc.parent.getRole() != R.ROLE_PAGE_TAB_LIST and
                  s.A.focused(acc))
    look("the find and replace bar")
    if problems:
        raise JourneyFailure("accessibility:\n  " + "\n  ".join(problems))


@check
def tab_order(s):
    """Tab goes as the window is laid out: buttons, modules, code; outline, pages below."""
    s.start()
    R = s.R

    def met_after(start, landmarks):
        s.focus_on(start, start.name)
        met = []
        for _ in range(24):
            s.d.key("Tab")
            here = wait_until("a control with the focus",
                              lambda: s.A.focused_control(s.window))
            for what, test in landmarks:
                if test(here) and what not in met:
                    met.append(what)
            if len(met) == len(landmarks) or (here.name or "").startswith("Code:"):
                break  # Tab types in the editor
        return met

    top = [("the modules", lambda a: a.name == "Modules"),
           ("the properties", lambda a: a.name == "Properties"),
           ("the code", lambda a: (a.name or "").startswith("Code:"))]
    met = met_after(s.find(R.ROLE_PUSH_BUTTON, "Run"), top)
    if met != [what for what, _ in top]:
        raise JourneyFailure(f"Tab from Run met {met}, not {[what for what, _ in top]}")
    right = [("the pages below", lambda a: a.name in ("Сообщения", "Output pages")),
             ("the buttons", lambda a: a.name == "Run")]
    met = met_after(s.find(R.ROLE_TREE, "Outline"), right)
    if met != [what for what, _ in right]:
        raise JourneyFailure(f"Tab from the outline met {met}, not the pages below, then Run")


# -- running --------------------------------------------------------------------

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--size", default="640x420")
    parser.add_argument("--only", nargs="*")
    parser.add_argument("--keep", action="store_true", help="keep each journey's folder")
    parser.add_argument("--accessibility", action="store_true",
                        help="walk the window's accessibility tree instead of the journeys")
    parser.add_argument("--one", help=argparse.SUPPRESS)  # a journey in this process
    parser.add_argument("--prefix", help=argparse.SUPPRESS)  # installed already there
    options = parser.parse_args()
    if options.one:
        return run_one(options)
    chosen = [j.__name__ for j in (CHECKS if options.accessibility else JOURNEYS)
              if not options.only or j.__name__ in options.only]
    # One install for all; each journey in a process of its own, since the
    # accessibility library keeps the first bus it met.
    root = tempfile.mkdtemp(prefix="zem-journeys-")
    prefix = os.path.join(root, "prefix")
    failed = []
    began = time.monotonic()
    try:
        subprocess.run(["cmake", "--install", os.path.abspath(options.build), "--prefix", prefix],
                       check=True, stdout=subprocess.DEVNULL)
        for name in chosen:
            argv = [sys.executable, os.path.abspath(__file__), "--build", options.build,
                    "--size", options.size, "--one", name, "--prefix", prefix]
            if options.keep:
                argv.append("--keep")
            if subprocess.run(argv).returncode != 0:
                failed.append(name)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"{len(chosen) - len(failed)} of {len(chosen)} passed at {options.size} "
          f"in {time.monotonic() - began:.1f} s" + (f"; failed: {failed}" if failed else ""),
          flush=True)
    return 1 if failed else 0


def run_one(options):
    width, height = (int(part) for part in options.size.split("x"))
    function = next(j for j in JOURNEYS + CHECKS if j.__name__ == options.one)
    desktop = Desktop(os.path.abspath(options.build), width, height, keep=options.keep,
                      prefix=options.prefix)
    started = time.monotonic()
    try:
        desktop.start()
        function(Session(desktop))
        print(f"PASS {function.__name__} at {options.size} "
              f"({time.monotonic() - started:.1f} s)", flush=True)
        return 0
    except Exception:
        print(f"FAIL {function.__name__} at {options.size}", flush=True)
        traceback.print_exc()
        report_failure(desktop)
        return 1
    finally:
        desktop.stop()


def report_failure(desktop):
    """What was on the screen, as the accessibility tree says it, and the logs."""
    try:
        import atspi_driver
        app = atspi_driver.find_application("Zem_Developer")
        if app is not None:
            print("\n".join(atspi_driver.dump(app, limit=300)))
    except Exception as error:
        print(f"(no accessibility tree: {error})")
    for name in ("Zem_Developer", "dbus-daemon"):
        tail = desktop.log_tail(name)
        if tail:
            print(f"--- {name} ---\n{tail}")
    if desktop.keep:
        print(f"(kept in {desktop.root})")


if __name__ == "__main__":
    sys.exit(main())
