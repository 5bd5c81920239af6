# Every third-party dependency is found here, once.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(LibArchive REQUIRED)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
# Drawing, fonts, text recognition and spelling of the desktop services.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo pangoft2 fontconfig)
# The window that shows the simulated desktop on a real display.
pkg_check_modules(X11VIEW REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
pkg_check_modules(HUNSPELL REQUIRED IMPORTED_TARGET hunspell)
# SVG images (librsvg2-dev).
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
# CLD2 ships no pkg-config file.
find_library(CLD2_LIBRARY NAMES cld2 REQUIRED)
find_path(CLD2_INCLUDE_DIR NAMES cld2/public/compact_lang_det.h REQUIRED)
add_library(CLD2::CLD2 UNKNOWN IMPORTED)
set_target_properties(CLD2::CLD2 PROPERTIES IMPORTED_LOCATION ${CLD2_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${CLD2_INCLUDE_DIR})

# Debian's python3 with python3-onnx, not whatever python3 comes first on PATH.
find_program(MARLOW_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT MARLOW_PYTHON3)
  message(FATAL_ERROR "Debian's /usr/bin/python3 is missing: run scripts/setup.sh")
endif()

# The brand fonts are not packaged for Debian 12 either; scripts/setup.sh puts them in
# third_party/fonts and the app bundle ships them in its resources.
set(MARLOW_BRAND_FONTS_DIR ${CMAKE_SOURCE_DIR}/third_party/fonts CACHE PATH "Brand font files folder")
set(MARLOW_BRAND_FONTS)
foreach(_face Newsreader-Medium Onest-Regular Onest-SemiBold)
  if(NOT EXISTS ${MARLOW_BRAND_FONTS_DIR}/${_face}.ttf)
    message(FATAL_ERROR "${_face}.ttf not found in ${MARLOW_BRAND_FONTS_DIR}. Run scripts/setup.sh first.")
  endif()
  list(APPEND MARLOW_BRAND_FONTS ${MARLOW_BRAND_FONTS_DIR}/${_face}.ttf)
endforeach()
# FreeType reads the PostScript names of the shipped faces.
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)

# ONNX Runtime is not packaged for Debian 12; scripts/setup.sh puts it in third_party/onnxruntime.
set(MARLOW_ONNXRUNTIME_DIR ${CMAKE_SOURCE_DIR}/third_party/onnxruntime CACHE PATH "ONNX Runtime install folder")
set(_ort_lib ${MARLOW_ONNXRUNTIME_DIR}/lib/libonnxruntime.so.1)
set(_ort_inc ${MARLOW_ONNXRUNTIME_DIR}/include)
if(NOT EXISTS ${_ort_lib} OR NOT EXISTS ${_ort_inc}/onnxruntime_cxx_api.h)
  message(FATAL_ERROR
    "ONNX Runtime not found in ${MARLOW_ONNXRUNTIME_DIR} "
    "(expected lib/libonnxruntime.so.1 and include/onnxruntime_cxx_api.h). Run scripts/setup.sh first.")
endif()
add_library(OnnxRuntime::OnnxRuntime SHARED IMPORTED GLOBAL)
set_target_properties(OnnxRuntime::OnnxRuntime PROPERTIES
  IMPORTED_LOCATION ${_ort_lib}
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${_ort_inc})
set(MARLOW_ONNXRUNTIME_LIBDIR ${MARLOW_ONNXRUNTIME_DIR}/lib)
set(CMAKE_BUILD_RPATH ${MARLOW_ONNXRUNTIME_LIBDIR})
