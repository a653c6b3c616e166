# Run by CPack once the files to package are staged, before the package is made: adds the files
# only a Debian package carries, strips the programs as Debian packages do (symbols, .comment and
# .note sections), and compresses the manual pages and the changelog with gzip -9n (best
# compression, no name or time stamp).
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(COPY "${CPACK_CPMDISK_SHARE}/changelog" DESTINATION "${root}/share/doc/${CPACK_PACKAGE_NAME}")
if(CPACK_CPMDISK_STATIC)
  file(MAKE_DIRECTORY "${root}/share/lintian/overrides")
  file(COPY_FILE "${CPACK_CPMDISK_SHARE}/lintian-overrides" "${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME}")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}")
  endif()
endfunction()

file(GLOB programs "${root}/bin/*")
foreach(program IN LISTS programs)
  run("${CPACK_CPMDISK_STRIP}" --remove-section=.comment --remove-section=.note "${program}")
endforeach()

file(GLOB_RECURSE staged "${root}/share/*")
list(FILTER staged INCLUDE REGEX "/share/man/man[1-9]/[^/]+\\.[1-9]$|/share/doc/[^/]+/changelog$")
foreach(file IN LISTS staged)
  run(gzip -9nf "${file}")
endforeach()
