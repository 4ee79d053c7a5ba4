#!/usr/bin/env python3
"""Drives Chromium's headless browser with the extension unpacked, over the DevTools
protocol on a pipe (--remote-debugging-pipe: fds 3 and 4, messages ended by NUL).

    chromium_handover.py --chromium PATH --extension DIR --profile DIR --page URL --link ID
                         --log FILE

It waits for the extension's service worker, loads the extension again from
chrome://extensions in developer mode to read what Chromium says about it (the
manifest's warnings and errors, the errors of its scripts), opens the page, reads the
link with the given element ID and the page's address there, and calls the extension's
context-menu handler for "使用云棹下载" on that link, as a click on the menu entry does.
It prints one JSON object: {"extension": ID, "manifest": [...], "runtime": [...],
"link": URL, "page": URL, "handedOver": true|false} and exits 0, or prints the reason
and exits 1. Everything ends within --timeout seconds.
"""
import argparse
import fcntl
import json
import os
import select
import subprocess
import sys
import time

MENU_LINK = "tarvolin-link"
START = time.monotonic()


def step(text):
    """Progress on standard error, shown with a failed test's output."""
    print("chromium_handover %6.2fs: %s" % (time.monotonic() - START, text), file=sys.stderr, flush=True)


class Browser:
    def __init__(self, argv, env, deadline, log):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def child_fds():
            # The protocol's pipes as fds 3 (commands in) and 4 (replies out); moved out
            # of the way first, since either may already sit on 3 or 4.
            high_r = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10)
            high_w = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)
            os.dup2(high_r, 3)
            os.dup2(high_w, 4)
            os.setsid()

        # The pipes are opened close-on-exec; only the copies made in the child at 3 and 4
        # pass to the browser, so the other descriptors need no closing.
        self.proc = subprocess.Popen(argv, env=env, close_fds=False, preexec_fn=child_fds, stdin=subprocess.DEVNULL,
                                     stdout=log, stderr=log)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.deadline = deadline
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def close(self):
        try:
            self.send("Browser.close")
        except Exception:
            pass
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, 9)
            self.proc.wait()

    def _read_message(self):
        while b"\0" not in self.buffer:
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer from the browser in time")
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                raise RuntimeError("the browser ended (exit code %s)" % self.proc.poll())
            self.buffer += chunk
        raw, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(raw)

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            m = self._read_message()
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError("%s: %s" % (method, m["error"].get("message")))
                return m.get("result", {})
            if session and m.get("method") == "Target.detachedFromTarget" and m["params"].get("sessionId") == session:
                raise RuntimeError("%s: the target went away before it answered" % method)
            self.events.append(m)

    def wait_event(self, match):
        while True:
            for i, m in enumerate(self.events):
                if match(m):
                    return self.events.pop(i)
            self.events.append(self._read_message())

    def evaluate(self, session, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True}, session)
        if "exceptionDetails" in result:
            raise RuntimeError("evaluating %r: %s" % (expression[:60], result["exceptionDetails"]))
        return result["result"].get("value")

    def attach(self, target_id):
        return self.send("Target.attachToTarget", {"targetId": target_id, "flatten": True})["sessionId"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--chromium", required=True)
    parser.add_argument("--extension", required=True)
    parser.add_argument("--profile", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--link", required=True, help="the ID of the link's element")
    parser.add_argument("--log", required=True, help="the browser's own output goes here")
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()
    deadline = time.monotonic() + args.timeout
    argv = [args.chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--disable-default-apps",
            "--disable-features=DisableLoadExtensionCommandLineSwitch",
            "--remote-debugging-pipe", "--user-data-dir=" + args.profile,
            "--disable-extensions-except=" + args.extension, "--load-extension=" + args.extension,
            "about:blank"]
    with open(args.log, "ab") as log:
        browser = Browser(argv, dict(os.environ), deadline, log)
    try:
        browser.send("Target.setDiscoverTargets", {"discover": True})
        created = browser.wait_event(
            lambda m: m.get("method") in ("Target.targetCreated", "Target.targetInfoChanged")
            and m["params"]["targetInfo"]["type"] == "service_worker"
            and m["params"]["targetInfo"]["url"].startswith("chrome-extension://"))
        extension_id = created["params"]["targetInfo"]["url"].split("/")[2]
        first_worker = created["params"]["targetInfo"]["targetId"]
        step("extension %s is running" % extension_id)

        # What Chromium says about the manifest, as its extensions page shows it in
        # developer mode: the extension is loaded again there, with its errors collected.
        tab = browser.send("Target.createTarget", {"url": "chrome://extensions/"})["targetId"]
        page_session = browser.attach(tab)
        while not browser.evaluate(page_session, "!!globalThis.chrome?.developerPrivate"):
            time.sleep(0.05)
        info = browser.evaluate(page_session, """
            (async () => {
              await chrome.developerPrivate.updateProfileConfiguration({inDeveloperMode: true});
              await chrome.developerPrivate.reload(%s, {failQuietly: true, populateErrorForUnpacked: true});
              const all = await chrome.developerPrivate.getExtensionsInfo();
              return all.find(e => e.id === %s) ?? {missing: true};
            })()""" % (json.dumps(extension_id), json.dumps(extension_id)))
        if info.get("missing"):
            raise RuntimeError("the extensions page does not list " + extension_id)
        manifest = list(info.get("installWarnings", []))
        manifest += [e.get("message", str(e)) for e in info.get("manifestErrors", [])]
        runtime = [e.get("message", str(e)) for e in info.get("runtimeErrors", []) + info.get("runtimeWarnings", [])]
        browser.send("Target.closeTarget", {"targetId": tab})
        step("extensions page read: %d manifest and %d script messages" % (len(manifest), len(runtime)))

        # The service worker of the extension as it runs after the reload: a new one, as
        # the one from before may still be listed for a moment.
        worker_session = None
        while worker_session is None:
            for t in browser.send("Target.getTargets")["targetInfos"]:
                if (t["type"] == "service_worker" and t["targetId"] != first_worker
                        and t["url"].startswith("chrome-extension://%s/" % extension_id)):
                    try:
                        worker_session = browser.attach(t["targetId"])
                        break
                    except RuntimeError:
                        pass
            if worker_session is None:
                time.sleep(0.05)

        step("service worker attached")
        # The page, loaded, and the link on it.
        tab = browser.send("Target.createTarget", {"url": args.page})["targetId"]
        page_session = browser.attach(tab)
        # A new tab is a finished about:blank before it starts on the page.
        while not browser.evaluate(page_session, "location.href === %s && document.readyState === 'complete'"
                                   % json.dumps(args.page)):
            time.sleep(0.05)
        found = browser.evaluate(page_session, "(() => { const a = document.getElementById(%s);"
                                 " return a ? {link: a.href, page: location.href} : null; })()"
                                 % json.dumps(args.link))
        if not found:
            raise RuntimeError("the page has no element #" + args.link)

        step("page loaded, link %s" % found["link"])
        # The menu entry's handler in the service worker, with what a click gives it.
        click = {"menuItemId": MENU_LINK, "linkUrl": found["link"], "pageUrl": found["page"],
                 "frameId": 0, "editable": False}
        handed = browser.evaluate(worker_session, "menuClicked(%s, {id: -1})" % json.dumps(click))
        step("handler returned %r" % handed)
        print(json.dumps({"extension": extension_id, "manifest": manifest, "runtime": runtime,
                          "link": found["link"], "page": found["page"], "handedOver": handed is True}))
        return 0
    except Exception as e:  # the reason is the test's message
        print("chromium_handover: %s" % e)
        return 1
    finally:
        browser.close()


if __name__ == "__main__":
    sys.exit(main())
