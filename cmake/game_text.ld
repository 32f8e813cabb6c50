/* Game functions live in a page-aligned section of their own, padded to a
   page boundary, so making a page of game code writable for a mod patch never
   touches runtime or host code. Added to the default script with INSERT. */
SECTIONS
{
  . = ALIGN(CONSTANT(MAXPAGESIZE));
  dzl_game_text : ALIGN(CONSTANT(MAXPAGESIZE))
  {
    PROVIDE_HIDDEN(__dzl_game_text_start = .);
    KEEP(*(dzl_game_text))
    . = ALIGN(CONSTANT(MAXPAGESIZE));
    PROVIDE_HIDDEN(__dzl_game_text_end = .);
  }
}
INSERT AFTER .text;
