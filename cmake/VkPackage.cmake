# The kit's CMake package: find_package(vkreaderkit CONFIG) in a project that
# builds against the installed kit gives an imported target vkreaderkit::<module>
# for every pkg-config module (vkreaderkit::vkkrn, vkreaderkit::vkkrn-jni, ...),
# with the kit's headers and its version (SameMajorVersion). It is installed
# into lib/cmake/vkreaderkit, beside lib/pkgconfig, and finds the prefix from its
# own place, as the pkg-config files do. vk_shared_deliverable and vk_install_pc
# register the modules; the files are written once the whole tree is read.

include(CMakePackageConfigHelpers)
set(VK_PACKAGE_NAME ${PROJECT_NAME})
set(VK_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${VK_PACKAGE_NAME})

# vk_package_library(<target> <module> [REQUIRES <pkg-config module> ...])
# A shared library of the kit as the imported target <namespace>::<module>;
# REQUIRES names the modules it links (those of the kit become its link
# dependencies, so that the linker finds them beside it).
function(vk_package_library target module)
  cmake_parse_arguments(ARG "" "" "REQUIRES" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VK_PACKAGE_LIBRARIES ${target})
  set_target_properties(${target} PROPERTIES VK_PACKAGE_MODULE ${module} VK_PACKAGE_REQUIRES "${ARG_REQUIRES}")
endfunction()

# vk_package_headers(<module> <target> [<include directory> ...])
# A module of headers on top of <target>'s library: an interface target that
# links the library's and adds the include directories (absolute ones, as
# found when the kit was configured).
function(vk_package_headers module target)
  set_property(GLOBAL APPEND PROPERTY VK_PACKAGE_HEADER_MODULES ${module})
  set_property(GLOBAL PROPERTY VK_PACKAGE_HEADERS_${module} ${target} ${ARGN})
endfunction()

# Writes the package's configuration and version files and installs them.
function(vk_write_package)
  set(ns ${VK_PACKAGE_NAME})
  file(RELATIVE_PATH up /${VK_PACKAGE_DIR} /)
  get_property(libraries GLOBAL PROPERTY VK_PACKAGE_LIBRARIES)
  get_property(header_modules GLOBAL PROPERTY VK_PACKAGE_HEADER_MODULES)

  set(modules "")
  foreach(target IN LISTS libraries)
    get_target_property(module ${target} VK_PACKAGE_MODULE)
    list(APPEND modules ${module})
  endforeach()

  set(text "# The ${ns} package: one imported target per module of the kit.\n")
  string(APPEND text "if(TARGET ${ns}::vkkrn)\n  return()\nendif()\n")
  string(APPEND text "get_filename_component(_${ns}_prefix \"\${CMAKE_CURRENT_LIST_DIR}/${up}\" ABSOLUTE)\n")
  string(APPEND text "set(_${ns}_lib \"\${_${ns}_prefix}/${CMAKE_INSTALL_LIBDIR}\")\n")
  string(APPEND text "set(_${ns}_include \"\${_${ns}_prefix}/${CMAKE_INSTALL_INCLUDEDIR}\")\n")
  foreach(target IN LISTS libraries)
    get_target_property(module ${target} VK_PACKAGE_MODULE)
    set(file "\${_${ns}_lib}/$<TARGET_FILE_NAME:${target}>")
    string(APPEND text "if(NOT EXISTS \"${file}\")\n"
                       "  set(${ns}_FOUND FALSE)\n"
                       "  set(${ns}_NOT_FOUND_MESSAGE \"${file} is missing: the kit is not whole\")\n"
                       "  return()\nendif()\n")
  endforeach()
  foreach(target IN LISTS libraries)
    get_target_property(module ${target} VK_PACKAGE_MODULE)
    string(APPEND text "add_library(${ns}::${module} SHARED IMPORTED)\n")
  endforeach()
  foreach(target IN LISTS libraries)
    get_target_property(module ${target} VK_PACKAGE_MODULE)
    get_target_property(requires ${target} VK_PACKAGE_REQUIRES)
    set(dependents "")
    foreach(required IN LISTS requires)
      if(required IN_LIST modules)
        list(APPEND dependents ${ns}::${required})
      endif()
    endforeach()
    string(APPEND text "set_target_properties(${ns}::${module} PROPERTIES\n"
                       "  IMPORTED_LOCATION \"\${_${ns}_lib}/$<TARGET_FILE_NAME:${target}>\"\n"
                       "  IMPORTED_SONAME \"$<TARGET_SONAME_FILE_NAME:${target}>\"\n"
                       "  IMPORTED_LINK_DEPENDENT_LIBRARIES \"${dependents}\"\n"
                       "  INTERFACE_INCLUDE_DIRECTORIES \"\${_${ns}_include}\")\n")
  endforeach()
  foreach(module IN LISTS header_modules)
    get_property(headers GLOBAL PROPERTY VK_PACKAGE_HEADERS_${module})
    list(POP_FRONT headers target)
    get_target_property(library ${target} VK_PACKAGE_MODULE)
    string(APPEND text "add_library(${ns}::${module} INTERFACE IMPORTED)\n"
                       "set_target_properties(${ns}::${module} PROPERTIES\n"
                       "  INTERFACE_LINK_LIBRARIES ${ns}::${library}\n"
                       "  INTERFACE_INCLUDE_DIRECTORIES \"${headers}\")\n")
  endforeach()
  string(APPEND text "unset(_${ns}_prefix)\nunset(_${ns}_lib)\nunset(_${ns}_include)\n")

  set(config ${CMAKE_BINARY_DIR}/cmake/${ns}-config.cmake)
  set(version ${CMAKE_BINARY_DIR}/cmake/${ns}-config-version.cmake)
  file(GENERATE OUTPUT ${config} CONTENT "${text}")
  write_basic_package_version_file(${version} VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${config} ${version} DESTINATION ${VK_PACKAGE_DIR})
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vk_write_package)
