// 云棹下载助手: hands a link, or every link of a page, to the 云棹 download manager
// through its native-messaging host (tarvolin-native-host), and, when the options page's
// tick grants the downloads permission, takes over downloads the browser starts.
//
// Everything goes to the local host program: the extension loads no code from anywhere
// and makes no requests of its own. The same script serves Chromium (a service worker)
// and Firefox (an event page), so nothing is kept in memory that must outlive an idle
// stop, and every listener is added when the script starts.
"use strict";

const api = globalThis.browser ?? globalThis.chrome;

const HOST = "org.tarvolin.host";
const MENU_LINK = "tarvolin-link";
const MENU_PAGE = "tarvolin-page";
const LINKS_ALL = 2;
// The host refuses messages over 1 MiB; a page's links are cut to fit, with room for
// what a browser escapes more than JSON.stringify does.
const MAX_MESSAGE = (1 << 20) - 4096;
const MAX_TITLE = 1000;
const MAX_TEXT = 500;
const HANDOVER_PROTOCOLS = ["http:", "https:", "ftp:", "ftps:"];
const DOWNLOADS = { permissions: ["downloads"] };

const encoder = new TextEncoder();

function isHandOverUrl(url) {
  try {
    return HANDOVER_PROTOCOLS.includes(new URL(url).protocol);
  } catch {
    return false;
  }
}

function notify(message) {
  api.notifications.create({
    type: "basic",
    iconUrl: api.runtime.getURL("icons/tarvolin-48.png"),
    title: "云棹",
    message,
  });
}

// The host's reply, or {ok:false, unreachable:true} when it cannot be started.
async function sendToHost(message) {
  try {
    const reply = await api.runtime.sendNativeMessage(HOST, message);
    return reply && typeof reply === "object" ? reply : { ok: false, error: "没有回答" };
  } catch (e) {
    return { ok: false, unreachable: true, error: String(e?.message ?? e) };
  }
}

function reportFailure(reply) {
  if (reply.ok) return;
  if (reply.unreachable) {
    notify(`未能启动云棹的浏览器助手（${reply.error}）。请运行 scripts/install-browser.sh。`);
  } else {
    notify(`云棹未能接收：${reply.error}`);
  }
}

async function handOverUrl(url, referer) {
  if (!isHandOverUrl(url)) {
    notify("云棹只接收 http、https、ftp 和 ftps 链接。");
    return false;
  }
  const reply = await sendToHost({ type: "url", url, referer: referer ?? "" });
  reportFailure(reply);
  return reply.ok === true;
}

// Runs in the page: each of its links once, with its text.
function collectLinks(maxText) {
  const seen = new Set();
  const links = [];
  for (const a of document.links) {
    const url = a.href;
    if (typeof url !== "string" || !/^(https?|ftps?):/i.test(url) || seen.has(url)) continue;
    seen.add(url);
    const text = (a.textContent || a.title || "").replace(/\s+/g, " ").trim().slice(0, maxText);
    links.push({ url, text });
  }
  return { title: document.title, links };
}

// Bytes of value as the host receives it: UTF-8, and six bytes for each character a
// browser may write as a \u escape where JSON.stringify does not.
function wireBytes(value) {
  const json = JSON.stringify(value);
  const escaped = json.match(/[<>&\u007f\u2028\u2029]/g)?.length ?? 0;
  return encoder.encode(json).length + 5 * escaped;
}

function linksMessage(title, links) {
  const message = { type: "links", kind: LINKS_ALL, title: String(title ?? "").slice(0, MAX_TITLE), links: [] };
  let size = wireBytes(message);
  for (const link of links) {
    const more = wireBytes(link) + 1;
    if (size + more > MAX_MESSAGE) break;
    message.links.push(link);
    size += more;
  }
  return message;
}

async function handOverPage(tab) {
  let page;
  try {
    const [result] = await api.scripting.executeScript({
      target: { tabId: tab.id },
      func: collectLinks,
      args: [MAX_TEXT],
    });
    page = result?.result;
  } catch (e) {
    notify(`无法读取本页的链接：${e?.message ?? e}`);
    return;
  }
  if (!page || !Array.isArray(page.links) || page.links.length === 0) {
    notify("本页没有可以下载的链接。");
    return;
  }
  const message = linksMessage(page.title, page.links);
  const reply = await sendToHost(message);
  reportFailure(reply);
  if (reply.ok && message.links.length < page.links.length) {
    notify(`本页链接太多，只交给云棹前 ${message.links.length} 个（共 ${page.links.length} 个）。`);
  }
}

// ---- the context menus ----

async function createMenus() {
  await api.contextMenus.removeAll();
  api.contextMenus.create({ id: MENU_LINK, title: "使用云棹下载", contexts: ["link"] });
  api.contextMenus.create({ id: MENU_PAGE, title: "使用云棹下载全部链接", contexts: ["page"] });
}

api.runtime.onInstalled.addListener(createMenus);
api.runtime.onStartup.addListener(createMenus);

// A click on one of the entries; resolves to true once the hand-over was taken.
async function menuClicked(info, tab) {
  if (info.menuItemId === MENU_LINK) {
    return handOverUrl(info.linkUrl, info.frameUrl || info.pageUrl);
  }
  if (info.menuItemId === MENU_PAGE && tab?.id !== undefined) {
    await handOverPage(tab);
  }
  return false;
}

api.contextMenus.onClicked.addListener(menuClicked);

// ---- taking over the browser's downloads (the options page's tick) ----

// A download the browser is to do itself after a failed hand-over starts with this
// extension's ID and is left alone.
async function downloadCreated(item) {
  const url = item.finalUrl || item.url;
  if (item.state !== "in_progress" || item.incognito || item.byExtensionId === api.runtime.id) return;
  if (!isHandOverUrl(url) || !(await api.permissions.contains(DOWNLOADS))) return;
  try {
    await api.downloads.cancel(item.id);
    await api.downloads.erase({ id: item.id });
  } catch {
    return; // finished or gone already: nothing to take over
  }
  if (!(await handOverUrl(url, item.referrer))) {
    api.downloads.download({ url });
  }
}

function watchDownloads() {
  if (api.downloads && !api.downloads.onCreated.hasListener(downloadCreated)) {
    api.downloads.onCreated.addListener(downloadCreated);
  }
}

watchDownloads();
api.permissions.onAdded.addListener(watchDownloads);
