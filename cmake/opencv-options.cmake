# The OpenCV that label-regions is built on, the same for Linux and Windows:
# an initial cache (cmake -C) for OpenCV's own configuration, which
# scripts/common.sh (build_opencv) completes with what differs between the two
# (the window system, where the codecs are). Static libraries of the four
# modules the program uses; the picture formats are those of the codecs below
# and OpenCV's built-in ones. No GDAL and no GDCM: they pulled in about a
# hundred shared libraries for formats the program never asks for, and the
# start-up was mostly their loading.

set(BUILD_LIST "core,imgproc,imgcodecs,highgui" CACHE STRING "")
set(BUILD_SHARED_LIBS OFF CACHE BOOL "")
set(CMAKE_BUILD_TYPE Release CACHE STRING "")
set(BUILD_INFO_SKIP_TIMESTAMP ON CACHE BOOL "")

# Codecs: JPEG, PNG, TIFF and WebP everywhere, from the releases Debian
# ships; the built-in BMP, PNM, PFM, HDR and Sun raster readers.
foreach(codec JPEG PNG TIFF WEBP)
  set(WITH_${codec} ON CACHE BOOL "")
  set(BUILD_${codec} OFF CACHE BOOL "")
endforeach()
set(BUILD_ZLIB OFF CACHE BOOL "")
foreach(codec HDR PXM PFM SUNRASTER)
  set(WITH_IMGCODEC_${codec} ON CACHE BOOL "")
endforeach()
set(WITH_JASPER OFF CACHE BOOL "")
set(BUILD_JASPER OFF CACHE BOOL "")
set(BUILD_OPENJPEG OFF CACHE BOOL "")
set(BUILD_OPENEXR OFF CACHE BOOL "")
set(WITH_GDAL OFF CACHE BOOL "")
set(WITH_GDCM OFF CACHE BOOL "")

# Nothing the four modules do not need: no video, no accelerators, no
# downloads (the build has no network).
foreach(feature IPP ITT OPENCL TBB LAPACK EIGEN FFMPEG GSTREAMER V4L 1394 GPHOTO2 VA VA_INTEL PROTOBUF ADE QUIRC
    VTK CUDA OPENVX OPENNI OPENNI2 PVAPI XIMEA ARAVIS CAROTENE IMGCODEC_GIF GTK GTK_2_X)
  set(WITH_${feature} OFF CACHE BOOL "")
endforeach()
foreach(part TESTS PERF_TESTS EXAMPLES DOCS JAVA ITT IPP_IW PROTOBUF opencv_apps opencv_python2 opencv_python3)
  set(BUILD_${part} OFF CACHE BOOL "")
endforeach()
set(OPENCV_PYTHON_SKIP_DETECTION ON CACHE BOOL "")
set(OPENCV_GENERATE_PKGCONFIG OFF CACHE BOOL "")
set(OPENCV_DOWNLOAD_TRIES_LIST "" CACHE STRING "")
set(ENABLE_PRECOMPILED_HEADERS OFF CACHE BOOL "")
# No plugins: looking for them lists the folder of the program (all of
# /usr/bin once installed) on every run, for libraries nobody installs.
set(PARALLEL_ENABLE_PLUGINS OFF CACHE BOOL "")
set(HIGHGUI_ENABLE_PLUGINS OFF CACHE BOOL "")
