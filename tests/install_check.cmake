# Installs into a scratch prefix and checks that every installed file is
# where a user looks for it.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
include(GNUInstallDirs)
foreach(f ${CMAKE_INSTALL_BINDIR}/brimvale ${CMAKE_INSTALL_BINDIR}/brimvale-check
          ${CMAKE_INSTALL_MANDIR}/man1/brimvale.1.gz ${CMAKE_INSTALL_MANDIR}/man1/brimvale-check.1.gz
          ${AUDIO_MODULES} ${BASH_COMPLETION_DIR}/brimvale ${BASH_COMPLETION_DIR}/brimvale-check
          ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions/_brimvale
          ${DOC_DIR}/README.md ${DOC_DIR}/changelog.gz ${DOC_DIR}/copyright)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# The installed checker finds the installed audio module.
file(MAKE_DIRECTORY "${PREFIX}/card")
execute_process(COMMAND "${PREFIX}/${CMAKE_INSTALL_BINDIR}/brimvale-check" "${PREFIX}/card"
                OUTPUT_VARIABLE out)
if(out MATCHES "audio libraries")
  message(FATAL_ERROR "the installed brimvale-check: ${out}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
