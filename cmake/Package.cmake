# The Debian package a player installs (scripts/package): the program, the add-on it puts into
# the game, the menu entry and the icon, as installed by the components' install() rules.
#
# `Depends` comes from the program's shared libraries (dpkg-shlibdeps). What the program loads
# by name at run time instead of linking is listed by hand: the QML modules of the panel, Qt's
# platform and SVG plugins, and the speech-recognition model.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvanne-companion)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Orvanne <support@orvanne.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "World of Warcraft companion that watches the game and talks about it")
# The summary is the first line of the package's description; this is the text under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Orvanne Companion reads the state of the game from the Glimmerlink add-on it installs,
speaks remarks about what happens, answers questions asked with a push-to-talk key, and
lets the Orvanne phone app use this computer's browser.")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orvanne.com")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qt6-qpa-plugins, libqt6svg6, qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtquick-templates, qml6-module-qtqml-workerscript, pocketsphinx-en-us, espeak-ng-data")
# A Wayland desktop runs the panel natively with qt6-wayland (XWayland otherwise); Chromium is
# the browser the phone app uses; the CJK fonts draw the panel in Chinese and Japanese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, chromium, fonts-noto-cjk, pulseaudio | pipewire-pulse")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL companion)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_SOURCE_DIR}/build/package)
set(CPACK_OUTPUT_FILE_PREFIX "")
include(CPack)
