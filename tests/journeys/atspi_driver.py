"""Finding and reading controls through AT-SPI, by role and accessible name."""

import pyatspi

from desktop import JourneyFailure, wait_until


def find_application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def role_name(acc):
    return acc.getRoleName()


def states(acc):
    return acc.getState()


def showing(acc):
    s = acc.getState()
    return s.contains(pyatspi.STATE_SHOWING) and s.contains(pyatspi.STATE_VISIBLE)


def walk(root, showing_only=True, limit=20000):
    """Every control below root, breadth first; hidden branches are skipped."""
    queue = [root]
    seen = 0
    while queue and seen < limit:
        acc = queue.pop(0)
        seen += 1
        yield acc
        try:
            count = acc.childCount
        except Exception:
            continue
        # A big table or tree lists its cells as children: read them all the same.
        for i in range(count):
            try:
                child = acc.getChildAtIndex(i)
            except Exception:
                continue
            if child is None:
                continue
            if showing_only and not showing(child):
                continue
            queue.append(child)


def matches(acc, role, name):
    if role is not None and acc.getRole() != role:
        return False
    if name is None:
        return True
    if callable(name):
        return name(acc.name or "")
    return (acc.name or "") == name


def find_all(root, role=None, name=None, showing_only=True):
    return [acc for acc in walk(root, showing_only) if matches(acc, role, name)]


def find(root, role=None, name=None, showing_only=True, where=None):
    for acc in walk(root, showing_only):
        if matches(acc, role, name) and (where is None or where(acc)):
            return acc
    return None


def wait_find(root, role=None, name=None, what=None, timeout=None, showing_only=True,
              where=None):
    label = what or f"{pyatspi.Role(role) if role is not None else 'a control'} named {name!r}"
    kwargs = {} if timeout is None else {"timeout": timeout}
    return wait_until(label, lambda: find(root, role, name, showing_only, where), **kwargs)


def text_of(acc):
    """What a screen reader reads of the control: its text, else its name."""
    try:
        text = acc.queryText()
        return text.getText(0, -1)
    except NotImplementedError:
        return acc.name or ""


def caret_line(acc):
    """The caret's line of a text control, from 1, as a screen reader reads it."""
    text = acc.queryText()
    before = text.getText(0, text.caretOffset)
    return before.count("\n") + 1


def extents(acc):
    return acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def line_height(text_acc):
    """The height of one line of a text control, from its first character."""
    text = text_acc.queryText()
    box = text.getCharacterExtents(0, pyatspi.DESKTOP_COORDS)
    return box[3]


def assert_readable(acc, expected, line, what):
    """A person sees it: it is showing, at least one line tall, and its
    accessible text holds what is expected."""
    if not showing(acc):
        raise JourneyFailure(f"{what} is not showing")
    box = extents(acc)
    if box.height < line:
        raise JourneyFailure(f"{what} is {box.height} px tall, less than a line ({line} px)")
    if expected not in text_of(acc) and expected not in (acc.name or ""):
        raise JourneyFailure(f"{what} does not read {expected!r}: {text_of(acc)!r}")


def press(acc):
    """Runs a control's first action (a button's press, a menu's opening)."""
    action = acc.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("press", "click", "Press", "showMenu", "toggle", "activate"):
            action.doAction(i)
            return
    action.doAction(0)


def focus(acc):
    acc.queryComponent().grabFocus()


def focused(acc):
    return acc.getState().contains(pyatspi.STATE_FOCUSED)


def dump(root, depth=0, limit=400, showing_only=True, out=None):
    """The tree as text, for a failure's report."""
    lines = out if out is not None else []
    if len(lines) >= limit:
        return lines
    try:
        lines.append("  " * depth + f"[{root.getRoleName()}] {root.name!r}")
        for i in range(root.childCount):
            child = root.getChildAtIndex(i)
            if child is not None and (not showing_only or showing(child)):
                dump(child, depth + 1, limit, showing_only, lines)
    except Exception as error:
        lines.append("  " * depth + f"<{error}>")
    return lines


def select(acc, desktop):
    """Selects an item (a log line, a problem) as a person does: a click on it."""
    box = extents(acc)
    x = box.x + min(box.width // 2, 40)
    y = box.y + box.height // 2
    desktop.click(x, y)


def focused_control(root):
    """The control with the keyboard focus. A view's current item and a tab
    row's current tab say they are focused even when their view is not."""
    for acc in walk(root):
        if not focused(acc):
            continue
        if acc.getRoleName() in ("table cell", "list item", "tree item", "page tab"):
            parent = acc.parent
            if parent is None or not focused(parent):
                continue
        return acc
    return None
