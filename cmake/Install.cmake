# Installing: the plug-in, the host libraries behind host/, their headers and an exported package,
# so that another project writes find_package(Verdurescaper) and links Verdurescaper::VelCore and
# the others. Installed libraries find each other through $ORIGIN run paths, as in the build tree.
include(CMakePackageConfigHelpers)

set(VERDURE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/verdurescaper)
set(VERDURE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Verdurescaper)

set(VERDURE_INSTALLED_LIBRARIES verdure_host VelFiles VelCore VelD3DX verdure_deviceuse verdure_objectdata VelDevices
    VelGLDevice VelChannels VelResources verdure_scatter)
install(TARGETS ${VERDURE_INSTALLED_LIBRARIES} EXPORT VerdurescaperTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${VERDURE_INSTALL_INCLUDEDIR})
# The plug-in is a module, loaded at run time from the library folder by its GUID-named file.
install(TARGETS verdure_plugin EXPORT VerdurescaperTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# Headers, in one folder: host/ and each host library's own (no two share a name). The plug-in's
# public headers (VERDURE_PUBLIC_HEADERS, the top CMakeLists.txt) keep their folders, as the
# plug-in's code names them.
install(DIRECTORY host/ DESTINATION ${VERDURE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
foreach(dir files velcore d3dx objectdata devices channels resources)
  # LeftoverFiles.h is libVelFiles' own, behind its exported classes.
  install(DIRECTORY platform/${dir}/ DESTINATION ${VERDURE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h"
          PATTERN "LeftoverFiles.h" EXCLUDE)
endforeach()
foreach(header IN LISTS VERDURE_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${VERDURE_INSTALL_INCLUDEDIR}/${folder})
endforeach()
install(FILES scatter/ScatterRules.h scatter/ScatterFile.h scatter/Scatterer.h scatter/Placement.h scatter/Mask.h
        DESTINATION ${VERDURE_INSTALL_INCLUDEDIR})

install(EXPORT VerdurescaperTargets NAMESPACE Verdurescaper:: DESTINATION ${VERDURE_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/VerdurescaperConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VerdurescaperConfig.cmake INSTALL_DESTINATION ${VERDURE_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VerdurescaperConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VerdurescaperConfig.cmake ${PROJECT_BINARY_DIR}/VerdurescaperConfigVersion.cmake
        DESTINATION ${VERDURE_INSTALL_CMAKEDIR})
