# Fails when a module's source includes a header of a module it does not
# depend on (directly or through the modules below it), naming the file and
# the include. Every module's include path is the whole source root, so the
# compiler would accept such an include; this check keeps the layers.
#
#   cmake -DSOURCE_DIR=<root> -DLAYERS_FILE=<file> -P check_layers.cmake
#
# LAYERS_FILE sets OSTPROF_LAYER_MODULES (the module names) and, per module
# M, OSTPROF_LAYER_DIRS_M (its directories, or a program's main file,
# relative to SOURCE_DIR) and
# OSTPROF_LAYER_DEPS_M (the modules it links). src/CMakeLists.txt writes it
# from the module definitions, so the check and the build read one graph.
# A quoted include is looked for beside the including file, then under
# SOURCE_DIR, then under SOURCE_DIR/src, as the compiler looks for it; one
# that lands in no module's directory (a library's header) is not checked.
cmake_minimum_required(VERSION 3.20)

if(NOT SOURCE_DIR OR NOT LAYERS_FILE)
  message(FATAL_ERROR "check_layers: give -DSOURCE_DIR=<root> and -DLAYERS_FILE=<file>")
endif()
include(${LAYERS_FILE})
# Paths are compared as text: no "..", no trailing slash.
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

# Every module a module may reach: itself and its dependencies' closure.
foreach(module ${OSTPROF_LAYER_MODULES})
  set(reach ${module})
  set(pending ${OSTPROF_LAYER_DEPS_${module}})
  while(pending)
    list(POP_FRONT pending next)
    if(NOT next IN_LIST reach)
      list(APPEND reach ${next})
      list(APPEND pending ${OSTPROF_LAYER_DEPS_${next}})
    endif()
  endwhile()
  set(REACH_${module} ${reach})
endforeach()

# The module owning an absolute path: the one whose directory is the
# longest prefix of it (or which names the file itself: a program's main
# file), or nothing.
function(owner_of path out)
  set(best "")
  set(best_length 0)
  foreach(module ${OSTPROF_LAYER_MODULES})
    foreach(dir ${OSTPROF_LAYER_DIRS_${module}})
      set(prefix "${SOURCE_DIR}/${dir}/")
      if(path STREQUAL "${SOURCE_DIR}/${dir}")
        set(prefix "${path}")
      endif()
      string(LENGTH "${prefix}" length)
      string(FIND "${path}" "${prefix}" at)
      if(at EQUAL 0 AND length GREATER best_length)
        set(best ${module})
        set(best_length ${length})
      endif()
    endforeach()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(faults "")
set(checked 0)
foreach(module ${OSTPROF_LAYER_MODULES})
  foreach(dir ${OSTPROF_LAYER_DIRS_${module}})
    if(IS_DIRECTORY "${SOURCE_DIR}/${dir}")
      file(GLOB_RECURSE sources "${SOURCE_DIR}/${dir}/*.h" "${SOURCE_DIR}/${dir}/*.cpp")
    else()
      set(sources "${SOURCE_DIR}/${dir}")
    endif()
    foreach(source ${sources})
      # A file of a nested module's directory is that module's.
      owner_of("${source}" source_module)
      if(NOT source_module STREQUAL module)
        continue()
      endif()
      math(EXPR checked "${checked} + 1")
      file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      get_filename_component(source_dir "${source}" DIRECTORY)
      foreach(line ${lines})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
        set(found "")
        foreach(root "${source_dir}" "${SOURCE_DIR}" "${SOURCE_DIR}/src")
          if(EXISTS "${root}/${included}")
            get_filename_component(found "${root}/${included}" ABSOLUTE)
            break()
          endif()
        endforeach()
        if(NOT found)
          continue()
        endif()
        owner_of("${found}" target_module)
        if(target_module AND NOT target_module IN_LIST REACH_${module})
          file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
          string(APPEND faults
                 "${shown}: #include \"${included}\" reaches ${target_module}, which ${module} does not depend on\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(faults)
  # Printed as they are (an error message would be rewrapped), one a line.
  message(NOTICE "Includes against the module layers:\n${faults}")
  message(FATAL_ERROR "Some sources include modules they do not depend on (listed above).")
endif()
if(checked EQUAL 0)
  message(FATAL_ERROR "check_layers: no source file found under ${SOURCE_DIR}")
endif()
message(STATUS "Module layers kept: ${checked} files checked")
