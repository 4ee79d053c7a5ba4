#pragma once
// The program's own icon set: flat SVG pictures built into the program (":/icons/"),
// drawn on a 32-unit grid so they stay sharp at 16 px and scale cleanly on HiDPI
// screens; coloured shapes and light fills with dark outlines keep them readable on
// light and dark palettes. Loaded once and kept; call from the GUI thread only.
//
// Names for NamedIcon, by where they are used:
//   program        "tarvolin" (the program icon), "tray-idle", "tray-active"
//   job states     "state-running" (0, 1), "state-stopped" (2), "state-completed" (3),
//                  "state-failed" (4), "state-scheduled" (5), "state-waiting" (6);
//                  "resume-yes" (image 7), "resume-no" (image 8)
//   categories     "class-running" (201 "正在下载"), "class-done" (202 "下载完成"),
//                  "class-deleted" (203 "已经删除"), "class-user" (user categories)
//   detail tree    "graph" (the block graph node), "connection" (a connection's log)
//   toolbar        "new" (新建下载), "start" (开始), "pause" (暂停), "edit" (编辑),
//                  "delete" (删除), "up" (向上), "down" (向下), "site-manager"
//                  (网站管理), "reconnect" (重连), "disconnect" (断开), "stop" (停止),
//                  "sync" (网站同步), "interval-transfer" (间隔传送), "options" (选项),
//                  "power-off" (自动关机), "hang-up" (自动断开), "speed-limit" (速度限制)
//   menus          "open-folder", "open-file", "find", "export", "import", "backup",
//                  "exit", "help", "about", "copy-url", "move", "schedule",
//                  "redownload", "virus-check", "properties", "new-category"
//   status bar     "download-pane" (云棹下载), "ftp-pane" (FTP客户端)

#include <QIcon>
#include <QStringList>

#include <cstdint>

namespace tq {

QIcon AppIcon();
// The tray: idle, or active while anything downloads or transfers.
QIcon TrayIcon(bool active);
// The job list's state image; a null icon for a state outside 0..6.
QIcon StateIcon(int state);
// The job list's resume image (7 when the job can resume, 8 when it cannot).
QIcon ResumeIcon(bool canResume);
// A category's image: the three fixed categories have their own, every other ID is a
// user folder.
QIcon ClassIcon(int32_t classID);
// One of the names above; a null icon for any other name (or nullptr).
QIcon NamedIcon(const char* name);
// Every name NamedIcon knows, sorted.
const QStringList& IconNames();

// Registers the built-in resources (the icons are in the program's resource file,
// which a static library does not register by itself). The icon functions call it;
// call it before using any other ":/" path first.
void EnsureResources();

} // namespace tq
