# The setup program alone: what a Windows tree's setup-program build (setup_program.cmake)
# compiles, with the settings of QUILL_SETUP_ONLY in the top CMakeLists.txt.
add_subdirectory(src/format)
add_subdirectory(src/system)
add_subdirectory(src/product)
add_subdirectory(src/engine)
add_subdirectory(src/folder_tree)
add_subdirectory(src/uninstall)
add_subdirectory(src/wizard)
add_subdirectory(src)

# Exceptions where the design uses them: the system layer raises them and the engine's
# thread catches them, with the library's own errors (install_engine.cpp, install_steps.cpp),
# so the CRC-32, format, system and engine keep them. The window thread catches none: an
# exception there ends the program, so the window's code is built without them. The product's
# rules raise none and call nothing that does; the install steps call them on the engine's
# thread, where a library error (memory) in them still unwinds through their frames to the
# engine's catch (unwind tables stay), only without running their own destructors.
foreach(library quill_wizard quill_wizard_rules quill_startup quill_folder_tree quill_uninstall
        quill_product)
  target_compile_options(${library} PRIVATE -fno-exceptions)
endforeach()
