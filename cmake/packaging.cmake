# Installing the tool, and the packages CPack makes of a build
# (`cmake --build build --target package`): a Debian package of the Linux
# build, a zip of the Windows build's Brovask.exe. Two builds of one commit
# give the same bytes: the compile and link options in CMakeLists.txt keep
# the build folder and the link time out of the programs, and the packages'
# member times come from SOURCE_DATE_EPOCH (below).

include(GNUInstallDirs)

# The date that stands for the build wherever one is written: the time of
# the newest commit, unless SOURCE_DATE_EPOCH is set. It is taken when the
# build is configured. A tree without git history gets none, and its
# packages carry the files' own times.
set(BROVASK_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(BROVASK_SOURCE_DATE_EPOCH STREQUAL "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE BROVASK_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE git_status ERROR_QUIET)
    if(NOT git_status EQUAL 0)
      set(BROVASK_SOURCE_DATE_EPOCH "")
    endif()
  endif()
endif()

set(BROVASK_DOC_FILES README.md LICENSE)
# The pages of docs/ and the picture they show go beside the README in both
# packages, under docs/, so that the README's links hold there too.
file(GLOB BROVASK_DOCS_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
list(APPEND BROVASK_DOCS_PAGES ${PROJECT_SOURCE_DIR}/docs/page.png)
if(WIN32)
  # The zip: Brovask.exe, the README and the licence, under names that
  # Windows opens with a double click.
  install(TARGETS Brovask RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION . RENAME README.txt)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES ${BROVASK_DOCS_PAGES} DESTINATION docs)
  set(CPACK_GENERATOR External)
  set(CPACK_EXTERNAL_ENABLE_STAGING ON)
  set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/zip_package.cmake)
  set(CPACK_PACKAGE_FILE_NAME brovask-${PROJECT_VERSION}-win32)
else()
  install(TARGETS Brovask RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Debian wants the manual page and the changelog compressed with gzip -9,
  # without a name or a time in the gzip header (-n), so the bytes depend on
  # the text alone. Without gzip the manual page is installed as it is.
  find_program(BROVASK_GZIP gzip)
  set(brovask_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/brovask)
  if(BROVASK_GZIP)
    set(gz_dir ${PROJECT_BINARY_DIR}/gz)
    add_custom_command(OUTPUT ${gz_dir}/Brovask.1.gz ${gz_dir}/changelog.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${gz_dir}
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/Brovask.1
              ${PROJECT_SOURCE_DIR}/packaging/changelog ${gz_dir}
      COMMAND ${BROVASK_GZIP} -9nf ${gz_dir}/Brovask.1 ${gz_dir}/changelog
      DEPENDS Brovask.1 packaging/changelog
      VERBATIM)
    add_custom_target(compressed_docs ALL DEPENDS ${gz_dir}/Brovask.1.gz ${gz_dir}/changelog.gz)
    install(FILES ${gz_dir}/Brovask.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${gz_dir}/changelog.gz DESTINATION ${brovask_doc_dir})
  else()
    install(FILES Brovask.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  install(FILES README.md packaging/copyright DESTINATION ${brovask_doc_dir})
  install(FILES ${BROVASK_DOCS_PAGES} DESTINATION ${brovask_doc_dir}/docs)
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_NAME brovask)
set(CPACK_PACKAGE_VENDOR "the Tessaril developers")
set(CPACK_PACKAGE_CONTACT "the Tessaril developers <developers@tessaril.example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tessaril.example.org/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "extract the music and sounds from Unreal-engine packages")
set(CPACK_PACKAGE_DESCRIPTION
  "Brovask reads Unreal-engine music packages (.umx files), reports their\n"
  "header and tables, and writes the raw data of every music object into a\n"
  "file of its own (an IT, S3M, XM or MOD module that a tracker or module\n"
  "player opens). With -s it also writes the sound effects of .uax packages\n"
  "and .unr maps. It is meant to be run over whole folders of packages,\n"
  "damaged ones included, and never writes outside its output folder.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
# Directories in the packages are 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# CPack runs later, in a process of its own; this file, read as it starts,
# hands it the date for the archives' member times.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
  "if(NOT \"${BROVASK_SOURCE_DATE_EPOCH}\" STREQUAL \"\" AND \"\$ENV{SOURCE_DATE_EPOCH}\" STREQUAL \"\")\n"
  "  set(ENV{SOURCE_DATE_EPOCH} \"${BROVASK_SOURCE_DATE_EPOCH}\")\n"
  "endif()\n")

include(CPack)
