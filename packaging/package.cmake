# What an installation holds, and the Debian package made of it (scripts/quillon.sh deb): tessel
# in bin, the shortcut program in lib/quillon (a package user has the package's own menu entry
# instead), the menu entry, the icons, the help page where tessel looks for it, the manual page and
# the package's documents. The version is the project's (top CMakeLists.txt).

# The manual page, installed gzipped as Debian wants it; -n leaves the time out, so that two builds
# make the same file.
set(packaging_dir ${CMAKE_CURRENT_LIST_DIR})
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)
configure_file(${packaging_dir}/tessel.1 ${packaging_out}/tessel.1 @ONLY)
configure_file(${packaging_dir}/changelog.in ${packaging_out}/changelog @ONLY)
set(gzipped)
foreach(file tessel.1 changelog)
    add_custom_command(OUTPUT ${packaging_out}/${file}.gz
        COMMAND gzip -9nfk ${file}
        WORKING_DIRECTORY ${packaging_out}
        DEPENDS ${packaging_out}/${file}
        COMMENT "Compressing ${file}")
    list(APPEND gzipped ${packaging_out}/${file}.gz)
endforeach()
add_custom_target(quillon_package_files ALL DEPENDS ${gzipped})

install(TARGETS tessel RUNTIME DESTINATION bin)
if(TARGET uninstall)
    install(TARGETS uninstall RUNTIME DESTINATION lib/quillon)
endif()
install(FILES ${packaging_dir}/quillon.desktop DESTINATION share/applications)
foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/src/shell/icons/quillon-${size}.png
        DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME quillon.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/src/shell/home/quillon-home.html DESTINATION share/quillon)
install(FILES ${packaging_out}/tessel.1.gz DESTINATION share/man/man1)
install(FILES ${packaging_dir}/copyright ${packaging_out}/changelog.gz DESTINATION share/doc/quillon)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VERSION ${QUILLON_DEBIAN_VERSION})
set(CPACK_PACKAGE_VENDOR Varnholt)
set(CPACK_PACKAGE_CONTACT "Varnholt <quillon-bugs@varnholt.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "personal proxy relay for one desktop user")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack puts the summary first as the synopsis and indents these lines itself; an empty line
# becomes the " ." of a new paragraph.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quillon relays every connection that the browser opens to 127.0.0.1, byte
for byte, to one upstream HTTP proxy chosen from the user's list of public
proxies. It tests the proxies for reachability, speed and anonymity, keeps
the fastest working ones first, and imports and exports text lists of them.

The program, tessel, shows a window with a tray icon on the desktop and runs
in the terminal where no display can be opened.")
include(CPack)

# build/quillon_<version>_amd64.deb from what the package holds, without building the tests and
# the benchmarks first (CMAKE_SKIP_INSTALL_ALL_DEPENDENCY, top CMakeLists.txt).
set(package_targets tessel quillon_package_files)
if(TARGET uninstall)
    list(APPEND package_targets uninstall)
endif()
add_custom_target(deb
    COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DEPENDS ${package_targets}
    USES_TERMINAL)
