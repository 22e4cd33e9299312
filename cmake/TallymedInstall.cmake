# What `cmake --install` lays out. On Windows: one flat folder with the program, the admin tool, the
# Qt libraries and plugins (windeployqt, through Qt's deploy script) and the other DLLs (vcpkg's
# app-local copy, X_VCPKG_APPLOCAL_DEPS_INSTALL in the windows preset) — the folder the installer
# packs. Elsewhere: the two programs under bin/.
if(NOT TARGET tallymed)
    install(TARGETS tallymed-admin RUNTIME DESTINATION bin)
    return()
endif()

if(WIN32)
    install(TARGETS tallymed tallymed-admin RUNTIME DESTINATION .)
    qt_generate_deploy_app_script(TARGET tallymed OUTPUT_SCRIPT tallymed_deploy_script NO_TRANSLATIONS)
    install(SCRIPT ${tallymed_deploy_script})
else()
    install(TARGETS tallymed tallymed-admin RUNTIME DESTINATION bin)
endif()
