# The rooms' include rules (docs/ARCHITECTURE.md, "The rooms").
#
# veskaro_room(NAME room [TARGET target] FILES glob... [EXCEPT file...]
#              [ALLOWS room...] [SYSTEM_CALLS])
# Checks, as a step of the build, that every file the globs (relative to
# the tree's root) find, but those EXCEPT names, includes headers only of its own room and of the
# rooms ALLOWS names, and no header of system calls unless SYSTEM_CALLS is
# given (cmake/check_includes.sh). A wrong include fails the build, and
# TARGET, when given, is compiled only after its room passed. The check
# runs again when a file of the room changes; a file added to the room
# makes the build configure again and is checked too.
set(VESKARO_CHECK_INCLUDES ${CMAKE_CURRENT_LIST_DIR}/check_includes.sh)

function(veskaro_room)
  cmake_parse_arguments(PARSE_ARGV 0 room "SYSTEM_CALLS" "NAME;TARGET" "FILES;EXCEPT;ALLOWS")
  list(TRANSFORM room_FILES PREPEND ${PROJECT_SOURCE_DIR}/)
  file(GLOB files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${room_FILES})
  list(SORT files)
  list(TRANSFORM files REPLACE "^${PROJECT_SOURCE_DIR}/" "")
  if(room_EXCEPT)
    list(REMOVE_ITEM files ${room_EXCEPT})
  endif()
  set(absolute ${files})
  list(TRANSFORM absolute PREPEND ${PROJECT_SOURCE_DIR}/)
  string(REPLACE "/" "_" id ${room_NAME})
  set(stamp ${PROJECT_BINARY_DIR}/rooms/${id}.checked)
  if(room_SYSTEM_CALLS)
    set(system_calls yes)
  else()
    set(system_calls no)
  endif()
  string(JOIN " " allowed ${room_ALLOWS})
  add_custom_command(OUTPUT ${stamp}
    COMMAND sh ${VESKARO_CHECK_INCLUDES} ${PROJECT_SOURCE_DIR} ${room_NAME} "${allowed}"
            ${system_calls} ${files}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${VESKARO_CHECK_INCLUDES} ${absolute}
    COMMENT "Checking the includes of ${room_NAME}/"
    VERBATIM)
  add_custom_target(veskaro_room_${id} ALL DEPENDS ${stamp})
  if(room_TARGET)
    add_dependencies(${room_TARGET} veskaro_room_${id})
  endif()
endfunction()
