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
  # The sample beside the .exe, so that README.txt's first example runs as
  # written in the unpacked folder.
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
    ${PROJECT_SOURCE_DIR}/samples/img.bmp DESTINATION .)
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
  # A private module, one folder down: in a folder of /usr/lib itself a
  # shared object would have the package run ldconfig, which it has no need of.
  install(TARGETS label-regions-windows LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/label-regions/modules)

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
  # The user's guide as the package's README, and the sample picture its
  # examples name.
  install(FILES docs/usage.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README.md)
  install(FILES docs/parts.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The Python module for Debian's python3, and the Dask engine that the guide
  # shows, for a user's PYTHONPATH.
  if(TARGET label_regions_python)
    install(TARGETS label_regions_python LIBRARY DESTINATION ${LABEL_REGIONS_PYTHON_DIR})
  endif()
  install(FILES engines/label_regions_dask.py DESTINATION ${CMAKE_INSTALL_DATADIR}/label-regions)
  install(FILES samples/img.bmp DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The Python module needs NumPy; the program does not.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3 (>= 3.11), python3 (<< 3.12), python3-numpy")
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The label-regions authors")
set(CPACK_PACKAGE_CONTACT "The label-regions authors <maintainers@label-regions.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "label the connected regions of a picture and show them in colour")
set(CPACK_PACKAGE_DESCRIPTION
  "label-regions labels the connected foreground regions of a picture\n\
(4-connected and every grey value that is not 0, unless told otherwise:\n\
8-connectivity, a threshold or Otsu's, inverted), writes a report of every\n\
region's pixels, or a table of their area, box and centroid as TSV or JSON\n\
Lines for one picture or many, and shows the picture in grey beside a copy\n\
with every region painted in its own colour. It saves label images, and\n\
labels pictures larger than memory in tiles whose parts it merges.\n\
It reads BMP, PNG, JPEG, TIFF, WebP, JPEG 2000, OpenEXR, PNM, PFM, Sun\n\
raster and Radiance HDR pictures.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)
