# The Debian package, built by scripts/package with CPack: the host, its
# window module, its doctor and its connect command in /usr/lib/cinderwick with
# a link to the host in /usr/bin, a manifest naming the host in the system folder of every
# browser the installer knows (the same table as `scripts/install --system`),
# the manual page, the bash, zsh and fish completions, and the README, the copyright and the changelog in
# /usr/share/doc/cinderwick. The window and artwork modules are only
# recommended: the host runs without them.

set(CINDERWICK_CHROMIUM_EXTENSION_IDS "bfjodlpohdnajafajagljmaimolmmcjo" CACHE STRING
    "Chromium-family extension ids the packaged manifests allow (a CMake list)")
set(CINDERWICK_FIREFOX_EXTENSION_IDS "test-extension@cinderwick.invalid" CACHE STRING
    "Firefox-family add-on ids the packaged manifests allow (a CMake list)")

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(package_tree ${CMAKE_BINARY_DIR}/package-tree)
set(package_writer ${PROJECT_SOURCE_DIR}/scripts/installer/package_files.py)
file(GLOB installer_modules ${PROJECT_SOURCE_DIR}/scripts/installer/*.py)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${installer_modules} ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)

# The manifests, written by the installer's own code.
file(REMOVE_RECURSE ${package_tree})
set(id_arguments)
foreach(id IN LISTS CINDERWICK_CHROMIUM_EXTENSION_IDS)
  list(APPEND id_arguments --chromium-extension-id ${id})
endforeach()
foreach(id IN LISTS CINDERWICK_FIREFOX_EXTENSION_IDS)
  list(APPEND id_arguments --firefox-extension-id ${id})
endforeach()
execute_process(COMMAND ${Python3_EXECUTABLE} ${package_writer} ${package_tree}/root ${id_arguments}
                COMMAND_ERROR_IS_FATAL ANY)

# Debian wants the changelog and the manual page compressed, reproducibly,
# and every file below /etc declared a configuration file.
execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
                OUTPUT_FILE ${package_tree}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE etc_files LIST_DIRECTORIES false RELATIVE ${package_tree}/root ${package_tree}/root/etc/*)
list(TRANSFORM etc_files PREPEND "/")
list(JOIN etc_files "\n" conffiles)
file(WRITE ${package_tree}/conffiles "${conffiles}\n")
file(MAKE_DIRECTORY ${package_tree}/root/usr/bin)
# The manual page is made with the host (src/CMakeLists.txt).
set(built_manual ${CMAKE_BINARY_DIR}/src/cinderwick.1)
add_custom_command(OUTPUT ${built_manual}.gz COMMAND gzip -9nkf ${built_manual} DEPENDS ${built_manual} VERBATIM)
add_custom_target(cinderwick_packed_manual ALL DEPENDS ${built_manual}.gz)
# `cinderwick` on PATH; the host finds its modules beside the link's target.
file(CREATE_LINK ../lib/cinderwick/cinderwick ${package_tree}/root/usr/bin/cinderwick SYMBOLIC)

# The host and its window module install by their own rules (src/), the
# doctor beside them with the installer modules it uses.
# The manifests lie in system folders, which are absolute paths.
install(DIRECTORY ${package_tree}/root/ DESTINATION /)
install(PROGRAMS scripts/cinderwick-doctor DESTINATION lib/cinderwick)
list(FILTER installer_modules EXCLUDE REGEX "/package_files\\.py$")
install(FILES ${installer_modules} DESTINATION lib/cinderwick/installer)
install(FILES ${built_manual}.gz DESTINATION share/man/man1)
install(FILES ${CMAKE_BINARY_DIR}/src/cinderwick.bash DESTINATION share/bash-completion/completions RENAME cinderwick)
install(FILES ${CMAKE_BINARY_DIR}/src/_cinderwick DESTINATION share/zsh/vendor-completions)
install(FILES ${CMAKE_BINARY_DIR}/src/cinderwick.fish DESTINATION share/fish/vendor_completions.d)
install(PROGRAMS scripts/cinderwick-connect DESTINATION lib/cinderwick)
install(FILES README.md DESTINATION share/doc/cinderwick)
install(FILES cmake/debian/copyright DESTINATION share/doc/cinderwick)
install(FILES ${package_tree}/changelog.gz DESTINATION share/doc/cinderwick)
install(FILES cmake/debian/lintian-overrides DESTINATION share/lintian/overrides RENAME cinderwick)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cinderwick)
set(CPACK_PACKAGE_VERSION 0.2.1)  # the host's version
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Cinderwick authors <cinderwick@users.noreply.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "companion host that renames a show's video files for a browser extension")
set(CPACK_PACKAGE_DESCRIPTION [[
Cinderwick is the native-messaging host of a browser extension that organises
TV-show video files. It renames the files only inside folders the user
approved and only after the user confirmed in a window of its own, writes NFO
metadata files, downloads show artwork from a short allowlist of image hosts
and keeps an index of the user's media libraries.]])
# scripts/package passes the host's own library dependencies (and python3,
# for the doctor); the modules' toolkits are only recommended.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgtk-3-0, libcurl4")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${package_tree}/conffiles ${PROJECT_SOURCE_DIR}/cmake/debian/preinst)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
