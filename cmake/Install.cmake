# The installed layout (GNUInstallDirs) and the Debian package (CPack DEB):
#   bin/Visella                           the program
#   lib/<triplet>/visella/                libaproximation.so.0 (and the layers of a
#                                         shared-layer build), private to Visella
#   share/visella/Languages, Images, Help the data the program looks for in ../share/visella
#   share/applications/visella.desktop    the menu entry, with its file associations
#   share/icons/hicolor/*/apps/visella.*  the icon: the SVG and PNGs rendered from it
#   share/mime/packages/visella-kvi.xml   the *.kvi file type
#   share/metainfo/                       AppStream data for software centres
#   lib/<triplet>/visella/VisellaPlugin.8bf
#                                         the filter plug-in for hosts of such filters
#   <gimplibdir>/plug-ins/visella-gimp/visella-gimp
#                                         the GIMP 2.10 plug-in, in GIMP's own plug-in folder
#                                         (pkg-config's gimplibdir, /usr/lib/gimp/2.0)
#   <sysconfdir>/xdg/Korvane/Photo Zevarar/Visella
#                                         the program's path, where the filter plug-in
#                                         looks for it (/etc/xdg for a /usr install)
include(GNUInstallDirs)

set(VISELLA_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/visella)
file(RELATIVE_PATH visella_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${VISELLA_PRIVATE_LIBDIR})
# Beside the program in the build tree, in the private folder when installed.
set_target_properties(Visella PROPERTIES INSTALL_RPATH "$ORIGIN:$ORIGIN/${visella_bin_to_lib}")

install(TARGETS Visella RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS aproximation LIBRARY DESTINATION ${VISELLA_PRIVATE_LIBDIR} NAMELINK_SKIP)
# The filter plug-in beside the private library (a shared-layer build's bridge
# is there too).
set_target_properties(VisellaPlugin PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS VisellaPlugin LIBRARY DESTINATION ${VISELLA_PRIVATE_LIBDIR})
# GIMP 2.10 looks for plug-ins in its own folder, one folder per plug-in named
# after it. The folder is GIMP's wherever Visella's prefix is.
if(TARGET visella-gimp)
    set(VISELLA_GIMP_PLUGIN_DIR "${VISELLA_GIMP_LIBDIR}/plug-ins/visella-gimp" CACHE PATH
        "Where the GIMP plug-in is installed")
    # Only a shared-layer build needs the run path (to its bridge library).
    if(VISELLA_SHARED_LAYERS)
        set_target_properties(visella-gimp PROPERTIES
            INSTALL_RPATH "${CMAKE_INSTALL_FULL_LIBDIR}/visella")
    endif()
    # A package of its own (visella-gimp), so that Visella does not need GIMP.
    install(TARGETS visella-gimp RUNTIME DESTINATION "${VISELLA_GIMP_PLUGIN_DIR}" COMPONENT gimp)
endif()
if(VISELLA_SHARED_LAYERS)
    foreach(layer bridge foundation image document ui editor tools app)
        set_target_properties(visella_${layer} PROPERTIES INSTALL_RPATH "$ORIGIN")
        install(TARGETS visella_${layer} LIBRARY DESTINATION ${VISELLA_PRIVATE_LIBDIR})
    endforeach()
endif()

foreach(folder Languages Images Help)
    if(EXISTS ${PROJECT_SOURCE_DIR}/data/${folder})
        install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/${folder}
                DESTINATION ${CMAKE_INSTALL_DATADIR}/visella)
    endif()
endforeach()

