# The release package: the application folder the updater installs, packed
# as <product>-<version>-<platform>.tar.gz (packaging/make-package.cmake).
#
#   cmake --build build --target release_package

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(QUORVEL_PLATFORM "linux-x86_64")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(QUORVEL_PLATFORM "linux-aarch64")
else()
  set(QUORVEL_PLATFORM "linux-${CMAKE_SYSTEM_PROCESSOR}")
endif()

# The hicolor sizes, drawn from the program's artwork.
set(QUORVEL_ICON_DIR ${CMAKE_BINARY_DIR}/app-icons/hicolor)
set(QUORVEL_ICON_SIZES 16 24 32 48 64 128 256 512)
add_custom_command(
  OUTPUT ${QUORVEL_ICON_DIR}/256x256/apps/${QUORVEL_IDENTIFIER}.png
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUORVEL_ICON_DIR}
  COMMAND app_icons ${QUORVEL_ICON_DIR} ${QUORVEL_IDENTIFIER} ${QUORVEL_ICON_SIZES}
  DEPENDS app_icons
  COMMENT "Drawing the application icons")
add_custom_target(app_icon_files DEPENDS ${QUORVEL_ICON_DIR}/256x256/apps/${QUORVEL_IDENTIFIER}.png)

# quorvel_release_package(<target> <program target> <version> <output>)
function(quorvel_release_package target program version output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DEXECUTABLE=$<TARGET_FILE:${program}> -DICONS=${QUORVEL_ICON_DIR}
            -DVERSION=${version} -DPLATFORM=${QUORVEL_PLATFORM} -DIDENTIFIER=${QUORVEL_IDENTIFIER}
            -DPRODUCT=${QUORVEL_PRODUCT_NAME} -DOUTPUT=${output} -DSTRIP=${CMAKE_STRIP}
            -P ${CMAKE_SOURCE_DIR}/packaging/make-package.cmake
    DEPENDS ${program} app_icon_files ${CMAKE_SOURCE_DIR}/packaging/make-package.cmake
            ${CMAKE_SOURCE_DIR}/packaging/quorvel.desktop.in ${CMAKE_SOURCE_DIR}/packaging/install-menu-entry.sh
    COMMENT "Packing ${output}")
  add_custom_target(${target} DEPENDS ${output})
endfunction()

set(QUORVEL_RELEASE_PACKAGE
    ${CMAKE_BINARY_DIR}/${QUORVEL_PRODUCT_NAME}-${QUORVEL_CONFIG_VERSION}-${QUORVEL_PLATFORM}.tar.gz)
quorvel_release_package(release_package quorvel ${QUORVEL_CONFIG_VERSION} ${QUORVEL_RELEASE_PACKAGE})
