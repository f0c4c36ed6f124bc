# Checks that the source folders use one another only downwards:
#   support <- crypto <- packing <- coding ;  support <- modem <- psycho ;
#   platform (the log stand-in) under support ;
#   oxtx.h and protocol.h are leaves every stage may include ;
#   tx (the frame room) ties the stages together ; bridge sits on top.
#
# Two checks, one order:
# - Includes. Private headers ("folder/file.h") may be included only from
#   their own folder, except support's, which every folder may use, and the
#   interface headers listed below, which the folders above may use.
# - Calls. Every symbol an object file of a folder leaves undefined must be
#   defined, when our objects define it at all, in that folder or in a folder
#   below it. Symbols our objects do not define (the C and C++ runtimes,
#   zlib, pthread, the sanitizer runtimes, JNI) are not ours to check.
#
# - The receiver. With RX_OBJECTS (the receiver's object files), EXPORTED
#   (cmake/exported_symbols.txt) and READER (cmake/exported_symbols.cmake),
#   every symbol the receiver leaves undefined that the library's objects
#   define must be one the shared library exports: the receiver is a host of
#   libox_tx.so like any other.
#
# Usage: cmake -DSRC=<source root>/src [-DNM=<nm> -DOBJECTS=<obj>|<obj>|...]
#              [-DRX_OBJECTS=<obj>|... -DEXPORTED=<list> -DREADER=<reader>]
#              -P check_layers.cmake
# Without OBJECTS only the includes are checked.
cmake_minimum_required(VERSION 3.25)

# Folders below each folder (transitively), for the calls.
set(below_platform "")
set(below_support  "platform")
set(below_crypto   "support;platform")
set(below_packing  "crypto;support;platform")
set(below_coding   "packing;crypto;support;platform")
set(below_modem    "support;platform")
set(below_psycho   "modem;support;platform")
set(below_tx       "coding;packing;crypto;psycho;modem;support;platform")
set(below_bridge   "tx;${below_tx}")

# Headers each folder may include: public headers by name, private ones by
# folder.
set(common "ox/export.h;ox/support.h;ox/protocol.h;ox/oxtx.h;support;platform")
set(allowed_support  "ox/export.h;ox/support.h;ox/protocol.h;support;platform")
set(allowed_platform "platform")
set(allowed_crypto   "${common};ox/crypto.h;crypto")
set(allowed_packing  "${common};ox/crypto.h;ox/packing.h;packing")
set(allowed_coding   "${common};ox/packing.h;ox/coding.h;coding")
set(allowed_modem    "${common};ox/modem.h;modem")
set(allowed_psycho   "${common};ox/modem.h;ox/psycho.h;psycho")
# The frame room may include psycho's and the resampler's interfaces for it,
# not their private headers.
set(allowed_tx       "${common};ox/crypto.h;ox/packing.h;ox/coding.h;ox/modem.h;ox/psycho.h;ox/frame.h;tx;psycho/frame_music.h;modem/resample_in_place.h")
set(allowed_bridge   "${allowed_tx};ox/bridge.h;ox/ox.h;bridge")

set(failures "")

# ---- Includes.
file(GLOB folders LIST_DIRECTORIES true "${SRC}/*")
foreach(dir IN LISTS folders)
    if(NOT IS_DIRECTORY "${dir}")
        continue()
    endif()
    get_filename_component(layer "${dir}" NAME)
    if(NOT DEFINED allowed_${layer} OR NOT DEFINED below_${layer})
        string(APPEND failures "  src/${layer}: a folder with no place in the layers\n")
        continue()
    endif()
    file(GLOB_RECURSE files "${dir}/*.cpp" "${dir}/*.h")
    foreach(f IN LISTS files)
        file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" inc "${line}")
            if(inc MATCHES "^ox/")
                set(key "${inc}")
            else()
                string(REGEX REPLACE "/.*$" "" key "${inc}")
            endif()
            if(NOT key IN_LIST allowed_${layer} AND NOT inc IN_LIST allowed_${layer})
                file(RELATIVE_PATH rel "${SRC}/.." "${f}")
                string(APPEND failures "  ${rel}: includes \"${inc}\"\n")
            endif()
        endforeach()
    endforeach()
endforeach()
if(failures)
    message(FATAL_ERROR "includes against the layers:\n${failures}")
endif()
message(STATUS "layers: every include points downwards")

if(NOT DEFINED OBJECTS)
    return()
endif()

# ---- Calls.
if(NOT NM)
    message(FATAL_ERROR "layers: no nm given (-DNM=...) to read the object files with")
endif()
string(REPLACE "|" ";" objects "${OBJECTS}")
list(FILTER objects EXCLUDE REGEX "^$")
if(NOT objects)
    message(FATAL_ERROR "layers: no object files given")
endif()

# The folder of each object file: the one after the last "/src/" of its path
# (the build tree mirrors the source tree there).
set(object_args "")
foreach(obj IN LISTS objects)
    if(NOT obj MATCHES "/src/([^/]+)/[^/]+$")
        message(FATAL_ERROR "layers: ${obj} lies in no source folder")
    endif()
    if(NOT DEFINED below_${CMAKE_MATCH_1})
        string(APPEND failures "  src/${CMAKE_MATCH_1}: a folder with no place in the layers\n")
    endif()
    list(APPEND object_args "${obj}")