set(desktop ${PROJECT_SOURCE_DIR}/data/desktop)
install(FILES ${desktop}/visella.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${desktop}/visella-kvi.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
configure_file(${desktop}/com.korvane.Visella.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/desktop/com.korvane.Visella.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/desktop/com.korvane.Visella.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icon: the program's own SVG, and PNGs rendered from it at build time.
set(icon_svg ${PROJECT_SOURCE_DIR}/src/shell/icons/Visella.svg)
install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME visella.svg)
find_program(VISELLA_RSVG rsvg-convert REQUIRED)
set(icon_pngs)
foreach(size 16 22 24 32 48 64 128 256)
    set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/visella.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
        COMMAND ${VISELLA_RSVG} -w ${size} -h ${size} -o ${png} ${icon_svg}
        DEPENDS ${icon_svg}
        COMMENT "Rendering the ${size} px icon")
    list(APPEND icon_pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(visella_icons ALL DEPENDS ${icon_pngs})

# Where the filter plug-in finds the program: its installed path, one line.
# The package leaves it out (dpkg cannot keep a conffile whose path holds a
# space) and its maintainer scripts write and remove it instead.
set(lookup_dir "${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/Korvane/Photo Zevarar")
set(lookup ${CMAKE_BINARY_DIR}/desktop/Visella)
file(WRITE ${lookup} "${CMAKE_INSTALL_FULL_BINDIR}/Visella\n")
install(FILES ${lookup} DESTINATION "${lookup_dir}" COMPONENT lookup)
foreach(script postinst postrm)
    configure_file(${PROJECT_SOURCE_DIR}/data/debian/${script}.in
                   ${CMAKE_BINARY_DIR}/desktop/${script} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

# The Debian package's own documents: the copyright and the changelog.
set(docdir ${CMAKE_INSTALL_DATADIR}/doc/visella)
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright DESTINATION ${docdir})
set(changelog ${CMAKE_BINARY_DIR}/desktop/changelog.gz)
add_custom_command(OUTPUT ${changelog}
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/data/debian/changelog > ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/data/debian/changelog
    COMMENT "Compressing the changelog")
add_custom_target(visella_changelog ALL DEPENDS ${changelog})
install(FILES ${changelog} DESTINATION ${docdir})
if(TARGET visella-gimp)
    install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright ${changelog}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/visella-gimp COMPONENT gimp)
endif()
set(manpage ${CMAKE_BINARY_DIR}/desktop/Visella.1.gz)
add_custom_command(OUTPUT ${manpage}
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/data/debian/Visella.1 > ${manpage}
    DEPENDS ${PROJECT_SOURCE_DIR}/data/debian/Visella.1
    COMMENT "Compressing the manual page")
add_custom_target(visella_manpage ALL DEPENDS ${manpage})
install(FILES ${manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# cpack -G DEB in a Release build configured with -DCMAKE_INSTALL_PREFIX=/usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME visella)
set(CPACK_PACKAGE_VENDOR Korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Korvane <visella@korvane.example>")
# Each package's description starts with its own synopsis line; the
# project-wide summary stays CPack's default, which it does not prepend.
set(VISELLA_SUMMARY "portrait retouching editor")
string(JOIN "\n" CPACK_COMPONENT_UNSPECIFIED_DESCRIPTION
    "${VISELLA_SUMMARY}"
    "Visella retouches faces in photographs: a soft-focus lens removes spots"
    "and creases while keeping the skin's texture; an elastic tool reshapes"
    "features, an eye colour brush recolours irises and an undo brush paints"
    "the original back; brightness and contrast, text, crop, resize, rotate"
    "and flip finish the picture. JPEG pictures turned or cropped on block"
    "boundaries are saved without recompression.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded as Qt plug-ins, which dpkg-shlibdeps cannot see: the SVG icons.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
# Qt's own texts (the standard dialogs) in the interface's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
# dpkg-shlibdeps looks for the private library in the package's own tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_FULL_LIBDIR}/visella)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://visella.korvane.example/")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/desktop/postinst
                                                  ${CMAKE_BINARY_DIR}/desktop/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Two packages: visella (everything but the lookup file and the GIMP
# plug-in) and visella-gimp.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_COMPONENTS_ALL Unspecified)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME visella)
set(CPACK_DEBIAN_UNSPECIFIED_FILE_NAME DEB-DEFAULT)
if(TARGET visella-gimp)
    list(APPEND CPACK_COMPONENTS_ALL gimp)
    set(CPACK_DEBIAN_GIMP_PACKAGE_NAME visella-gimp)
    set(CPACK_DEBIAN_GIMP_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_GIMP_PACKAGE_DEPENDS "visella (= ${PROJECT_VERSION})")
    string(JOIN "\n" CPACK_COMPONENT_GIMP_DESCRIPTION
        "GIMP plug-in that retouches pictures in Visella"
        "Adds Filters > Enhance > Retouch in Visella to GIMP 2.10: the selected"
        "part of the active layer goes to Visella, and the retouched pixels come"
        "back as one undo step.")
endif()
set(CPACK_STRIP_FILES ON)
include(CPack)
