// The options page: whether the helper program answers, and the tick that lets the
// extension take over the browser's downloads (granting the downloads permission is the
// setting itself, so nothing else is stored).
"use strict";

const api = globalThis.browser ?? globalThis.chrome;
const DOWNLOADS = { permissions: ["downloads"] };

const takeover = document.getElementById("takeover");
const host = document.getElementById("host");

api.permissions.contains(DOWNLOADS).then((granted) => {
  takeover.checked = granted;
});

takeover.addEventListener("change", async () => {
  // The request must come straight from the click.
  if (takeover.checked) {
    takeover.checked = await api.permissions.request(DOWNLOADS);
  } else {
    await api.permissions.remove(DOWNLOADS);
  }
});

api.runtime.sendNativeMessage("org.tarvolin.host", { type: "ping" }).then(
  (reply) => {
    host.textContent = reply?.ok
      ? `云棹：${reply.program}`
      : `云棹的浏览器助手已安装，但：${reply?.error ?? "没有回答"}`;
  },
  (e) => {
    host.textContent = `未能启动云棹的浏览器助手（${e?.message ?? e}）。请运行 scripts/install-browser.sh。`;
  },
);
