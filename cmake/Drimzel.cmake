# Shared build settings for every target of the project.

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
