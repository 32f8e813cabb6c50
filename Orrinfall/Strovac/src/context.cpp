/*
 * Moves a Context from one owner to another and records imports, dependency events, callbacks and
 * event symbols. A symbol or event is identified by its position in a vector, and the name maps
 * beside the vectors lead from a name to that position, so both have to change together.
 * Dependencies must be in dependencies_by_name before their events are added, and the index
 * add_dependency_event hands back is the one add_callback takes.
 */
#include "strovac/context.hpp"

#include <utility>

namespace Strovac {

Context::Context(Context&& other) noexcept { *this = std::move(other); }

// A member added to Context has to be added here by hand, or a move leaves its contents behind in
// the source.
Context& Context::operator=(Context&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    // std::exchange with an empty value: the source is guaranteed empty,
    // not merely "valid but unspecified".
    reference_sections = std::exchange(other.reference_sections, {});
    reference_symbols = std::exchange(other.reference_symbols, {});
    reference_symbols_by_name = std::exchange(other.reference_symbols_by_name, {});
    // Flags are copied rather than cleared, so the source keeps its own values for them.
    all_reference_sections_relocatable = other.all_reference_sections_relocatable;
    sections = std::exchange(other.sections, {});
    functions = std::exchange(other.functions, {});
    section_functions = std::exchange(other.section_functions, {});
    functions_by_vram = std::exchange(other.functions_by_vram, {});
    bss_section_to_section = std::exchange(other.bss_section_to_section, {});
    rom = std::exchange(other.rom, {});
    skip_reference_symbol_checks = other.skip_reference_symbol_checks;
    use_lookup_for_all_calls = other.use_lookup_for_all_calls;
    dependencies = std::exchange(other.dependencies, {});
    dependencies_by_name = std::exchange(other.dependencies_by_name, {});
    import_symbols = std::exchange(other.import_symbols, {});
    dependency_events = std::exchange(other.dependency_events, {});
    dependency_events_by_name = std::exchange(other.dependency_events_by_name, {});
    dependency_imports_by_name = std::exchange(other.dependency_imports_by_name, {});
    replacements = std::exchange(other.replacements, {});
    exported_funcs = std::exchange(other.exported_funcs, {});
    callbacks = std::exchange(other.callbacks, {});
    event_symbols = std::exchange(other.event_symbols, {});
    hooks = std::exchange(other.hooks, {});
    trace_mode = other.trace_mode;
    return *this;
}

namespace {

// A hand-built context may record dependencies without their name maps.
void fit_maps(std::vector<std::unordered_map<std::string, size_t>>& maps, size_t dependency_count) {
    if (maps.size() < dependency_count) {
        maps.resize(dependency_count);
    }
}

} // namespace

void Context::add_import_symbol(const std::string& name, size_t dependency_index) {
    fit_maps(dependency_imports_by_name, dependencies_by_name.size());
    if (dependency_index < dependency_imports_by_name.size()) {
        // Before the push_back below, size() is the index the new symbol will get, so the third
        // import is recorded as 2. A repeated name now leads to the newer symbol.
        dependency_imports_by_name[dependency_index][name] = import_symbols.size();
    }
    ImportSymbol symbol;
    symbol.name = name;
    symbol.section_index = import_section_index;
    symbol.section_offset = 0;
    symbol.is_function = true;
    symbol.dependency_index = dependency_index;
    import_symbols.push_back(std::move(symbol));
}

bool Context::add_dependency_event(const std::string& name, size_t dependency_index, size_t& event_index) {
    if (dependency_index >= dependencies_by_name.size()) {
        return false;
    }
    fit_maps(dependency_events_by_name, dependencies_by_name.size());
    // Take the reference after fit_maps, because its resize can move the maps.
    auto& by_name = dependency_events_by_name[dependency_index];
    if (auto found = by_name.find(name); found != by_name.end()) {
        // A name already added for this dependency keeps its first index; the same name under
        // another dependency is a separate event.
        event_index = found->second;
        return true;
    }
    event_index = dependency_events.size();
    dependency_events.push_back(DependencyEvent{dependency_index, name});
    by_name.emplace(name, event_index);
    return true;
}

bool Context::add_callback(size_t dependency_event_index, size_t function_index) {
    // EventCallback takes the function first, the reverse of the parameter order.
    callbacks.push_back(EventCallback{function_index, dependency_event_index});
    return true;
}

void Context::add_event_symbol(const std::string& name) {
    // The name shares one map with the ordinary reference symbols, so an equal name there is
    // replaced.
    reference_symbols_by_name[name] = SymbolReference{event_section_index, event_symbols.size()};
    EventSymbol symbol;
    symbol.name = name;
    symbol.section_index = event_section_index;
    symbol.section_offset = 0;
    symbol.is_function = true;
    event_symbols.push_back(std::move(symbol));
}

} // namespace Strovac
