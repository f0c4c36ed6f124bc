# Builds the consumer programs and runs them, against the build tree and
# against a tree installed from it: as a CMake project with find_package(ox_tx)
# and find_package(ox_rx), and with the compiler alone and the flags
# pkg-config reads from ox_tx.pc and ox_rx.pc.
# Every build uses the library's compiler and flags (a sanitizer build needs
# its runtime). A cross build passes its toolchain file (TOOLCHAIN) and runs
# the programs under its emulator (EMULATOR, the words joined with "|").
file(REMOVE_RECURSE ${BINARY})
file(MAKE_DIRECTORY ${BINARY})
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
string(REPLACE "|" ";" emulator "${EMULATOR}")
set(toolchain_args "")
if(TOOLCHAIN)
    set(toolchain_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()

# The program checks that its header carries the project version.
function(run_consumer program what)
    execute_process(COMMAND ${emulator} ${program} ${VERSION} RESULT_VARIABLE rc)
    if(rc)
        message(FATAL_ERROR "the consumer built ${what} failed: ${rc}")
    endif()
endfunction()

function(build_with_cmake package_dir rx_package_dir name)
    set(dir ${BINARY}/${name})
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${dir} -Dox_tx_DIR=${package_dir}
        -Dox_rx_DIR=${rx_package_dir} ${toolchain_args}
        -DCMAKE_C_COMPILER=${CC} "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
        RESULT_VARIABLE rc)
    if(rc)
        message(FATAL_ERROR "configure of the consumer (${name}) failed")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir} RESULT_VARIABLE rc)
    if(rc)
        message(FATAL_ERROR "build of the consumer (${name}) failed")
    endif()
    run_consumer(${dir}/consumer "with find_package (${name})")
    run_consumer(${dir}/consumer_rx "with find_package (${name}, the receiver)")
endfunction()

function(pkg_config pc_path package out)
    set(ENV{PKG_CONFIG_PATH} "${pc_path}")
    execute_process(COMMAND ${PKG_CONFIG} ${ARGN} ${package}
        OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(rc)
        message(FATAL_ERROR "pkg-config ${ARGN} ${package} failed (PKG_CONFIG_PATH=${pc_path})")
    endif()
    separate_arguments(text UNIX_COMMAND "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(build_with_pkg_config pc_path name package source)
    pkg_config(${pc_path} ${package} version --modversion)
    if(NOT version STREQUAL VERSION)
        message(FATAL_ERROR "${package}.pc in ${pc_path} says version '${version}', the project '${VERSION}'")
    endif()
    pkg_config(${pc_path} ${package} cflags --cflags)
    pkg_config(${pc_path} ${package} libs --libs)
    pkg_config(${pc_path} ${package} libdir --variable=libdir)
    set(program ${BINARY}/${name})
    execute_process(COMMAND ${CC} ${c_flags} ${cflags} ${SOURCE}/${source} -o ${program} ${libs} ${link_flags}
        RESULT_VARIABLE rc)
    if(rc)
        message(FATAL_ERROR "build of the consumer with pkg-config (${name}) failed")
    endif()
    # The .pc names no run path; the loader is told where the library is.
    set(ENV{LD_LIBRARY_PATH} "${libdir}")
    run_consumer(${program} "with pkg-config (${name})")
    unset(ENV{LD_LIBRARY_PATH})
endfunction()

build_with_cmake(${PKG} ${PKG} build_tree_cmake)
build_with_pkg_config(${PC_PATH} build_tree_pkg_config ox_tx main.c)
build_with_pkg_config(${PC_PATH} build_tree_pkg_config_rx ox_rx main_rx.c)

# An installed tree, at a prefix chosen only at install time.
set(prefix ${BINARY}/installed)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${PKG} --prefix ${prefix} OUTPUT_QUIET RESULT_VARIABLE rc)
if(rc)
    message(FATAL_ERROR "install of the library failed")
endif()
file(GLOB_RECURSE config ${prefix}/*/ox_txConfig.cmake)
file(GLOB_RECURSE pc ${prefix}/*/ox_tx.pc)
file(GLOB_RECURSE rx_config ${prefix}/*/ox_rxConfig.cmake)
file(GLOB_RECURSE rx_pc ${prefix}/*/ox_rx.pc)
if(NOT config OR NOT pc OR NOT rx_config OR NOT rx_pc)
    message(FATAL_ERROR "the installed tree lacks ox_txConfig.cmake, ox_tx.pc, ox_rxConfig.cmake or ox_rx.pc")
endif()
file(GLOB_RECURSE rx_header ${prefix}/*/ox/rx.h)
if(NOT rx_header)
    message(FATAL_ERROR "the installed tree lacks ox/rx.h")
endif()
get_filename_component(config_dir ${config} DIRECTORY)
get_filename_component(rx_config_dir ${rx_config} DIRECTORY)
get_filename_component(pc_dir ${pc} DIRECTORY)
build_with_cmake(${config_dir} ${rx_config_dir} installed_cmake)
build_with_pkg_config(${pc_dir} installed_pkg_config ox_tx main.c)
build_with_pkg_config(${pc_dir} installed_pkg_config_rx ox_rx main_rx.c)
