# Installs the build into a fresh prefix and checks that a desktop and a software centre find the
# program there, and take what they find.
# usage: cmake -DBUILD_DIR=... -DPREFIX=... -DAPP_ID=... -P install_check.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(installed bin/tinglan-recorder share/applications/tinglan-recorder.desktop
              share/metainfo/${APP_ID}.metainfo.xml
              share/icons/hicolor/scalable/apps/tinglan-recorder.svg)
foreach(size 16 22 24 32 48 64 128 256)
    list(APPEND installed share/icons/hicolor/${size}x${size}/apps/tinglan-recorder.png)
endforeach()
foreach(path IN LISTS installed)
    if(NOT EXISTS "${PREFIX}/${path}")
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()
# What a desktop and a software centre read, checked as they would check it.
execute_process(COMMAND desktop-file-validate
                        "${PREFIX}/share/applications/tinglan-recorder.desktop"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "desktop-file-validate refuses the desktop entry: ${result}")
endif()
execute_process(COMMAND appstreamcli validate --no-net --explain
                        "${PREFIX}/share/metainfo/${APP_ID}.metainfo.xml"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "appstreamcli refuses the metainfo: ${result}")
endif()
file(STRINGS "${PREFIX}/share/applications/tinglan-recorder.desktop" entry)
foreach(line "Exec=tinglan-recorder" "Icon=tinglan-recorder" "Type=Application")
    if(NOT line IN_LIST entry)
        message(FATAL_ERROR "the desktop entry lacks ${line}")
    endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
