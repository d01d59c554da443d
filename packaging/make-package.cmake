# cmake -P packaging/make-package.cmake -- makes a release package: a gzip
# tar archive holding one top folder, the application folder:
#
#   Quorvel/Quorvel                          the executable
#   Quorvel/application.json                 marks the folder as the program's own, names version and platform
#   Quorvel/quorvel.desktop                  the menu entry (packaging/install-menu-entry.sh fills in the paths)
#   Quorvel/install-menu-entry.sh            adds the menu entry and icons for the user
#   Quorvel/icons/hicolor/<n>x<n>/apps/quorvel.png
#
# Variables (-D): EXECUTABLE, ICONS (a hicolor folder from tools/app_icons),
# VERSION, PLATFORM, IDENTIFIER, PRODUCT, OUTPUT (the .tar.gz to write);
# STRIP optional.
foreach(var EXECUTABLE ICONS VERSION PLATFORM IDENTIFIER PRODUCT OUTPUT)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "make-package.cmake needs -D${var}=...")
  endif()
endforeach()
get_filename_component(here "${CMAKE_CURRENT_LIST_FILE}" DIRECTORY)

set(stage "${OUTPUT}.stage")
set(folder "${stage}/${PRODUCT}")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${folder}/icons")
file(COPY "${EXECUTABLE}" DESTINATION "${folder}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
get_filename_component(executable_name "${EXECUTABLE}" NAME)
# The package carries no debug information (-DSTRIP=<strip tool>, optional).
if(STRIP)
  execute_process(COMMAND "${STRIP}" --strip-debug "${folder}/${executable_name}" RESULT_VARIABLE stripped)
  if(NOT stripped EQUAL 0)
    message(FATAL_ERROR "${STRIP} failed on ${executable_name}")
  endif()
endif()
file(COPY "${ICONS}" DESTINATION "${folder}/icons")
file(WRITE "${folder}/application.json"
     "{\"identifier\": \"${IDENTIFIER}\", \"version\": \"${VERSION}\", \"platform\": \"${PLATFORM}\"}\n")
# The entry as packed names the program and icon by name; the install script
# writes the user's copy with the folder's real path.
set(QUORVEL_PRODUCT_NAME "${PRODUCT}")
set(QUORVEL_EXECUTABLE_NAME "${executable_name}")
set(EXEC "${executable_name}")
set(ICON "${IDENTIFIER}")
configure_file("${here}/quorvel.desktop.in" "${folder}/${IDENTIFIER}.desktop" @ONLY)
file(COPY "${here}/install-menu-entry.sh" DESTINATION "${folder}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

file(REMOVE "${OUTPUT}")
execute_process(COMMAND tar --owner=0 --group=0 --numeric-owner -czf "${OUTPUT}" "${PRODUCT}"
                WORKING_DIRECTORY "${stage}" RESULT_VARIABLE packed)
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "tar failed to write ${OUTPUT}")
endif()
file(REMOVE_RECURSE "${stage}")
