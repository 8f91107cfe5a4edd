# Installing the program, and packing it: a .deb on Linux (CPack's DEB
# generator, dependencies from dpkg-shlibdeps), a .zip of the static .exe on
# Windows. The labelling library is internal and is not installed.
include(GNUInstallDirs)

# A copy of a text file with Windows line ends, made when CMake configures.
function(copyWithCrLf source destination)
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${destination} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

set(LABELLING_LICENSES "" CACHE PATH
  "Windows: a folder with the licences of what is linked into the .exe, packed as licenses/")

if(WIN32)
  # One folder: the .exe, which needs no DLL beside it, its documents for a
  # Windows user, and the licences of everything linked into it.
  install(TARGETS label-regions RUNTIME DESTINATION .)
  copyWithCrLf(${PROJECT_SOURCE_DIR}/docs/windows-readme.txt ${CMAKE_CURRENT_BINARY_DIR}/README.txt)
  copyWithCrLf(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt DESTINATION .)
  if(LABELLING_LICENSES)
    install(DIRECTORY ${LABELLING_LICENSES}/ DESTINATION licenses)
  else()
    message(WARNING "LABELLING_LICENSES is not set: a zip made from this build lacks the licences it owes")
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-win64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  install(TARGETS label-regions RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Debian's policy wants manual pages and changelogs compressed, with no
  # time stamp in the gzip header so that a build is reproducible.
  set(manPage ${CMAKE_CURRENT_BINARY_DIR}/label-regions.1.gz)
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${manPage}
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/label-regions.1 > ${manPage}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/label-regions.1 VERBATIM)
  add_custom_command(OUTPUT ${changelog}
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/changelog > ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/changelog VERBATIM)
  add_custom_target(compressed-docs ALL DEPENDS ${manPage} ${changelog})
  install(FILES ${manPage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://label-regions.example.org")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The label-regions authors")
set(CPACK_PACKAGE_CONTACT "The label-regions authors <maintainers@label-regions.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "label the 4-connected regions of a picture and show them in colour")
set(CPACK_PACKAGE_DESCRIPTION
  "label-regions reads img.bmp from the working directory, labels its\n\
4-connected foreground regions (every pixel whose grey value is not 0),\n\
writes every region's pixels to standard output and shows the picture in\n\
grey beside a copy with every region painted in its own colour.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)
