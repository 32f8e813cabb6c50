/*
 * Exercises Strovac::Context as a set of tables linked by index: lists of symbols and events, with
 * maps that lead from a name to a position in those lists. The add functions append to a list and
 * then update the map, so the tests compare both sides after each sequence of calls. Dependencies
 * come first, because events and imports are filed under a dependency's index. The last test fills
 * a whole context and moves it, checking that the target takes over the contents and the source's
 * containers end up empty.
 */
#include <gtest/gtest.h>

#include "strovac/context.hpp"

namespace {

// A context with two dependencies and their (empty) name maps, as the
// symbol-file reader leaves it after the dependency records.
Strovac::Context with_dependencies() {
    // The index is the list's size before the push, so "*" gets 0 and "other" gets 1. Swapping
    // emplace and push_back would shift both by one.
    Strovac::Context c;
    for (const char* name : {"*", "other"}) {
        c.dependencies_by_name.emplace(name, c.dependencies.size());
        c.dependencies.push_back(name);
        // One empty map per dependency keeps both map lists parallel to dependencies: position 1
        // in each belongs to "other".
        c.dependency_events_by_name.emplace_back();
        c.dependency_imports_by_name.emplace_back();
    }
    return c;
}

// Reference symbol checks are skipped unless asked for; the other three flags start off. The move
// test below sets all four to the opposite values.
TEST(Context, DefaultFlags) {
    Strovac::Context c;
    EXPECT_TRUE(c.skip_reference_symbol_checks);
    EXPECT_FALSE(c.all_reference_sections_relocatable);
    EXPECT_FALSE(c.use_lookup_for_all_calls);
    EXPECT_FALSE(c.trace_mode);
}

// The three calls fill positions 0, 1 and 2. The second "ev" does not replace the first in the
// list, but the name now leads to position 2.
TEST(Context, EventSymbolsOfOneNameAreAllKeptAndTheNameMapsTheLast) {
    Strovac::Context c;
    c.add_event_symbol("ev");
    c.add_event_symbol("other");
    c.add_event_symbol("ev");
    ASSERT_EQ(c.event_symbols.size(), 3u);
    EXPECT_EQ(c.event_symbols[2].name, "ev");
    EXPECT_EQ(c.event_symbols[2].section_index, Strovac::event_section_index);
    EXPECT_TRUE(c.event_symbols[2].is_function);
    const Strovac::SymbolReference& ref = c.reference_symbols_by_name.at("ev");
    EXPECT_EQ(ref.section_index, Strovac::event_section_index);
    EXPECT_EQ(ref.symbol_index, 2u);
}

TEST(Context, DependencyEventsAreKeyedByDependencyAndName) {
    Strovac::Context c = with_dependencies();
    // 99 can't be a valid result here, so reading 0 afterwards proves that the output was written,
    // also by the repeated call that adds nothing.
    size_t first = 99, again = 99, other_dependency = 99;
    ASSERT_TRUE(c.add_dependency_event("start", 0, first));
    ASSERT_TRUE(c.add_dependency_event("start", 0, again));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(again, 0u);
    EXPECT_EQ(c.dependency_events.size(), 1u);

    // Event indices run across all dependencies: "start" of dependency 1 is a new event at
    // position 1, not a second position 0.
    ASSERT_TRUE(c.add_dependency_event("start", 1, other_dependency));
    EXPECT_EQ(other_dependency, 1u);
    ASSERT_EQ(c.dependency_events.size(), 2u);
    EXPECT_EQ(c.dependency_events[1].dependency_index, 1u);
    EXPECT_EQ(c.dependency_events_by_name[1].at("start"), 1u);

    // With two dependencies, 2 is the first index out of range. The refused call must neither
    // write its output nor grow the event list or the maps.
    size_t untouched = 42;
    EXPECT_FALSE(c.add_dependency_event("start", 2, untouched));
    EXPECT_EQ(untouched, 42u);
    EXPECT_EQ(c.dependency_events.size(), 2u);
    EXPECT_EQ(c.dependency_events_by_name.size(), 2u);
}

// Imports are appended even when repeated, unlike dependency events. Here "f", "g", "f" take
// positions 0, 1 and 2, and dependency 1 maps "f" to 2, while "g" stays at 1 under dependency 0.
TEST(Context, ImportsAreRecordedPerDependencyAndARepeatIsRepointed) {
    Strovac::Context c = with_dependencies();
    c.add_import_symbol("f", 1);
    c.add_import_symbol("g", 0);
    c.add_import_symbol("f", 1);
    ASSERT_EQ(c.import_symbols.size(), 3u);
    EXPECT_EQ(c.import_symbols[2].name, "f");
    EXPECT_EQ(c.import_symbols[2].section_index, Strovac::import_section_index);
    EXPECT_EQ(c.import_symbols[2].section_offset, 0u);
    EXPECT_TRUE(c.import_symbols[2].is_function);
    EXPECT_EQ(c.import_symbols[2].dependency_index, 1u);
    EXPECT_EQ(c.dependency_imports_by_name[1].at("f"), 2u);
    EXPECT_EQ(c.dependency_imports_by_name[0].at("g"), 1u);
    EXPECT_FALSE(c.dependency_imports_by_name[0].contains("f"));
}

// Only the name table knows dependency 0 here; the dependency list and both map lists are empty.
// The add functions therefore have to create the map they need before storing into it.
TEST(Context, HandBuiltDependenciesWithoutMapsStillTakeEventsAndImports) {
    Strovac::Context c;
    c.dependencies_by_name.emplace("only", 0);
    size_t index = 7;
    ASSERT_TRUE(c.add_dependency_event("ev", 0, index));
    EXPECT_EQ(index, 0u);
    c.add_import_symbol("f", 0);
    EXPECT_EQ(c.dependency_imports_by_name.at(0).at("f"), 0u);
}

// A member added to Context needs a line in each part of this test: filled in the source, found in
// the target, and, for a container, empty in the source.
TEST(Context, MoveAssignmentTakesEverythingAndEmptiesTheSource) {
    Strovac::Context source = with_dependencies();
    source.sections.resize(2);
    source.functions.resize(3);
    source.section_functions = {{0, 1}, {2}};
    source.functions_by_vram[0x80100000] = {0};
    source.bss_section_to_section[1] = 0;
    source.rom = {1, 2, 3, 4};
    source.reference_sections.resize(1);
    source.reference_symbols.resize(1);
    source.add_import_symbol("f", 1);
    size_t event = 0;
    source.add_dependency_event("ev", 0, event);
    source.replacements.resize(1);
    source.exported_funcs = {2};
    source.add_callback(0, 1);
    source.add_event_symbol("mine");
    source.hooks.resize(1);
    // Each flag is set against its default, so a flag that the move forgets shows up as a default
    // value in the target.
    source.all_reference_sections_relocatable = true;
    source.skip_reference_symbol_checks = false;
    source.use_lookup_for_all_calls = true;
    source.trace_mode = true;

    Strovac::Context target;
    // Gives the target contents of its own, which the assignment must replace rather than merge:
    // afterwards only "mine" is left and "old" has gone from the name map.
    target.add_event_symbol("old");
    target = std::move(source);

    EXPECT_EQ(target.sections.size(), 2u);
    EXPECT_EQ(target.functions.size(), 3u);
    EXPECT_EQ(target.section_functions.size(), 2u);
    EXPECT_EQ(target.functions_by_vram.size(), 1u);
    EXPECT_EQ(target.bss_section_to_section.size(), 1u);
    EXPECT_EQ(target.rom.size(), 4u);
    EXPECT_EQ(target.reference_sections.size(), 1u);
    EXPECT_EQ(target.reference_symbols.size(), 1u);
    EXPECT_EQ(target.dependencies.size(), 2u);
    EXPECT_EQ(target.dependencies_by_name.size(), 2u);
    EXPECT_EQ(target.import_symbols.size(), 1u);
    EXPECT_EQ(target.dependency_events.size(), 1u);
    EXPECT_EQ(target.dependency_events_by_name.size(), 2u);
    EXPECT_EQ(target.dependency_imports_by_name.size(), 2u);
    EXPECT_EQ(target.replacements.size(), 1u);
    EXPECT_EQ(target.exported_funcs.size(), 1u);
    EXPECT_EQ(target.callbacks.size(), 1u);
    ASSERT_EQ(target.event_symbols.size(), 1u);
    EXPECT_EQ(target.event_symbols[0].name, "mine");
    EXPECT_FALSE(target.reference_symbols_by_name.contains("old"));
    EXPECT_EQ(target.hooks.size(), 1u);
    EXPECT_TRUE(target.all_reference_sections_relocatable);
    EXPECT_FALSE(target.skip_reference_symbol_checks);
    EXPECT_TRUE(target.use_lookup_for_all_calls);
    EXPECT_TRUE(target.trace_mode);

    // The standard leaves many moved-from containers in an unspecified state, so emptiness is a
    // promise of Context's own and is checked for each container.
    EXPECT_TRUE(source.sections.empty());
    EXPECT_TRUE(source.functions.empty());
    EXPECT_TRUE(source.section_functions.empty());
    EXPECT_TRUE(source.functions_by_vram.empty());
    EXPECT_TRUE(source.bss_section_to_section.empty());
    EXPECT_TRUE(source.rom.empty());
    EXPECT_TRUE(source.reference_sections.empty());
    EXPECT_TRUE(source.reference_symbols.empty());
    EXPECT_TRUE(source.reference_symbols_by_name.empty());
    EXPECT_TRUE(source.dependencies.empty());
    EXPECT_TRUE(source.dependencies_by_name.empty());
    EXPECT_TRUE(source.import_symbols.empty());
    EXPECT_TRUE(source.dependency_events.empty());
    EXPECT_TRUE(source.dependency_events_by_name.empty());
    EXPECT_TRUE(source.dependency_imports_by_name.empty());
    EXPECT_TRUE(source.replacements.empty());
    EXPECT_TRUE(source.exported_funcs.empty());
    EXPECT_TRUE(source.callbacks.empty());
    EXPECT_TRUE(source.event_symbols.empty());
    EXPECT_TRUE(source.hooks.empty());
}

} // namespace
