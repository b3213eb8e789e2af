# Run by CPack's External generator for the Windows build: writes the zip of
# the files installed in CPACK_TEMPORARY_DIRECTORY, all of them under one
# folder named like the zip. CPack's own ZIP generator would take the files
# in the order the file system lists them, which is not the same on another
# machine; here they go in in sorted order. The members' times are those of
# SOURCE_DATE_EPOCH, which `cmake -E tar` honours.
set(top ${CPACK_PACKAGE_FILE_NAME})
set(work ${CPACK_TOPLEVEL_DIRECTORY}/zip)
set(zip ${CPACK_TOPLEVEL_DIRECTORY}/${top}.zip)
file(REMOVE_RECURSE ${work} ${zip})
file(MAKE_DIRECTORY ${work})
file(COPY ${CPACK_TEMPORARY_DIRECTORY}/ DESTINATION ${work}/${top})
file(GLOB_RECURSE members LIST_DIRECTORIES false RELATIVE ${work} ${work}/${top}/*)
list(SORT members)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip -- ${members}
  WORKING_DIRECTORY ${work} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "writing ${zip} failed")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${zip})
