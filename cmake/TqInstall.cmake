# What an installation holds besides the programs (app/ and cli/ install those): the
# menu entry and icons, the AppStream metadata, the manual pages, shell completion, the
# browser extension with the helper's native-messaging manifests, and the guide the
# help menu and the about window open. The files made here from templates land in
# ${CMAKE_BINARY_DIR}/share, laid out as they are installed, so tests read them there.

include(GNUInstallDirs)

set(TQ_HOMEPAGE "https://tarvolin.org" CACHE STRING
    "The project's web page, named in the AppStream metadata (its screenshots are under /screenshots/)")
set(TQ_APPSTREAM_ID "org.tarvolin.Tarvolin")
set(TQ_NATIVE_HOST_NAME "org.tarvolin.host")
# The extensions the helper lets in: Chromium's ID follows from the "key" of
# browser/chromium/manifest.json (the browser test checks it), Firefox's is in
# browser/firefox/manifest.json.
set(TQ_CHROMIUM_EXTENSION_ID "nejdfiapgnjielmahdkihkkcpjhpnfpm")
set(TQ_FIREFOX_EXTENSION_ID "handover@tarvolin.org")
set(TQ_SHARE_OUT ${CMAKE_BINARY_DIR}/share)

# Writes text into out, touching out only when that changes.
function(tq_write_if_changed out text)
  set(old "")
  if(EXISTS ${out})
    file(READ ${out} old)
  endif()
  if(NOT text STREQUAL old)
    file(WRITE ${out} "${text}")
  endif()
endfunction()

# The files' texts one after the other in var; a change of one configures again.
function(tq_read_files var)
  set(text "")
  foreach(f IN LISTS ARGN)
    file(READ ${f} piece)
    string(APPEND text "${piece}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
  endforeach()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# ---- shell completion: one candidate logic in front of each shell's part ----
set(completion_src ${CMAKE_SOURCE_DIR}/app/completion)
tq_read_files(core ${completion_src}/complete-core.sh)
tq_read_files(bash_part ${completion_src}/tarvolin.bash)
tq_read_files(zsh_part ${completion_src}/_tarvolin.zsh)
tq_write_if_changed(${TQ_SHARE_OUT}/bash-completion/completions/tarvolin-cli "${core}${bash_part}")
tq_write_if_changed(${TQ_SHARE_OUT}/zsh/vendor-completions/_tarvolin
                    "#compdef tarvolin tarvolin-cli\n${core}${zsh_part}")
install(FILES ${TQ_SHARE_OUT}/bash-completion/completions/tarvolin-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# bash-completion loads a program's file by its name: the same file serves tarvolin.
install(FILES ${TQ_SHARE_OUT}/bash-completion/completions/tarvolin-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tarvolin)
install(FILES ${TQ_SHARE_OUT}/zsh/vendor-completions/_tarvolin
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

# ---- manual pages ----
install(FILES ${CMAKE_SOURCE_DIR}/docs/man/tarvolin-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(TQ_GUI)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/man/tarvolin.1 ${CMAKE_SOURCE_DIR}/docs/man/tarvolin-native-host.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # ---- menu entry, icons, AppStream metadata ----
  install(FILES ${CMAKE_SOURCE_DIR}/app/tarvolin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/app/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
  configure_file(${CMAKE_SOURCE_DIR}/app/${TQ_APPSTREAM_ID}.metainfo.xml.in
                 ${TQ_SHARE_OUT}/metainfo/${TQ_APPSTREAM_ID}.metainfo.xml @ONLY)
  install(FILES ${TQ_SHARE_OUT}/metainfo/${TQ_APPSTREAM_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # ---- the guide and the description the window links to: it looks for them in
  # share/doc/tarvolin beside the program (Qt's packages name a DOCDIR of their own) ----
  install(FILES ${CMAKE_SOURCE_DIR}/docs/help.html ${CMAKE_SOURCE_DIR}/README.md
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarvolin)

  # ---- the browser extension, ready to load, and the helper's manifests ----
  foreach(browser chromium firefox)
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/browser/common/
            DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvolin/browser/${browser})
    install(FILES ${CMAKE_SOURCE_DIR}/browser/${browser}/manifest.json
            DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvolin/browser/${browser})
  endforeach()
  set(host_path ${CMAKE_INSTALL_FULL_BINDIR}/tarvolin-native-host)
  set(host_head "{\n  \"name\": \"${TQ_NATIVE_HOST_NAME}\",\n  \"description\": \"云棹 (tarvolin) download hand-over\",\n  \"path\": \"${host_path}\",\n  \"type\": \"stdio\",\n")
  tq_write_if_changed(${TQ_SHARE_OUT}/native-messaging/chromium/${TQ_NATIVE_HOST_NAME}.json
    "${host_head}  \"allowed_origins\": [\"chrome-extension://${TQ_CHROMIUM_EXTENSION_ID}/\"]\n}\n")
  tq_write_if_changed(${TQ_SHARE_OUT}/native-messaging/firefox/${TQ_NATIVE_HOST_NAME}.json
    "${host_head}  \"allowed_extensions\": [\"${TQ_FIREFOX_EXTENSION_ID}\"]\n}\n")
  # Where Debian's Chromium and Firefox look for the system's hosts when the prefix is
  # /usr (/etc/chromium/..., /usr/lib/mozilla/...); other prefixes keep them below.
  # Chromium's lies with the program's data and is linked from /etc: a file there would
  # be a configuration file of the package, left behind by its removal.
  set(chromium_manifest ${CMAKE_INSTALL_FULL_DATADIR}/tarvolin/native-messaging/${TQ_NATIVE_HOST_NAME}.json)
  install(FILES ${TQ_SHARE_OUT}/native-messaging/chromium/${TQ_NATIVE_HOST_NAME}.json
          DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvolin/native-messaging)
  set(chromium_link ${CMAKE_INSTALL_FULL_SYSCONFDIR}/chromium/native-messaging-hosts/${TQ_NATIVE_HOST_NAME}.json)
  install(CODE "
    set(link \"\$ENV{DESTDIR}${chromium_link}\")
    get_filename_component(dir \"\${link}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${dir}\")
    message(STATUS \"Installing: \${link} -> ${chromium_manifest}\")
    file(CREATE_LINK \"${chromium_manifest}\" \"\${link}\" SYMBOLIC)
  ")
  install(FILES ${TQ_SHARE_OUT}/native-messaging/firefox/${TQ_NATIVE_HOST_NAME}.json
          DESTINATION lib/mozilla/native-messaging-hosts)
endif()
