# The AppKit window module, plain Objective-C with manual retain and release.
# On macOS it links the system frameworks; elsewhere it is built against
# GNUstep with the flags gnustep-config gives, so that it can be compiled and
# driven through real windows off macOS. The top level enables Objective-C.

# AppKit and Foundation for Objective-C code: the module and its test probe.
add_library(cinderwick_appkit INTERFACE)
# C11 below the Objective-C, as the GTK module's C (both compilers take it).
target_compile_options(cinderwick_appkit INTERFACE -std=gnu11)
if(APPLE)
  target_link_libraries(cinderwick_appkit INTERFACE "-framework AppKit" "-framework Foundation")
else()
  find_program(GNUSTEP_CONFIG gnustep-config REQUIRED)
  execute_process(COMMAND ${GNUSTEP_CONFIG} --objc-flags OUTPUT_VARIABLE gnustep_objc_flags
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${GNUSTEP_CONFIG} --gui-libs OUTPUT_VARIABLE gnustep_gui_libs
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(gnustep_objc_flags UNIX_COMMAND "${gnustep_objc_flags}")
  separate_arguments(gnustep_gui_libs UNIX_COMMAND "${gnustep_gui_libs}")
  # GNUstep's headers as system headers, so that our warnings stay ours;
  # its dependency-file flags are CMake's business.
  list(TRANSFORM gnustep_objc_flags REPLACE "^-I(/.*)" "-isystem\\1")
  list(REMOVE_ITEM gnustep_objc_flags -MMD -MP -I.)
  target_compile_options(cinderwick_appkit INTERFACE ${gnustep_objc_flags})
  target_link_libraries(cinderwick_appkit INTERFACE ${gnustep_gui_libs})
endif()

add_library(cinderwick-ui-appkit MODULE
  ${CMAKE_CURRENT_LIST_DIR}/ui_appkit.m
  ${CMAKE_CURRENT_LIST_DIR}/batch_list_view.m
  ${CMAKE_CURRENT_LIST_DIR}/wrapped_text.m
  ${CMAKE_CURRENT_LIST_DIR}/question_window.m
  ${CMAKE_CURRENT_LIST_DIR}/test_dump.m)
target_link_libraries(cinderwick-ui-appkit PRIVATE cinderwick_appkit)
