#!/usr/bin/env python3
"""Real calendar clients against vetrio-service over CalDAV: vdirsyncer syncing into a folder that
todoman edits, and python3-caldav. Each change made on one side (create, edit, complete, delete) is
seen on the other; a change made on both sides is a conflict vdirsyncer reports, and neither is lost. Usage: caldav_clients_test.py PATH/TO/vetrio-service. Exits 77 (skipped) when
the clients are not installed."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Service:
    def __init__(self, binary, folder):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.log = open(os.path.join(folder, "service.log"), "wb")
        self.process = subprocess.Popen(
            [binary, "--listen", f"127.0.0.1:{self.port}", "--data", os.path.join(folder, "data")],
            stdout=self.log, stderr=subprocess.STDOUT)
        # Until the port answers (or the program has ended).
        for _ in range(500):
            if self.process.poll() is not None:
                raise SystemExit("vetrio-service ended at start; see " + self.log.name)
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.02)
        self.token = None

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method)
        request.add_header("Content-Type", "application/json")
        if self.token:
            request.add_header("Authorization", "Bearer " + self.token)
        with urllib.request.urlopen(request) as answer:
            return json.loads(answer.read() or b"{}")

    def todos(self):
        return {t["content"]: t for t in self.call("GET", "/api/todos")["todos"]}

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.log.close()


def run(*args, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        raise AssertionError(f"{args} failed ({done.returncode}):\n{done.stdout}\n{done.stderr}")
    return done.stdout


class Check:
    failures = 0

    @classmethod
    def that(cls, ok, what):
        print(("ok    " if ok else "FAIL  ") + what)
        if not ok:
            cls.failures += 1


def vdirsyncer_config(folder, url, password, conflict_resolution=None):
    """A vdirsyncer set-up in `folder`: the service's calendars at `url` as user amy, synced into
    folder/local. Returns (config file, local folder)."""
    local = os.path.join(folder, "local")
    os.makedirs(local)
    config = os.path.join(folder, "vdirsyncer.conf")
    resolution = f'conflict_resolution = "{conflict_resolution}"\n' if conflict_resolution else ""
    with open(config, "w") as f:
        f.write(f"""[general]
status_path = "{folder}/status/"

[pair todos]
a = "local"
b = "remote"
collections = ["from b"]
{resolution}
[storage local]
type = "filesystem"
path = "{local}/"
fileext = ".ics"

