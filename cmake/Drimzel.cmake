# Shared build settings for every target of the project.

# LLVM's linker where the compiler can use it: the test programs and the
# program link in about a tenth of the GNU linker's time, and it reads the
# game-code linker script below. DRIMZEL_LINKER picks another ("bfd",
# "gold") or, empty, the compiler's default.
include(CheckLinkerFlag)
if(NOT DEFINED DRIMZEL_LINKER)
  check_linker_flag(CXX -fuse-ld=lld DRIMZEL_LLD_WORKS)
  set(default_linker "")
  if(DRIMZEL_LLD_WORKS)
    set(default_linker lld)
  endif()
  set(DRIMZEL_LINKER "${default_linker}" CACHE STRING "The linker (-fuse-ld=), empty for the compiler's default")
endif()
if(DRIMZEL_LINKER)
  add_link_options(-fuse-ld=${DRIMZEL_LINKER})
endif()

# The debug information of a RelWithDebInfo build: line tables and function
# names (-g1), which stacks, profiles, sanitizer reports and breakpoints by
# line need, at about three quarters of the compile time of the full -g,
# whose variable locations and types the renderer's and the mod system's
# template-heavy sources spend most of it on. "-g" keeps everything for a
# debugger's look at variables; empty leaves the build type's flags alone.
set(DRIMZEL_DEBUG_INFO "-g1" CACHE STRING "Debug information of a RelWithDebInfo build (after its -g)")
if(DRIMZEL_DEBUG_INFO)
  add_compile_options("$<$<CONFIG:RelWithDebInfo>:${DRIMZEL_DEBUG_INFO}>")
endif()

# Warnings for our own code. Third-party headers come in as SYSTEM includes.
function(drimzel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(DRIMZEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Options every target that holds game functions (recompiled game code,
# runtime replacements of libultra calls, host hooks) is compiled with.
# Integer overflow wraps like the MIPS, no type-based aliasing over rdram,
# no fused multiply-add, no fast-math, and 16-byte aligned function entries
# so a mod patch (12 bytes written, 16 saved) never reaches into a neighbour.
set(DRIMZEL_GAME_CODE_FLAGS
  -fwrapv -fno-strict-aliasing -ffp-contract=off -fno-fast-math
  -falign-functions=16 -fno-ipa-icf -frounding-math)

function(drimzel_game_code target)
  target_compile_options(${target} PRIVATE ${DRIMZEL_GAME_CODE_FLAGS})
endfunction()

# Places the game-code section on pages of its own in an executable.
set(DRIMZEL_GAME_TEXT_LDSCRIPT ${CMAKE_SOURCE_DIR}/cmake/game_text.ld)
function(drimzel_link_game_text target)
  target_link_options(${target} PRIVATE -Wl,-T,${DRIMZEL_GAME_TEXT_LDSCRIPT})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${DRIMZEL_GAME_TEXT_LDSCRIPT})
endfunction()

# The project's targets and their direct links, for the layering check
# (tests/tools/check_layering.py against the layer order of docs/layout.md).
set(DRIMZEL_TARGET_GRAPH ${CMAKE_BINARY_DIR}/target_graph.tsv)

# Writes DRIMZEL_TARGET_GRAPH at generate time: one line per target of the
# project (custom targets aside) with its name, type, built file (libraries
# with an archive or shared object, else "-"), the project targets it links
# directly (LINK_LIBRARIES and INTERFACE_LINK_LIBRARIES, generator
# expressions and aliases resolved to names), its source folder and the
# include folders it names itself (INCLUDE_DIRECTORIES and
# INTERFACE_INCLUDE_DIRECTORIES, ";"-separated), tab-separated. Call it
# once, after every directory has been added.
function(drimzel_write_target_graph)
  set(targets)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND targets ${found})
    list(APPEND dirs ${subdirs})
  endwhile()

  set(lines "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    set(items)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
      if(direct)
        list(APPEND items ${direct})
      endif()
    endif()
    get_target_property(usage ${target} INTERFACE_LINK_LIBRARIES)
    if(usage)
      list(APPEND items ${usage})
    endif()
    # Every name inside an item counts, wherever a generator expression or a
    # directory marker puts it ($<LINK_ONLY:x>, ::@(...)).
    string(REPLACE "::" "<dc>" items "${items}")
    string(REGEX REPLACE "[$<>,:@()]" ";" items "${items}")
    string(REPLACE "<dc>" "::" items "${items}")
    set(links)
    foreach(name ${items})
      if(NOT TARGET ${name})
        continue()
      endif()
      get_target_property(aliased ${name} ALIASED_TARGET)
      if(aliased)
        set(name ${aliased})
      endif()
      if(name IN_LIST targets AND NOT name STREQUAL target)
        list(APPEND links ${name})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES links)
    list(JOIN links "," links)
    if(type MATCHES "^(STATIC|SHARED|MODULE)_LIBRARY$")
      set(built "$<TARGET_FILE:${target}>")
    else()
      set(built "-")
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(includes)
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      if(type STREQUAL "INTERFACE_LIBRARY" AND property STREQUAL "INCLUDE_DIRECTORIES")
        continue()
      endif()
      get_target_property(folders ${target} ${property})
      if(folders)
        list(APPEND includes ${folders})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES includes)
    string(APPEND lines "${target}\t${type}\t${built}\t${links}\t${source_dir}\t${includes}\n")
  endforeach()
  file(GENERATE OUTPUT ${DRIMZEL_TARGET_GRAPH} CONTENT "${lines}")
endfunction()
