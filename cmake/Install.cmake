# `cmake --install build --prefix P`: the two programs in P/bin, their resources in
# P/share/moxafen/resources, moxafen-cli's manual page and its bash completion.
#
# The folders are fixed rather than taken from GNUInstallDirs: the programs look for their
# resources at ../share/moxafen from their own folder, so bin and share must stay side by side.
install(TARGETS moxafen moxafen-cli RUNTIME DESTINATION bin)
# The whole folder, as _internal/resources holds it in the build tree; a bundled ExifTool
# (resources/exiftool/exiftool) keeps its executable bit.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources DESTINATION share/moxafen USE_SOURCE_PERMISSIONS)
install(FILES ${CMAKE_SOURCE_DIR}/scripts/completion/moxafen-cli.bash
  DESTINATION share/bash-completion/completions RENAME moxafen-cli)

# The manual page is made from the program's own help at build time: help2man reads
# `moxafen-cli --help` and `--version`, and scripts/man-commands.py adds each command's help.
# Without help2man (or Python) the build goes on without the page.
find_program(HELP2MAN_EXECUTABLE help2man)
find_package(Python3 COMPONENTS Interpreter)
if(HELP2MAN_EXECUTABLE AND Python3_Interpreter_FOUND)
  set(MOXAFEN_MAN_PAGE ${CMAKE_BINARY_DIR}/man/moxafen-cli.1)
  set(commands_include ${CMAKE_BINARY_DIR}/man/commands.h2m)
  # Run from the build folder's top, beside _internal/resources, as every program here is; in
  # C.UTF-8, so that the page's date is English and help2man keeps the Chinese choice words.
  set(run_env ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8)
  add_custom_command(OUTPUT ${commands_include}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${run_env} ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/man-commands.py
      $<TARGET_FILE:moxafen-cli> ${commands_include}
    DEPENDS moxafen-cli ${CMAKE_SOURCE_DIR}/scripts/man-commands.py
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Collecting the help of moxafen-cli's commands"
    VERBATIM)
  add_custom_command(OUTPUT ${MOXAFEN_MAN_PAGE}
    COMMAND ${run_env} ${HELP2MAN_EXECUTABLE} --locale=C.UTF-8 --no-info --section=1
      "--name=arrange, dedupe, tag and read photos and videos without a window"
      --include=${commands_include} --output=${MOXAFEN_MAN_PAGE} $<TARGET_FILE:moxafen-cli>
    DEPENDS moxafen-cli ${commands_include}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Writing the manual page of moxafen-cli"
    VERBATIM)
  add_custom_target(moxafen_cli_man ALL DEPENDS ${MOXAFEN_MAN_PAGE})
  install(FILES ${MOXAFEN_MAN_PAGE} DESTINATION share/man/man1)
else()
  unset(MOXAFEN_MAN_PAGE)
  message(STATUS "help2man or Python 3 not found: moxafen-cli's manual page is not built")
endif()