endforeach()

# One run of nm over every object: external symbols only (-g), one line per
# symbol in the portable format, each prefixed with its file (-A):
#   "<object>: <name> <type> [<value> <size>]"
# GNU nm and llvm-nm write the same. Names are left mangled, so that a name
# is one word.
execute_process(COMMAND "${NM}" -A -P -g ${object_args}
    OUTPUT_VARIABLE listing ERROR_VARIABLE nm_errors RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
    message(FATAL_ERROR "layers: ${NM} failed (${nm_result}):\n${nm_errors}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")

set(references "")
set(defined_count 0)
foreach(line IN LISTS listing)
    if(NOT line MATCHES "^(.+): ([^ ]+) ([A-Za-z])( |$)")
        continue()
    endif()
    set(obj "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    set(type "${CMAKE_MATCH_3}")
    if(NOT obj MATCHES "/src/([^/]+)/[^/]+$")
        continue()
    endif()
    set(folder "${CMAKE_MATCH_1}")
    if(type STREQUAL "U" OR type STREQUAL "w" OR type STREQUAL "v")
        # Undefined (w, v: weak undefined).
        list(APPEND references "${folder}|${obj}|${name}")
    else()
        # Defined here (T, D, B, R, C, W, V, u, i, ...); weak definitions
        # (inline functions, templates) may be defined in several folders.
        if(NOT DEFINED defined_in_${name})
            set(defined_in_${name} "")
        endif()
        if(NOT folder IN_LIST defined_in_${name})
            list(APPEND defined_in_${name} "${folder}")
        endif()
        if(type MATCHES "^[TDBRS]$")
            set(strong_${name} TRUE)  # not an inline or template copy
        endif()
        math(EXPR defined_count "${defined_count} + 1")
    endif()
endforeach()
if(defined_count EQUAL 0)
    message(FATAL_ERROR "layers: ${NM} listed no symbol defined in the object files")
endif()

# Demangled names make the message readable; the check itself uses the
# mangled ones.
find_program(CXXFILT NAMES c++filt llvm-cxxfilt)

set(checked 0)
foreach(ref IN LISTS references)
    string(REPLACE "|" ";" parts "${ref}")
    list(GET parts 0 folder)
    list(GET parts 1 obj)
    list(GET parts 2 name)
    if(NOT DEFINED defined_in_${name})
        continue()  # not ours
    endif()
    math(EXPR checked "${checked} + 1")
    set(ok FALSE)
    foreach(owner IN LISTS defined_in_${name})
        if(owner STREQUAL folder OR owner IN_LIST below_${folder})
            set(ok TRUE)
            break()
        endif()
    endforeach()
    if(NOT ok)
        set(shown "${name}")
        if(CXXFILT)
            execute_process(COMMAND "${CXXFILT}" "${name}" OUTPUT_VARIABLE shown OUTPUT_STRIP_TRAILING_WHITESPACE)
        endif()
        string(REGEX REPLACE "^.*/src/" "src/" rel "${obj}")
        list(JOIN defined_in_${name} ", src/" owners)
        string(APPEND failures "  ${rel} (src/${folder}) calls ${shown}, defined in src/${owners}\n")
    endif()
endforeach()
if(failures)
    message(FATAL_ERROR "calls against the layers:\n${failures}")
endif()
list(LENGTH objects object_count)
message(STATUS "layers: every call points downwards (${checked} calls between our ${object_count} object files)")

if(NOT DEFINED RX_OBJECTS)
    return()
endif()

# ---- The receiver on the exported surface.
include(${READER})
ox_read_exported_symbols(${EXPORTED} exported)
foreach(name IN LISTS exported)
    set(exported_${name} TRUE)
endforeach()
string(REPLACE "|" ";" rx_objects "${RX_OBJECTS}")
list(FILTER rx_objects EXCLUDE REGEX "^$")
execute_process(COMMAND "${NM}" -A -P -g ${rx_objects}
    OUTPUT_VARIABLE listing ERROR_VARIABLE nm_errors RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
    message(FATAL_ERROR "layers: ${NM} failed on the receiver (${nm_result}):\n${nm_errors}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
set(rx_checked 0)
foreach(line IN LISTS listing)
    if(NOT line MATCHES "^(.+): ([^ ]+) ([Uwv])( |$)")
        continue()
    endif()
    set(obj "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(NOT strong_${name})
        continue()  # not the library's
    endif()
    math(EXPR rx_checked "${rx_checked} + 1")
    if(NOT exported_${name})
        set(shown "${name}")
        if(CXXFILT)
            execute_process(COMMAND "${CXXFILT}" "${name}" OUTPUT_VARIABLE shown OUTPUT_STRIP_TRAILING_WHITESPACE)
        endif()
        get_filename_component(rel "${obj}" NAME)
        string(APPEND failures "  receiver ${rel} calls ${shown}, which libox_tx.so does not export\n")
    endif()
endforeach()
if(failures)
    message(FATAL_ERROR "the receiver beside the exported surface:\n${failures}")
endif()
if(rx_checked EQUAL 0)
    message(FATAL_ERROR "layers: the receiver's objects call nothing of the library; wrong objects given?")
endif()
list(LENGTH rx_objects rx_object_count)
message(STATUS "layers: the receiver's ${rx_object_count} object files make ${rx_checked} calls into the library, all exported")