[storage remote]
type = "caldav"
url = "{url}"
username = "amy"
password = "{password}"
""")
    return config, local


def vdirsyncer_and_todoman(service, password, folder):
    config, local = vdirsyncer_config(folder, f"{service.base}/", password, "b wins")
    todoman_config = os.path.join(folder, "todoman.py")
    with open(todoman_config, "w") as f:
        f.write(f'path = "{local}/*"\ndate_format = "%Y-%m-%d"\ntime_format = "%H:%M"\ndefault_list = "todos"\n')

    def sync(*flags):
        run("vdirsyncer", "-c", config, "sync", *flags)

    def todoman(*args):
        return run("todoman", "-c", todoman_config, *args)

    def tasks():
        listed = run("todoman", "-c", todoman_config, "--porcelain", "list", "--status", "ANY")
        return {t["summary"]: t for t in json.loads(listed)}

    run("vdirsyncer", "-c", config, "discover", input="y\n")
    sync()

    # The service's item reaches todoman with its fields.
    service.call("POST", "/api/todos", {"content": "交电费", "timeMillis": 1767261600000, "importance": "high",
                                        "location": "家"})
    sync()
    t = tasks().get("交电费")
    Check.that(t is not None and t["due"] == 1767261600 and t["priority"] == 1 and t["location"] == "家",
               "vdirsyncer: an item made on the service reaches todoman with its due time, priority and place")

    # Made in todoman, seen by the service.
    todoman("new", "--priority", "low", "买菜")
    sync()
    item = service.todos().get("买菜")
    Check.that(item is not None and item["importance"] == "low", "vdirsyncer: a task made in todoman reaches the service")

    # Edited in todoman (its title, in the file as a person would), seen by the service.
    ids = {s: t["id"] for s, t in tasks().items()}
    env = dict(os.environ, EDITOR="sed -i s/SUMMARY:买菜/SUMMARY:买水果/")
    run("todoman", "-c", todoman_config, "edit", "--raw", str(ids["买菜"]), env=env)
    todoman("edit", "--location", "超市", str(ids["买菜"]))
    sync()
    todos = service.todos()
    Check.that("买水果" in todos and "买菜" not in todos and todos["买水果"]["location"] == "超市",
               "vdirsyncer: a title and a place edited in todoman change the service's item")

    # Completed in todoman, completed on the service.
    todoman("done", str(tasks()["买水果"]["id"]))
    sync()
    Check.that(service.todos()["买水果"]["completedAt"] is not None, "vdirsyncer: completed in todoman, completed on the service")

    # Edited and completed on the service, seen in todoman.
    bill = service.todos()["交电费"]
    service.call("PATCH", f"/api/todos/{bill['id']}", {"content": "交水电费", "note": "线上"})
    sync()
    t = tasks().get("交水电费")
    Check.that(t is not None and t["description"] == "线上" and "交电费" not in tasks(),
               "vdirsyncer: an edit on the service reaches todoman")
    service.call("PATCH", f"/api/todos/{bill['id']}", {"completedAt": 1767300000000})
    sync()
    Check.that(tasks()["交水电费"]["completed"], "vdirsyncer: completed on the service, completed in todoman")

    # Deleted on either side, gone on the other.
    service.call("DELETE", f"/api/todos/{bill['id']}")
    sync()
    Check.that("交水电费" not in tasks(), "vdirsyncer: deleted on the service, gone from todoman")
    todoman("delete", "--yes", str(tasks()["买水果"]["id"]))
    sync("--force-delete")  # the last task: vdirsyncer asks before emptying a side
    Check.that("买水果" not in service.todos(), "vdirsyncer: deleted in todoman, gone from the service")


def vdirsyncer_conflict(service, password, folder):
    """Both sides change one task between two syncs: vdirsyncer's own conflict handling (here its
    default, to stop and say so) sees it, and neither side's change is lost."""
    config, local = vdirsyncer_config(folder, f"{service.base}/", password)
    run("vdirsyncer", "-c", config, "discover", input="y\n")
    item = service.call("POST", "/api/todos", {"content": "订机票"})["todo"]
    run("vdirsyncer", "-c", config, "sync")
    files = [os.path.join(root, name) for root, _, names in os.walk(local) for name in names if name.endswith(".ics")]
    mine = [path for path in files if "SUMMARY:订机票" in open(path, encoding="utf-8").read()]
    Check.that(len(mine) == 1, "vdirsyncer: the task to change on both sides is in the folder")
    if len(mine) != 1:
        return
    with open(mine[0], encoding="utf-8") as f:
        text = f.read()
    with open(mine[0], "w", encoding="utf-8") as f:
        f.write(text.replace("SUMMARY:订机票", "SUMMARY:订火车票"))
    service.call("PATCH", f"/api/todos/{item['id']}", {"content": "订机票和酒店"})
    done = subprocess.run(["vdirsyncer", "-c", config, "sync"], capture_output=True, text=True)
    said = (done.stdout + done.stderr).lower()
    Check.that(done.returncode != 0 and "conflict" in said,
               "vdirsyncer: a task changed on both sides is a conflict it reports, not a silent overwrite")
    with open(mine[0], encoding="utf-8") as f:
        kept_here = "SUMMARY:订火车票" in f.read()
    Check.that(kept_here and "订机票和酒店" in service.todos(),
               "vdirsyncer: after the conflict both sides still hold their own change")


def python_caldav(service, password):
    import caldav  # python3-caldav

    client = caldav.DAVClient(url=service.base + "/.well-known/caldav", username="amy", password=password)
    principal = client.principal()
    calendars = principal.calendars()
    Check.that(len(calendars) == 1 and calendars[0].name == "理迅", "python-caldav: finds the one calendar 理迅")
    calendar = calendars[0]
    calendar.save_todo("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//python-caldav//EN\r\nBEGIN:VTODO\r\n"
                       "UID:caldav-py-1\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:写周报\r\nPRIORITY:5\r\n"
                       "END:VTODO\r\nEND:VCALENDAR\r\n")
    Check.that("写周报" in service.todos(), "python-caldav: a task it saves is on the service")
    service.call("POST", "/api/todos", {"content": "取快递"})
    summaries = [str(t.icalendar_component.get("summary")) for t in calendar.todos(include_completed=True)]
    Check.that("取快递" in summaries and "写周报" in summaries, "python-caldav: lists the service's items")
    todo = calendar.todo_by_uid("caldav-py-1")
    todo.complete()
    Check.that(service.todos()["写周报"]["completedAt"] is not None, "python-caldav: completes a task")
    todo.delete()
    Check.that("写周报" not in service.todos(), "python-caldav: deletes a task")


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    missing = [tool for tool in ("vdirsyncer", "todoman") if shutil.which(tool) is None]
    if missing:
        print("SKIPPED: not installed: " + ", ".join(missing) + " (scripts/install-deps.sh test)")
        return SKIP
    folder = tempfile.mkdtemp(prefix="vetrio-caldav-")
    service = Service(sys.argv[1], folder)
    try:
        service.token = service.call("POST", "/api/auth/register", {"username": "amy", "password": "secret123"})["token"]
        password = service.call("POST", "/api/app-passwords", {"name": "vdirsyncer"})["password"]
        vdirsyncer_and_todoman(service, password, os.path.join(folder, "vdirsyncer"))
        vdirsyncer_conflict(service, password, os.path.join(folder, "conflict"))
        try:
            import caldav  # noqa: F401
            python_caldav(service, password)
        except ImportError:
            print("skipped python-caldav: python3-caldav is not installed")
    finally:
        service.stop()
    if Check.failures:
        print(f"{Check.failures} failed; files in {folder}")
        return 1
    shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
